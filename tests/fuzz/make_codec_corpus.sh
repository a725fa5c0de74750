#!/usr/bin/env bash
# Regenerates the committed seed corpora from a few small inputs, coded by
# the encoders: tests/fuzz/make_codec_corpus.sh build/tools/vnencode
set -euo pipefail
vnencode=$(realpath "${1:?usage: make_codec_corpus.sh PATH/TO/vnencode}")
cd "$(dirname "$0")"
inputs=$(mktemp -d)
trap 'rm -rf "$inputs"' EXIT

printf '' > "$inputs/empty"
printf 'a' > "$inputs/one"
printf 'abcabcabcabcabcabcabcabcabcabcabcabc' > "$inputs/period3"
head -c 3000 /dev/zero > "$inputs/run"
# Fixed pseudo-random bytes, the same on every run.
LC_ALL=C awk 'BEGIN { srand(7); for (i = 0; i < 400; i++) printf "%c", int(rand() * 256) }' > "$inputs/random"
for i in $(seq 1 40); do printf 'vertex %d.500000 -1.000000 0.250000\nface 3 %d %d %d\n' "$i" "$i" "$((i + 1))" "$((i + 2))"; done > "$inputs/text"
{ cat "$inputs/random"; head -c 20 /dev/zero; cat "$inputs/random"; cat "$inputs/text"; } > "$inputs/mixed"

for codec in lz huffman embedded; do
  dir=corpus/${codec}_decode
  rm -rf "$dir"
  mkdir -p "$dir"
  for f in "$inputs"/*; do
    "$vnencode" "$codec" "$f" "$dir/$(basename "$f")"
  done
done
echo "seeds written to $(pwd)/corpus"
