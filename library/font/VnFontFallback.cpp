// The built-in bitmap font, used as the default font when the platform can
// make no font at all: an empty font-data image (no glyphs of its own) and
// this project's own 8 x 16 glyphs of the codes 0-127, drawn below as text
// art and added to the font as image glyphs.
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "font/VnFont.h"
#include "graphics/VnColor.h"
#include "graphics/VnGraphicsBaseImage.h"
#include "graphics/VnGraphicsGraph.h"

// Paints glyphs for 128 codes onto one ARGB sheet, cuts the sheet into one graph per code and
// registers those graphs with a font as image glyphs. The graphs are made on the first call of
// AddFallbackGlyphs and kept in FallbackGlyphs, so later fonts that ask for them share the same
// graphs. ArtRow reads the text art row by row, and BuildFallbackGlyphSheet turns its marks into
// pixels. ReleaseFallbackGlyphs must come after the fonts that use the graphs are gone; it also
// lets a later call draw them anew.
struct FallbackGlyphState {
  int Graphs[128];  // -1 where not made
  // Set once a making pass has run, even if some graphs failed. Those stay -1 and are not tried
  // again until ReleaseFallbackGlyphs clears this.
  int Made;
};

// Static storage starts as zeros, so Graphs means nothing until Made is set: its entries are 0
// then, not -1.
FallbackGlyphState FallbackGlyphs;

// "FNTF", version 1, the glyph area at the end (73), no glyph images, no
// glyphs; the header stream holds the face "Vantle16" and the metrics of a
// 16-pixel font with 8-pixel cells (cell size 12, ascent 13).
const uint8_t kFallbackFontImage[73] = {
    0x46, 0x4e, 0x54, 0x46, 0x01, 0x00, 0x00, 0x00, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x84, 0x01, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x01, 0x56,
    0x00, 0x61, 0x00, 0x6e, 0x00, 0x74, 0x00, 0x6c, 0x00, 0x65, 0x00, 0x31, 0x00, 0x36, 0x00, 0x01, 0x68,
    0x07, 0x06, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x0d, 0x00, 0x00, 0x00, 0xff, 0xff,
    0x00, 0x01, 0x7d, 0x03, 0x00,
};

namespace {

// One line of the art holds eight glyphs of five characters with a space between them, so glyphs
// start six characters apart.
constexpr int kArtWidth = 5, kArtHeight = 9, kArtPerBand = 8;
// The art fills columns 1-5 and rows 3-11 of the cell. Columns 0, 6 and 7 stay empty and give the
// space between letters.
constexpr int kArtLeft = 1, kArtTop = 3;  // where the art sits in its 8 x 16 cell
// White for the strokes and opaque magenta for the ground. The key's colour part must stay equal
// to the 0xFF00FF that AddFallbackGlyphs makes transparent, or the cells would show magenta boxes.
constexpr uint32_t kGlyphPixel = 0xFFFFFFFFu, kKeyPixel = 0xFFFF00FFu;

const char* ArtRow(int glyph, int row);

}  // namespace

// The sheet is 16 cells wide and 8 high, 128 x 128 pixels, and the buffer must hold 128 rows of
// pitch bytes. On -1 the sheet is left partly drawn and must not be used.
int BuildFallbackGlyphSheet(uint8_t* argb, int pitch) {
  // The ground is laid over the whole sheet first, because the glyph loop writes only the '#'
  // marks and leaves the other pixels as they are.
  for (int y = 0; y < 8 * kFallbackGlyphHeight; ++y)
    for (int x = 0; x < 16 * kFallbackGlyphWidth; ++x) std::memcpy(argb + y * pitch + x * 4, &kKeyPixel, 4);
  // The cell of a code follows from the code alone: the low four bits give the column and the rest
  // the row. AddFallbackGlyphs cuts the sheet by the same rule, so the two must change together.
  for (int code = 0; code < 128; ++code) {
    // The control codes show the box of 127.
    const int glyph = (code < 32 ? 127 : code) - 32;
    // For 'A', code 65, the column is 1 and the row 4, so left is 1 * 8 + 1 = 9 and top is 4 * 16
    // + 3 = 67.
    const int left = (code % 16) * kFallbackGlyphWidth + kArtLeft;
    const int top = (code / 16) * kFallbackGlyphHeight + kArtTop;
    for (int row = 0; row < kArtHeight; ++row) {
      const char* art = ArtRow(glyph, row);
      // A null row means that the art table does not have the expected shape; the build stops
      // rather than draw from misplaced text.
      if (art == nullptr) return -1;
      for (int i = 0; i < kArtWidth; ++i)
        if (art[i] == '#') std::memcpy(argb + (top + row) * pitch + (left + i) * 4, &kGlyphPixel, 4);
    }
  }
  return 0;
}

