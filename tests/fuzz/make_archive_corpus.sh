#!/usr/bin/env bash
# Regenerates the seed corpus of the archive fuzz target: small archives
# packed by vnarc with each coding option.
#   tests/fuzz/make_archive_corpus.sh build/tools/vnarc
set -euo pipefail
vnarc=$(realpath "${1:?usage: make_archive_corpus.sh PATH/TO/vnarc}")
cd "$(dirname "$0")"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/Sub/Deeper"
printf 'vertex 1.0 2.0 3.0\nvertex 1.0 2.0 3.0\nface 3 0 1 2\n' > "$tree/Model.mqo"
for i in $(seq 1 30); do printf 'material %d alpha 0.5\n' "$i"; done > "$tree/Sub/materials.txt"
LC_ALL=C awk 'BEGIN { srand(11); for (i = 0; i < 3000; i++) printf "%c", 97 + int(rand() * 16) }' > "$tree/Sub/Deeper/letters"
LC_ALL=C awk 'BEGIN { srand(12); for (i = 0; i < 120; i++) printf "%c", int(rand() * 256) }' > "$tree/random.bin"
: > "$tree/empty"

dir=corpus/archive_open
rm -rf "$dir"
mkdir -p "$dir"
"$vnarc" pack "$tree" "$dir/default.vna" --charcode 932
"$vnarc" pack "$tree" "$dir/plain.vna" --charcode 932 --no-compress --no-scramble
"$vnarc" pack "$tree" "$dir/unscrambled.vna" --charcode 932 --no-scramble
"$vnarc" pack "$tree" "$dir/ends.vna" --charcode 932 --huffman-kb 1 --no-scramble
"$vnarc" pack "$tree" "$dir/utf8.vna" --no-compress
echo "seeds written to $(pwd)/$dir"
