// String drawing on the real backend (llvmpipe): glyph pixels inside the
// measured box and nowhere else, line feeds, edges, Japanese text, image
// glyphs, the draw tint put back, the format buffer, invalid handles and
// the font restore keeping handle values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../graphics/Draw2DTestSupport.h"
#include "TestSupport.h"
#include "font/VnFont.h"
#include "graphics/VnGraphicsDraw2D.h"
#include "graphics/VnGraphicsRestore.h"

namespace {

using draw2dtest::Draw2DTest;
using screentest::Image;
using screentest::Rgba;

// The edges start inverted, so the first hit sets all four of them. When nothing matches, count
// stays 0 and left lies far beyond right, which is why the tests check a count before they trust
// an edge.
struct Box {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // exclusive right and bottom
  int count = 0;
};

// Pixels whose channels pass the test, and the box around them.
template <typename Test>
Box Find(const Image& image, Test test) {
  Box box;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (test(image.At(x, y))) {
        // A hit at x widens the box to x + 1, because right and bottom are exclusive. A lone pixel
        // at (10, 8) gives left 10, right 11, top 8 and bottom 9, so right - left is the width.
        ++box.count;
        box.left = std::min(box.left, x), box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1), box.bottom = std::max(box.bottom, y + 1);
      }
  return box;
}
// Takes solid ink only. Half-covered pixels of an antialiased stroke fall below 200 and are not
// counted.
bool White(const Rgba& c) { return c.r > 200 && c.g > 200 && c.b > 200; }
// The loose counterpart of White: faint pixels count too, so it suits checks that nothing spilled
// outside a box. Up to 8 per channel still passes as black.
bool NotBlack(const Rgba& c) { return c.r > 8 || c.g > 8 || c.b > 8; }

class FontDrawTest : public Draw2DTest {
 protected:
  static constexpr int kWidth = 256, kHeight = 64;
  // An opaque black target that the following draws go to. A second call gives a fresh one, and
  // the image read from the first stays valid because it is a copy in memory.
  int Target() { return MakeTarget(kWidth, kHeight, Rgba{0, 0, 0, 255}); }
};

TEST_F(FontDrawTest, GlyphPixelsStayInsideTheMeasuredBox) {
  const int target = Target();
  const uint32_t white = PackColor(255, 255, 255);
  const int width = DrawText(10, 8, "AB-xy", white);
  // DrawText names no font and so uses the default one, which is -2 in the calls that take a
  // handle. A length of -1 measures up to the terminator.
  EXPECT_EQ(width, MeasureTextWidth(u"AB-xy", -1, -2));
  ASSERT_GT(width, 20);
  const Image image = ReadTarget(target);
  const Box lit = Find(image, NotBlack);
  ASSERT_GT(Find(image, White).count, 40);
  EXPECT_GE(lit.left, 10);
  EXPECT_LE(lit.right, 10 + width);
  // The four pixels of slack above y are needed because the pen is raised by half of the font's
  // TopAdjust.
  EXPECT_GE(lit.top, 8 - 4);
  EXPECT_LE(lit.bottom, 8 + 20);
  // The tint is the caller's again.
  int r, g, b;
  GetDrawTint(&r, &g, &b);
  EXPECT_EQ(r + g + b, 3 * 255);
}

TEST_F(FontDrawTest, LineFeedStartsTheNextLineAtX) {
  const int target = Target();
  const uint32_t white = PackColor(255, 255, 255);
  DrawTextToFont(20, 4, u"A\nA", -1, white, -2, 0);
  const Image both = ReadTarget(target);
  // The single line goes to a target of its own, so that the two images can be compared pixel by
  // pixel at the same coordinates.
  const int single = Target();
  DrawTextToFont(20, 4, u"A", -1, white, -2, 0);
  const Image one = ReadTarget(single);
  const FontRecord* font = GetFontRecord(-2);
  const int line = font->Height - font->TopAdjust;
  // The second line is the first one moved down by a line height.
  for (int y = 0; y + line < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(White(both.At(x, y + line)) || White(both.At(x, y)), White(one.At(x, y)) || White(both.At(x, y)))
          << x << "," << y;
  // The pixel loop does not look for surplus ink below the first line. The exact double count
  // does: a stray or lost pixel in either line breaks it.
  EXPECT_EQ(Find(both, White).count, 2 * Find(one, White).count);
}

TEST_F(FontDrawTest, JapaneseTextRendersThroughTheCache) {
  const int target = Target();
  const std::u16string text = u"日本語のテキスト";
  const int width = DrawTextToFont(4, 20, text.c_str(), -1, PackColor(255, 255, 255), -2, 0);
  // Eight full-width characters, each expected to advance at least 14 pixels.
  EXPECT_GE(width, 8 * 14);
  const Image image = ReadTarget(target);
  SavePng(image, "font-japanese.png");
  const Box lit = Find(image, White);
  EXPECT_GT(lit.count, 300);
  EXPECT_GE(lit.left, 4);
  EXPECT_LE(lit.right, 4 + width);
  // Every character left ink in its own column of the line.
  const int advance = width / 8;
  for (int i = 0; i < 8; ++i) {
    int ink = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 4 + i * advance; x < 4 + (i + 1) * advance; ++x) ink += White(image.At(x, y));
    EXPECT_GT(ink, 10) << "character " << i;
  }
}