// Returns 0 only when all 128 glyphs went in. On -1 the font may still hold part of them, and
// nothing is taken back.
int AddFallbackGlyphs(int font) {
  if (!FallbackGlyphs.Made) {
    // Every entry starts as not made, so a cell that fails below is skipped when the glyphs are
    // added.
    for (int& graph : FallbackGlyphs.Graphs) graph = -1;
    // 16 cells of 8 pixels at 4 bytes give 512 bytes per row, so the sheet takes 65536 bytes.
    constexpr int kSheetPitch = 16 * kFallbackGlyphWidth * 4;
    auto* sheet = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(kSheetPitch) * 8 * kFallbackGlyphHeight));
    // The null test must come first, since the build writes to the sheet at once. Made stays 0 on
    // this path, so the next call tries again.
    if (sheet == nullptr || BuildFallbackGlyphSheet(sheet, kSheetPitch) < 0) {
      VN_FREE(sheet);
      LogText(u"内蔵フォントの文字イメージの作成に失敗しました\n");
      return -1;
    }
    // Graph 16 x row + column shows the code of that cell, magenta transparent.
    for (int code = 0; code < 128; ++code) {
      BaseImage cell{};
      MakeARGB8Format(&cell.colour);
      cell.width = kFallbackGlyphWidth;
      cell.height = kFallbackGlyphHeight;
      // The cell is packed, with 8 * 4 = 32 bytes per row, while the sheet has 512. This is why
      // the pixels are copied row by row below.
      cell.pitch = kFallbackGlyphWidth * 4;
      cell.pixels = VN_ALLOC(static_cast<size_t>(cell.pitch) * cell.height);
      // A failed cell costs only its own glyph: its graph stays -1 and the loop goes on.
      if (cell.pixels == nullptr) continue;
      // For code 65 the source starts at 4 * 16 * 512 + 1 * 32 = 32800 bytes into the sheet.
      const uint8_t* from = sheet + (code / 16) * kFallbackGlyphHeight * kSheetPitch + (code % 16) * cell.pitch;
      for (int y = 0; y < cell.height; ++y)
        std::memcpy(static_cast<uint8_t*>(cell.pixels) + y * cell.pitch, from + y * kSheetPitch, cell.pitch);
      // The key colour has to be turned transparent before the graph is made from the cell. If
      // that step fails, no graph is made and the entry stays -1.
      if (ApplyTransparentColor(&cell, 0xFF00FF) == 0) FallbackGlyphs.Graphs[code] = MakeGraphFromBaseImage(&cell, nullptr, 1);
      ReleaseBaseImage(&cell);
    }
    VN_FREE(sheet);
    FallbackGlyphs.Made = 1;
  }
  // A glyph is not counted if its graph was not made, if the graph no longer has a record, or if
  // the font's image glyph table is full.
  int added = 0;
  for (int code = 0; code < 128; ++code)
    if (FallbackGlyphs.Graphs[code] != -1 &&
        AddFontImageGlyph(font, static_cast<uint32_t>(code), FallbackGlyphs.Graphs[code], 0, 0, kFallbackGlyphWidth) ==
            0)
      ++added;
  return added == 128 ? 0 : -1;
}

// TermFontModule calls this after deleting the fonts, since the graphs belong to this state and
// not to any one font.
void ReleaseFallbackGlyphs() {
  if (!FallbackGlyphs.Made) return;
  for (int& graph : FallbackGlyphs.Graphs) {
    // A graph may have lost its record by now, so the record is looked up before the graph is
    // deleted.
    if (graph != -1 && GetGraphRecord(graph) != nullptr) DeleteGraph(graph);
    graph = -1;
  }
  // Clearing this makes the next AddFallbackGlyphs call draw the glyphs again after a restart.
  FallbackGlyphs.Made = 0;
}

// ---- Internal helpers

