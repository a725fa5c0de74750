// Builds font-data images ("FNTF") for the tests and the fuzz seeds: glyphs
// plain or LZ-coded, kerning pairs in any order, and hooks that forge a
// field of the decoded header or of the finished image.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Encoders.h"

namespace fontdata {

struct Glyph {
  uint32_t code = 0, variation = 0;
  int16_t drawX = 0, drawY = 0, advance = 0;
  uint16_t width = 0, height = 0, pitch = 0;
  uint8_t bits = 1;
  bool compress = false;
  std::vector<uint8_t> pixels;  // pitch x height bytes
};

// A glyph from rows of '#' and '.', 1 bit or 8 bits (255 for '#').
inline Glyph FromArt(uint32_t code, const std::vector<std::string>& rows, uint8_t bits, int16_t drawX, int16_t drawY,
                     int16_t advance, bool compress = false) {
  Glyph g;
  g.code = code, g.drawX = drawX, g.drawY = drawY, g.advance = advance, g.bits = bits, g.compress = compress;
  g.width = static_cast<uint16_t>(rows.empty() ? 0 : rows[0].size());
  g.height = static_cast<uint16_t>(rows.size());
  g.pitch = static_cast<uint16_t>(bits == 1 ? (g.width + 7) / 8 : g.width);
  g.pixels.assign(static_cast<size_t>(g.pitch) * g.height, 0);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '#') {
        if (bits == 1) g.pixels[y * g.pitch + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        else g.pixels[y * g.pitch + x] = 255;
      }
  return g;
}

struct Layout {
  uint32_t version = 1;
  std::u16string face = u"TestData";
  uint16_t thickness = 6, size = 16, height = 17, cell = 12, ascent = 13, charSet = 0, charCode = 0xFFFF;
  int16_t topAdjust = 2;
  uint8_t italic = 0, mode = 0;
  std::vector<Glyph> glyphs;
  std::vector<std::array<uint32_t, 3>> kerning;  // first, second, amount
  std::function<void(std::vector<uint8_t>&)> editHeader;  // the decoded header, from offset 0
  std::function<void(std::vector<uint8_t>&)> editImage;   // the finished image
};

inline void Put(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> Build(const Layout& s) {
  std::vector<uint8_t> area;
  std::vector<uint8_t> header(412 + 32 * s.glyphs.size() + 12 * s.kerning.size(), 0);
  std::memcpy(header.data(), "FNTF", 4);
  Put(header, 4, s.version, 4);
  uint32_t largest = 0, extended = 0;
  for (size_t i = 0; i < s.glyphs.size(); ++i) {
    const Glyph& g = s.glyphs[i];
    std::vector<uint8_t> stored = g.compress ? LzEncode(g.pixels) : g.pixels;
    if (g.pixels.size() > largest) largest = static_cast<uint32_t>(g.pixels.size());
    if (g.code > 0xFFFF || g.variation != 0) ++extended;
    const size_t e = 412 + 32 * i;
    Put(header, e, g.code, 4);
    Put(header, e + 4, g.variation, 4);
    Put(header, e + 8, static_cast<uint32_t>(area.size()), 4);
    Put(header, e + 12, static_cast<uint32_t>(stored.size()), 4);
    Put(header, e + 16, static_cast<uint16_t>(g.drawX), 2);
    Put(header, e + 18, static_cast<uint16_t>(g.drawY), 2);
    Put(header, e + 20, static_cast<uint16_t>(g.advance), 2);
    Put(header, e + 22, g.width, 2);
    Put(header, e + 24, g.height, 2);
    Put(header, e + 26, g.pitch, 2);
    header[e + 28] = g.compress ? 1 : 0;
    header[e + 29] = g.bits;
    area.insert(area.end(), stored.begin(), stored.end());
  }
  for (size_t i = 0; i < s.kerning.size(); ++i)
    for (int k = 0; k < 3; ++k) Put(header, 412 + 32 * s.glyphs.size() + 12 * i + 4 * k, s.kerning[i][k], 4);
  Put(header, 12, largest, 4);
  Put(header, 16, static_cast<uint32_t>(s.glyphs.size()), 4);
  Put(header, 20, extended, 4);
  for (size_t i = 0; i < s.face.size() && i < 127; ++i) Put(header, 24 + 2 * i, s.face[i], 2);
  const uint16_t metrics[] = {s.thickness, s.size, s.height, static_cast<uint16_t>(s.topAdjust), s.cell, s.ascent,
                              s.charSet, s.charCode};
  for (int i = 0; i < 8; ++i) Put(header, 280 + 2 * i, metrics[i], 2);
  header[296] = s.italic;
  Put(header, 300, static_cast<uint32_t>(s.kerning.size()), 4);
  header[344] = s.mode;
  if (s.editHeader) s.editHeader(header);

  std::vector<uint8_t> image(header.begin(), header.begin() + 24);
  const std::vector<uint8_t> stream = LzEncode(header.data() + 24, header.size() - 24);
  image.insert(image.end(), stream.begin(), stream.end());
  Put(image, 8, static_cast<uint32_t>(image.size()), 4);
  image.insert(image.end(), area.begin(), area.end());
  if (s.editImage) s.editImage(image);
  return image;
}

// The font the tests share: 'A' 1-bit plain, 'B' 8-bit LZ-coded, a space
// with an advance only, U+20000 beyond the BMP, two kerning pairs given in
// reverse order; the last glyph's bytes end the image.
inline Layout SampleLayout() {
  Layout s;
  s.glyphs.push_back(FromArt(u' ', {}, 1, 0, 0, 5));
  s.glyphs.push_back(FromArt(0x20000, {"####", "#..#", "####"}, 1, 1, 4, 6));
  s.glyphs.push_back(FromArt(u'A', {"..##..", ".#..#.", "#....#", "######", "#....#", "#....#"}, 1, 1, 3, 8));
  s.glyphs.push_back(FromArt(u'B', {"####.", "#...#", "####.", "#...#", "####."}, 8, 0, 4, 7, true));
  s.kerning = {{u'B', u'A', static_cast<uint32_t>(-2)}, {u'A', u'B', 3}};
  return s;
}

}  // namespace fontdata
