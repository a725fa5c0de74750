#!/usr/bin/env bash
# Regenerates the committed seed corpora of the image fuzz targets: small
# files of each format written by ImageMagick, libtiff's tools and by hand.
#   tests/fuzz/image_make_corpus.sh
set -euo pipefail
cd "$(dirname "$0")"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
convert -size 9x7 gradient:red-blue -alpha set -channel A -fx 'i/w' "$src/a.png"
convert -size 9x7 gradient:green-white "$src/o.png"

seed() {  # seed NAME OUTPUT INPUT OPTIONS... FORMAT:-
  local name=$1 out=$2 input=$3
  shift 3
  local options=("${@:1:$#-1}") format=${*: -1}
  mkdir -p "corpus/$name"
  convert "$src/$input" "${options[@]}" "${format%-}corpus/$name/$out"
}
for name in image_png image_pnglib; do
  rm -rf "corpus/$name"
  seed $name rgba.png a.png PNG32:-
  seed $name palette.png a.png PNG8:-
  seed $name grey.png o.png -colorspace Gray PNG:-
  seed $name grey16.png o.png -colorspace Gray -depth 16 PNG:-
  seed $name interlaced.png a.png -interlace PNG PNG32:-
  seed $name bilevel.png o.png -threshold 50% -depth 1 PNG:-
done
rm -rf corpus/image_bmp corpus/image_tga corpus/image_jpeg corpus/image_tiff corpus/image_dds
seed image_bmp b24.bmp o.png BMP3:-
seed image_bmp b32.bmp a.png BMP:-
seed image_bmp b8.bmp o.png -type Palette BMP3:-
seed image_bmp rle8.bmp o.png -type Palette -compress RLE BMP3:-
seed image_bmp b4.bmp o.png -colors 16 -depth 4 BMP3:-
seed image_bmp b16.bmp o.png -define bmp:subtype=RGB565 BMP:-
seed image_tga rle32.tga a.png -compress RLE TGA:-
seed image_tga t24.tga o.png -compress None TGA:-
seed image_tga mapped.tga o.png -type Palette TGA:-
seed image_jpeg baseline.jpg o.png -quality 80 JPEG:-
seed image_jpeg progressive.jpg o.png -interlace JPEG JPEG:-
seed image_jpeg grey.jpg o.png -colorspace Gray JPEG:-
seed image_tiff lzw.tif a.png -compress LZW TIFF:-
seed image_tiff msb.tif o.png -endian MSB -compress Zip TIFF:-
seed image_dds plain.dds a.png -define dds:compression=none DDS:-
seed image_dds dxt1.dds o.png -define dds:compression=dxt1 DDS:-
seed image_dds dxt5.dds a.png -define dds:compression=dxt5 DDS:-
# The library's own forms, by hand: 2 x 1 "BGRA" of both depths, a "VBIM" dump of a 2 x 1 ARGB8 image.
rm -rf corpus/image_bgra corpus/image_vbim corpus/load_base_image
mkdir -p corpus/image_bgra corpus/image_vbim corpus/load_base_image
printf 'BGRA\x08\x08\x08\x08\x02\0\0\0\x01\0\0\0\x01\x02\x03\x04\x05\x06\x07\x08' > corpus/image_bgra/depth8
printf 'BGRA\x10\x10\x10\x10\x01\0\0\0\x01\0\0\0\x01\x02\x03\x04\x05\x06\x07\x08' > corpus/image_bgra/depth16
{ printf 'VBIM\x02\0\0\0\x01\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\x48\0\0\0\x08\0\0\0\0\0\0\0'
  printf '\0\0\0\0\x04\x20\0\0\x08\x08\x08\x08\x10\x08\0\x18'
  printf '\0\0\xff\0\0\xff\0\0\xff\0\0\0\0\0\0\xff\0\0\0\0'
  printf '\x01\x02\x03\x04\x05\x06\x07\x08'; } > corpus/image_vbim/argb8
for d in image_png image_bmp image_tga image_jpeg image_tiff image_dds image_bgra image_vbim; do
  cp corpus/$d/* corpus/load_base_image/
done
echo "seeds written to $(pwd)/corpus"