namespace {

// Codes 32-127, eight per band; each glyph 5 x 9 (7 rows to the baseline,
// 2 below it). 127 is the box that also stands for the control codes.
const char kGlyphArt[] = R"(
..... ..#.. .#.#. .#.#. ..#.. ##... .##.. ..#..
..... ..#.. .#.#. ##### .#### ##..# #..#. ..#..
..... ..#.. ..... .#.#. #.#.. ...#. #.#.. .....
..... ..#.. ..... .#.#. .###. ..#.. .#... .....
..... ..#.. ..... ##### ..#.# .#... #.#.# .....
..... ..... ..... .#.#. ####. #..## #..#. .....
..... ..#.. ..... ..... ..#.. ...## .##.# .....
..... ..... ..... ..... ..... ..... ..... .....
..... ..... ..... ..... ..... ..... ..... .....

...#. .#... ..... ..... ..... ..... ..... ....#
..#.. ..#.. ..... ..... ..... ..... ..... ....#
.#... ...#. #.#.# ..#.. ..... ..... ..... ...#.
.#... ...#. .###. ..#.. ..... ..... ..... ..#..
.#... ...#. #.#.# ##### ..... ##### ..... .#...
..#.. ..#.. ..... ..#.. ..##. ..... .##.. #....
...#. .#... ..... ..#.. ..##. ..... .##.. #....
..... ..... ..... ..... ...#. ..... ..... .....
..... ..... ..... ..... ..#.. ..... ..... .....

.###. ..#.. .###. .###. ...#. ##### ..##. #####
#...# .##.. #...# #...# ..##. #.... .#... ....#
#..## ..#.. ....# ....# .#.#. ####. #.... ...#.
#.#.# ..#.. ...#. ..##. #..#. ....# ####. ..#..
##..# ..#.. ..#.. ....# ##### ....# #...# .#...
#...# ..#.. .#... #...# ...#. #...# #...# .#...
.###. .###. ##### .###. ...#. .###. .###. .#...
..... ..... ..... ..... ..... ..... ..... .....
..... ..... ..... ..... ..... ..... ..... .....

.###. .###. ..... ..... ...#. ..... .#... .###.
#...# #...# ..... ..... ..#.. ..... ..#.. #...#
#...# #...# .##.. ..##. .#... ##### ...#. ....#
.###. .#### .##.. ..##. #.... ..... ....# ...#.
#...# ....# ..... ..... .#... ##### ...#. ..#..
#...# ...#. .##.. ..##. ..#.. ..... ..#.. .....
.###. .##.. .##.. ..##. ...#. ..... .#... ..#..
..... ..... ..... ...#. ..... ..... ..... .....
..... ..... ..... ..#.. ..... ..... ..... .....

.###. .###. ####. .###. ####. ##### ##### .###.
#...# #...# #...# #...# #...# #.... #.... #...#
#.### #...# #...# #.... #...# #.... #.... #....
#.#.# ##### ####. #.... #...# ####. ####. #.###
#.### #...# #...# #.... #...# #.... #.... #...#
#.... #...# #...# #...# #...# #.... #.... #...#
.###. #...# ####. .###. ####. ##### #.... .####
..... ..... ..... ..... ..... ..... ..... .....
..... ..... ..... ..... ..... ..... ..... .....

#...# .###. ..### #...# #.... #...# #...# .###.
#...# ..#.. ...#. #..#. #.... ##.## ##..# #...#
#...# ..#.. ...#. #.#.. #.... #.#.# #.#.# #...#
##### ..#.. ...#. ##... #.... #.#.# #..## #...#
#...# ..#.. ...#. #.#.. #.... #...# #...# #...#
#...# ..#.. #..#. #..#. #.... #...# #...# #...#
#...# .###. .##.. #...# ##### #...# #...# .###.
..... ..... ..... ..... ..... ..... ..... .....
..... ..... ..... ..... ..... ..... ..... .....

####. .###. ####. .###. ##### #...# #...# #...#
#...# #...# #...# #...# ..#.. #...# #...# #...#
#...# #...# #...# #.... ..#.. #...# #...# #...#
####. #...# ####. .###. ..#.. #...# #...# #.#.#
#.... #.#.# #.#.. ....# ..#.. #...# #...# #.#.#
#.... #..#. #..#. #...# ..#.. #...# .#.#. ##.##
#.... .##.# #...# .###. ..#.. .###. ..#.. #...#
..... ..... ..... ..... ..... ..... ..... .....
..... ..... ..... ..... ..... ..... ..... .....

#...# #...# ##### .###. #.... .###. ..#.. .....
#...# #...# ....# .#... #.... ...#. .#.#. .....
.#.#. .#.#. ...#. .#... .#... ...#. #...# .....
..#.. ..#.. ..#.. .#... ..#.. ...#. ..... .....
.#.#. ..#.. .#... .#... ...#. ...#. ..... .....
#...# ..#.. #.... .#... ....# ...#. ..... .....
#...# ..#.. ##### .###. ....# .###. ..... .....
..... ..... ..... ..... ..... ..... ..... #####
..... ..... ..... ..... ..... ..... ..... .....

.#... ..... #.... ..... ....# ..... ..##. .....
..#.. ..... #.... ..... ....# ..... .#..# .....
..... .###. #.##. .###. .##.# .###. .#... .####
..... ....# ##..# #.... #..## #...# ###.. #...#
..... .#### #...# #.... #...# ##### .#... #...#
..... #...# #...# #...# #...# #.... .#... #...#
..... .#### ####. .###. .#### .###. .#... .####
..... ..... ..... ..... ..... ..... ..... ....#
..... ..... ..... ..... ..... ..... ..... .###.

#.... ..#.. ...#. #.... .##.. ..... ..... .....
#.... ..... ..... #.... ..#.. ..... ..... .....
#.##. .##.. ..##. #..#. ..#.. ##.#. #.##. .###.
##..# ..#.. ...#. #.#.. ..#.. #.#.# ##..# #...#
#...# ..#.. ...#. ##... ..#.. #.#.# #...# #...#
#...# ..#.. ...#. #.#.. ..#.. #.#.# #...# #...#
#...# .###. ...#. #..#. .###. #...# #...# .###.
..... ..... #..#. ..... ..... ..... ..... .....
..... ..... .##.. ..... ..... ..... ..... .....

..... ..... ..... ..... .#... ..... ..... .....
..... ..... ..... ..... .#... ..... ..... .....
####. .#### #.##. .#### ####. #...# #...# #...#
#...# #...# ##..# #.... .#... #...# #...# #...#
#...# #...# #.... .###. .#... #...# #...# #.#.#
#...# #...# #.... ....# .#..# #..## .#.#. #.#.#
####. .#### #.... ####. ..##. .##.# ..#.. .#.#.
#.... ....# ..... ..... ..... ..... ..... .....
#.... ....# ..... ..... ..... ..... ..... .....

..... ..... ..... ...## ..#.. ##... ..... #####
..... ..... ..... ..#.. ..#.. ..#.. ..... #...#
#...# #...# ##### ..#.. ..#.. ..#.. .#... #...#
.#.#. #...# ...#. .#... ..#.. ...#. #.#.# #...#
..#.. #...# ..#.. ..#.. ..#.. ..#.. ...#. #...#
.#.#. #...# .#... ..#.. ..#.. ..#.. ..... #...#
#...# .#### ##### ...## ..#.. ##... ..... #####
..... ....# ..... ..... ..#.. ..... ..... .....
..... .###. ..... ..... ..#.. ..... ..... .....
)";

