#!/usr/bin/env bash
# Builds images.cpp against the installed package with pkg-config, lets it
# load image files ImageMagick writes here, draw them 1:1 with alpha in
# window mode and take a headless screenshot, then compares every cell of
# the screenshot with ImageMagick's own pixels of the file flattened on
# black. A truncated PNG must give -1 and the load error in Log.txt.
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-images-XXXXXX")
keep=${VN_KEEP_IMAGES_CHECK:-}
trap '[ -n "$keep" ] && cp -f "$work"/shot.png "$keep" 2>/dev/null; rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
g++ -std=c++20 -o "$work/images" "$src/images.cpp" $(pkg-config --cflags --libs vantle) -Wl,-rpath,"$work/prefix/lib"

cd "$work"
size=24x16
base() { convert -size $size -seed 7 plasma:fractal -depth 8 "$@"; }
# Name, the peak difference allowed (of 255), and how ImageMagick writes it.
files=()
tolerance=()
add() { files+=("$1"); tolerance+=("$2"); }
convert -size $size gradient:red-blue -alpha set -channel A -fx 'i/w' +channel PNG32:rgba.png; add rgba.png 1
convert -size $size xc:none -fill red -draw 'rectangle 0,0 11,15' -fill blue -draw 'rectangle 12,0 23,7' PNG8:palette.png
add palette.png 0
convert -size $size gradient:black-white -colorspace Gray -define png:color-type=0 -define png:bit-depth=16 grey16.png
add grey16.png 1
base -interlace PNG PNG24:interlaced.png; add interlaced.png 0
base -type TrueColor BMP3:rgb24.bmp; add rgb24.bmp 0
base -colors 16 -type Palette BMP3:palette8.bmp; add palette8.bmp 0
base -colors 16 -type Palette -compress RLE BMP3:rle8.bmp; add rle8.bmp 0
convert -size $size gradient:yellow-navy -alpha set -channel A -fx 'j/h' +channel -compress RLE rle32.tga; add rle32.tga 1
base -alpha off -compress None rgb24.tga; add rgb24.tga 0
base -quality 92 photo.jpg; add photo.jpg 4
convert -size $size gradient:lime-purple -alpha set -channel A -fx '(i+j)/(w+h)' +channel -compress None rgba.tif
add rgba.tif 1
base -define dds:compression=none -define dds:mipmaps=0 plain.dds; add plain.dds 0
base -alpha off -define dds:compression=dxt1 -define dds:mipmaps=0 dxt1.dds; add dxt1.dds 4
convert -size $size gradient:red-blue -alpha set -channel A -fx 'i/w' +channel -define dds:compression=dxt5 \
  -define dds:mipmaps=0 dxt5.dds; add dxt5.dds 4
head -c 120 rgba.png > truncated.png

mkdir run
(cd run && XDG_RUNTIME_DIR="$work/run" VN_DISPLAY=headless VN_HEADLESS_SCRIPT='16:shot ../shot.png;17:close' \
   "$work/images" "${files[@]/#/../}" ../truncated.png > ../loads.txt)

failed=0
grep -qx '../truncated.png -1' loads.txt || { echo "truncated.png did not give -1"; failed=1; }
grep -qF 'Image File Load Error : ../truncated.png' run/Log.txt || { echo "no load error line for truncated.png"; failed=1; }
[ -f shot.png ] || { echo "no screenshot"; cat run/Log.txt; exit 1; }
for i in "${!files[@]}"; do
  f=${files[$i]}
  grep -qx "../$f 0" loads.txt || { echo "$f did not load"; failed=1; continue; }
  x=$(( i % 5 * 32 )); y=$(( i / 5 * 24 ))
  convert shot.png -crop ${size}+$x+$y +repage -alpha off "cell-$f.png"
  # ImageMagick 6 writes TGA rows top row first under a bottom-left origin and
  # reads them back unflipped with that orientation noted: -auto-orient gives
  # the picture the file describes.
  convert "$f" -auto-orient -background black -alpha remove -alpha off "want-$f.png"
  # Peak absolute error in 0-255 steps.
  peak=$( (compare -metric PAE "cell-$f.png" "want-$f.png" null: 2>&1 || true) | sed 's/ .*//')
  peak=${peak%%.*}
  steps=$(( (peak * 255 + 32767) / 65535 ))
  if [ "$steps" -gt "${tolerance[$i]}" ]; then
    echo "$f: differs by up to $steps of 255 (allowed ${tolerance[$i]})"; failed=1
  else
    echo "$f: within $steps of 255"
  fi
done
exit $failed
