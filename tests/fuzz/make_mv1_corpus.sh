#!/usr/bin/env bash
# Regenerates the MV1 loader's seeds from the project's models (skinned.x for
# the animation records), converted by vnmodel: each file as it is (after
# the 'R' that selects that form) and its decoded image (the form the fuzz
# target wraps itself).
#   tests/fuzz/make_mv1_corpus.sh build/tools/vnmodel
set -euo pipefail
vnmodel=$(realpath "${1:?usage: make_mv1_corpus.sh PATH/TO/vnmodel}")
cd "$(dirname "$0")"
root=$(realpath ../..)
dir=corpus/mv1_load
rm -rf "$dir"
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for model in "$root"/app/assets/AlphaTest.mqo corpus/mqo_load/hierarchy.mqo "$root"/tests/model/data/x/skinned.x \
  "$root"/tests/model/data/x/frames.x; do
  name=$(basename "$model" | tr 'A-Z.' 'a-z_')
  "$vnmodel" convert "$model" "$work/$name.mv1"
  { printf 'R'; cat "$work/$name.mv1"; } > "$dir/$name.file"
  python3 - "$work/$name.mv1" "$dir/$name.image" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()[4:]
size, total, escape = struct.unpack_from('<IIB', data)
out, at, last = bytearray(), 9, 0
while at < total:
    b = data[at]; at += 1
    if b != escape:
        out.append(b); continue
    c = data[at]; at += 1
    if c == escape:
        out.append(b); continue
    v = c - 1 if c > escape else c
    length = (v >> 3) + 4
    if v & 4:
        length = ((v >> 3) | (data[at] << 5)) + 4; at += 1
    kind = v & 3
    if kind == 3:
        dist = last + 1
    else:
        n = kind + 1
        dist = int.from_bytes(data[at:at + n], 'little') + 1; at += n
    last = dist
    for _ in range(length):
        out.append(out[-dist])
assert len(out) == size
open(sys.argv[2], 'wb').write(out)
PY
done
echo "seeds written to $(pwd)/$dir"