// The art row of a glyph: the start of its 5 characters, or null when the
// art is shorter than expected.
const char* ArtRow(int glyph, int row) {
  const int band = glyph / kArtPerBand, column = glyph % kArtPerBand;
  const char* p = kGlyphArt;
  // Skip to the line: blank lines separate bands and are not counted.
  int line = band * kArtHeight + row;
  // The text is scanned from its start on each call. That is acceptable because the sheet is built
  // only when the graphs are not yet made.
  while (*p != 0) {
    while (*p == '\n') ++p;
    // The newlines at the end of the art have been skipped here, so no line is left and the row
    // asked for does not exist.
    if (*p == 0) return nullptr;
    if (line == 0) break;
    while (*p != 0 && *p != '\n') ++p;
    // Only lines with text count down, so a blank line may be added or removed between bands
    // without moving any glyph.
    --line;
  }
  // The extra 1 steps over the space between glyphs: column 1 starts at character 6 of the line.
  const char* cell = p + column * (kArtWidth + 1);
  // All five characters must be art marks. A space, a newline or the end of the text among them
  // shows a line that is short or shifted, and gives null.
  for (int i = 0; i < kArtWidth; ++i)
    if (cell[i] != '#' && cell[i] != '.') return nullptr;
  // The pointer goes straight into the art and is not terminated after the row; the caller may
  // read kArtWidth characters.
  return cell;
}

}  // namespace
