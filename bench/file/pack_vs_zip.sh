#!/usr/bin/env bash
# `vnarc pack` against `zip -6` on the same tree as vantle_bench_archive
# (2,000 files in 20 folders, 200 MiB: a third text-like, a third letters,
# a third random), rounds interleaved, median wall time and output size.
# usage: bench/file/pack_vs_zip.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?usage: pack_vs_zip.sh BUILD_DIR [ROUNDS]}
rounds=${2:-3}
vnarc="$build/tools/vnarc"
[ -x "$vnarc" ] || { echo "pack_vs_zip: $vnarc is missing (ninja -C $build vnarc)" >&2; exit 1; }
# Absolute, since zip runs from inside the tree.
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/vantle-pack-XXXXXX")")
trap 'rm -rf "$work"' EXIT

python3 - "$work/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
words = [b"vertex ", b"face ", b"0.125000 ", b"-3.500000 ", b"Material ", b"\r\n", b"uv ", b"{ "]
letters = bytes(97 + b % 20 for b in range(256))
sizes = [(20 + (i * 7919 % 161)) * 1024 for i in range(2000)]
sizes[-1] += (200 << 20) - sum(sizes)
for i, size in enumerate(sizes):
    rng = random.Random(i)
    if i % 3 == 0:
        data = b"".join(rng.choices(words, k=size // 4 + 8))[:size]
    elif i % 3 == 1:
        data = rng.randbytes(size).translate(letters)
    else:
        data = rng.randbytes(size)
    folder = os.path.join(root, "d%02d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f: f.write(data)
PY

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
vnarc_times=() zip_times=()
for ((r = 0; r < rounds; ++r)); do
  rm -f "$work/out.vna" "$work/out.zip"
  s=$(date +%s.%N); "$vnarc" pack "$work/tree" "$work/out.vna" >/dev/null; e=$(date +%s.%N)
  vnarc_times+=("$(echo "$e - $s" | bc)")
  s=$(date +%s.%N); (cd "$work/tree" && zip -q -r -6 "$work/out.zip" .); e=$(date +%s.%N)
  zip_times+=("$(echo "$e - $s" | bc)")
done
tv=$(printf '%s\n' "${vnarc_times[@]}" | median)
tz=$(printf '%s\n' "${zip_times[@]}" | median)
sv=$(stat -c %s "$work/out.vna")
sz=$(stat -c %s "$work/out.zip")
printf 'vnarc pack  %8.2f s  %12d bytes\n' "$tv" "$sv"
printf 'zip -6      %8.2f s  %12d bytes\n' "$tz" "$sz"
printf 'time ratio zip/vnarc %.2f   size vnarc/zip %.3f   (load %s)\n' "$(echo "$tz / $tv" | bc -l)" \
  "$(echo "$sv / $sz" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