TEST_F(FontDrawTest, EdgeFontsDrawTheEdgeColourAroundTheGlyph) {
  const int target = Target();
  // The size is 16 and the edge 2 pixels wide; -1 leaves the thickness to the library.
  const int font = CreateFontToHandle(nullptr, 16, -1, VN_FONTTYPE_EDGE, 0, 2, 0);
  ASSERT_NE(font, -1);
  DrawTextToFont(8, 8, u"HI", -1, PackColor(255, 255, 255), font, PackColor(255, 0, 0));
  const Image image = ReadTarget(target);
  SavePng(image, "font-edge.png");
  const Box white = Find(image, White);
  // This test and White cannot both hold for one pixel, so glyph and edge are counted apart
  // although they touch.
  const Box red = Find(image, [](const Rgba& c) { return c.r > 200 && c.g < 40 && c.b < 40; });
  ASSERT_GT(white.count, 20);
  // The strokes are thin, so a two-pixel band around them covers more pixels than the strokes
  // themselves.
  ASSERT_GT(red.count, white.count);
  // The edge reaches two pixels beyond the glyph on every side.
  EXPECT_EQ(red.left, white.left - 2);
  EXPECT_EQ(red.top, white.top - 2);
  EXPECT_EQ(red.bottom, white.bottom + 2);
  DeleteFontHandle(font);
}

TEST_F(FontDrawTest, ImageGlyphsDrawAndStopAt256) {
  const int target = Target();
  const int font = CreateFontToHandle(nullptr, 16, -1, VN_FONTTYPE_NORMAL, 0, -1, 0);
  const int graph = MakeFlat(6, 6, Rgba{0, 255, 0, 255});
  // Each image glyph gets an offset of (1, 2) and an advance of 10. The 256 codes from 0xE000 to
  // 0xE0FF fill the font's table, so the next code, 0xE100, must be turned down.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(AddFontImageGlyph(font, 0xE000 + i, graph, 1, 2, 10), 0) << i;
  EXPECT_EQ(AddFontImageGlyph(font, 0xE100, graph, 0, 0, 10), -1);
  const int width = DrawTextToFont(0, 0, u"\uE000\uE001", -1, PackColor(255, 255, 255), font, 0);
  EXPECT_EQ(width, 20);
  const Image image = ReadTarget(target);
  const Box green = Find(image, [](const Rgba& c) { return c.g > 200 && c.r < 40; });
  EXPECT_EQ(green.left, 1);
  // The pen starts half of TopAdjust above y = 0, and the glyph's own offset of 2 is added to
  // that.
  EXPECT_EQ(green.top, 2 - GetFontRecord(font)->TopAdjust / 2);
  // The second glyph has its pen at 10: 10 + 1 for the offset + 6 for the image = 17, exclusive.
  EXPECT_EQ(green.right, 17);
  // Two images of 6 by 6 pixels: 2 * 36 = 72, so neither is scaled, clipped or overlapped.
  EXPECT_EQ(green.count, 72);
  DeleteFontHandle(font);
}

TEST_F(FontDrawTest, InvalidFontsAndEmptyTexts) {
  const int target = Target();
  // The log may already hold lines from earlier work, so just those added after this point are
  // counted.
  const size_t before = ReadLogLines().size();
  EXPECT_EQ(DrawTextToFont(0, 0, u"AB", -1, PackColor(255, 255, 255), 0x20000123, 0), -1);
  const auto lines = ReadLogLines();
  int logged = 0;
  for (size_t i = before; i < lines.size(); ++i) logged += lines[i].find("フォントハンドル値が異常です") != std::string::npos;
  EXPECT_EQ(logged, 1);
  EXPECT_EQ(DrawText(0, 0, "", PackColor(255, 255, 255)), 0);
  // A length of 0 is taken literally and draws nothing, unlike -1, which runs to the terminator.
  EXPECT_EQ(DrawTextToFont(0, 0, u"AB", 0, PackColor(255, 255, 255), -2, 0), 0);
  EXPECT_EQ(Find(ReadTarget(target), NotBlack).count, 0);
}

TEST_F(FontDrawTest, FormattedTextWithAUtf16FontStaysInItsBuffer) {
  Target();
  ASSERT_EQ(SetFontCharCode(VN_CHARCODE_UTF16LE, -2), 0);
  // The format is in the font's code; %s arguments stay narrow.
  const std::string longText(3000, 'A');
  const int advance = MeasureTextWidth(u"A", -1, -2);
  // The parameter is a char pointer whatever the font's code is, so the UTF-16 format is passed as
  // raw bytes. The 3,000 characters do not fit and must be cut, not written past the buffer.
  const int width = DrawTextFormat(0, 0, PackColor(255, 255, 255), reinterpret_cast<const char*>(u"%s"),
                                   longText.c_str());
  // 2,048 bytes hold 1,023 units and the terminator.
  EXPECT_EQ(width, 1023 * advance);
  const int shown = DrawTextFormat(0, 0, PackColor(255, 255, 255), reinterpret_cast<const char*>(u"%d:%s"), 7, "AB");
  EXPECT_EQ(shown, MeasureTextWidth(u"7:AB", -1, -2));
  SetFontCharCode(-1, -2);
}

TEST_F(FontDrawTest, Utf32TextKeepsEverySupplementaryCharacter) {
  Target();
  ASSERT_EQ(SetFontCharCode(VN_CHARCODE_UTF32LE, -2), 0);
  // Each code point becomes two UTF-16 units: twice the bytes of a narrow unit.
  const std::u32string text(100, U'\U00020B9F');
  const std::u16string wide = [] {
    std::u16string w;
    for (int i = 0; i < 100; ++i) w += u"\U00020B9F";
    return w;
  }();
  // 100 code points are 400 bytes in UTF-32 and 200 units, again 400 bytes, in UTF-16. A
  // conversion buffer sized for one unit per character would lose half of the text, and the width
  // would show it.
  const int width = DrawText(0, 0, reinterpret_cast<const char*>(text.c_str()), PackColor(255, 255, 255));
  EXPECT_GT(width, 0);
  EXPECT_EQ(width, MeasureTextWidth(wide.c_str(), -1, -2));
  SetFontCharCode(-1, -2);
}

TEST_F(FontDrawTest, DefaultFontSettingsSurviveTheModeChange) {
  const int first = AcquireDefaultFont();
  ASSERT_EQ(SetDefaultFontSettings(nullptr, 24, -1, VN_FONTTYPE_EDGE, -1, 2, 0), 0);
  // Different settings: a new default font at once.
  EXPECT_EQ(IsFontValid(first), 0);
  EXPECT_EQ(QueryFontSize(-2), 24);
  // The mode change makes the graphics objects anew, so the size, type and edge read below come
  // from a default font that had to be kept or rebuilt with the same settings.
  ASSERT_EQ(ChangeWindowMode(0), 0);
  int32_t type = -1, edge = -1;
  ASSERT_EQ(QueryFontInfo(-2, nullptr, 0, nullptr, nullptr, &type, nullptr, &edge, nullptr), 0);
  EXPECT_EQ(QueryFontSize(-2), 24);
  EXPECT_EQ(type, VN_FONTTYPE_EDGE);
  EXPECT_EQ(edge, 2);
  // Equal settings keep the font.
  const int kept = AcquireDefaultFont();
  SetDefaultFontSettings(nullptr, 24, -1, VN_FONTTYPE_EDGE, -1, 2, 0);
  EXPECT_EQ(AcquireDefaultFont(), kept);
  SetDefaultFontSettings(nullptr, -1, -1, -1, -1, -1, -1);
}

TEST_F(FontDrawTest, RestoreKeepsHandlesAndSettings) {
  const int font = CreateFontToHandle(nullptr, 20, -1, VN_FONTTYPE_ANTIALIASING, 0, -1, 0);
  ASSERT_NE(font, -1);
  SetFontCharSpacing(3, font);
  // The width is taken with the extra spacing in place, so the equal width after the restore shows
  // that both the glyph advances and the spacing came back.
  const int before = MeasureTextWidth(u"AB", -1, font);
  RestoreFonts();
  EXPECT_EQ(IsFontValid(font), 1);
  EXPECT_EQ(QueryFontCharSpacing(font), 3);
  EXPECT_EQ(QueryFontSize(font), 20);
  EXPECT_EQ(MeasureTextWidth(u"AB", -1, font), before);
  const int target = Target();
  // Drawing once more shows that the restored font can still produce glyph pixels and not merely
  // answer queries.
  DrawTextToFont(0, 0, u"AB", -1, PackColor(255, 255, 255), font, 0);
  EXPECT_GT(Find(ReadTarget(target), White).count, 20);
  DeleteFontHandle(font);
}

}  // namespace
