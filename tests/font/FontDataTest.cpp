// Fonts from font-data images without a device (the memory cache): glyphs,
// metrics and kerning taken from the image, truncated and forged images
// refused without a trace, the built-in 73-byte image and glyph sheet, and
// the measured height of a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "FontDataImage.h"
#include "TestSupport.h"
#include "core/VnHandle.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "font/VnFont.h"

namespace {

// Starts the font module for each test and keeps the loaded fonts in made, so that TearDown
// deletes them before the module ends.
class FontDataTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitFontModule(), 0); }
  void TearDown() override {
    for (int font : made) DeleteFontHandle(font);
    TermFontModule();
  }
  // The copy is gone when this returns, so a font that kept pointers into the caller's buffer
  // would fail in the later measuring calls. A refused image gives -1 and is not recorded; that is
  // an expected result here, so the caller does the checking.
  int Make(const std::vector<uint8_t>& image, int edge = 0) {
    // Exactly the image's bytes, so that a read past them is a read outside.
    std::vector<uint8_t> copy(image);
    const int font = CreateFontFromData(copy.data(), static_cast<int>(copy.size()), edge);
    if (font != -1) made.push_back(font);
    return font;
  }
  // Cells are stacked downwards, so the row is CellY * CellSize + y, and x counts from the left
  // edge. A byte holds 8 pixels with the leftmost in the top bit: x = 5 tests 0x04 of the first
  // byte.
  static bool Bit(const FontRecord* f, const GlyphSlot* slot, int x, int y) {
    const uint8_t* row = f->MemoryCache + static_cast<size_t>(slot->CellY * f->CellSize + y) * f->MemoryCachePitch;
    return (row[x / 8] & (0x80 >> (x % 8))) != 0;
  }
  std::vector<int> made;
};

TEST_F(FontDataTest, GlyphsMetricsAndKerningComeFromTheImage) {
  const int font = Make(fontdata::Build(fontdata::SampleLayout()));
  ASSERT_NE(font, -1);
  FontRecord* f = GetFontRecord(font);
  EXPECT_EQ(f->IsFontFile, 1);
  EXPECT_EQ(std::u16string(f->FaceName), u"TestData");
  EXPECT_EQ(QueryFontSize(font), 16);
  EXPECT_EQ(f->Height, 17);
  EXPECT_EQ(f->TopAdjust, 2);
  EXPECT_EQ(f->FontType, VN_FONTTYPE_NORMAL);
  ASSERT_EQ(f->KerningCount, 2);  // sorted whatever the image's order
  EXPECT_EQ(f->Kerning[0].First, u'A');
  EXPECT_EQ(f->Kerning[1].First, u'B');

  // The advances are 8 for A and 7 for B, and the pair (A, B) adds 3; in the other order the pair
  // (B, A) takes 2 away.
  EXPECT_EQ(MeasureTextWidth(u"AB", -1, font), 8 + 7 + 3);
  EXPECT_EQ(MeasureTextWidth(u"BA", -1, font), 7 + 8 - 2);
  EXPECT_EQ(MeasureTextWidth(u"A A", -1, font), 8 + 5 + 8);
  EXPECT_EQ(MeasureTextWidth(u"\U00020000A", -1, font), 6 + 8);
  EXPECT_EQ(MeasureTextWidth(u"AZ", -1, font), 8);  // a character the font lacks is skipped

  // The 1-bit 'A' and the LZ-coded 8-bit 'B' land in their cells as drawn.
  const GlyphSlot* a = f->Map[u'A'].Slot;
  // The measuring calls above have put the glyphs into the cache, which is why the slots can be
  // inspected now.
  ASSERT_TRUE(f->Map[u'A'].Valid);
  EXPECT_EQ(a->DrawX, 1);
  EXPECT_EQ(a->DrawY, 3);
  EXPECT_EQ(a->Width, 6);
  EXPECT_EQ(a->Height, 6);
  const char* const aRows[] = {"..##..", ".#..#.", "#....#", "######", "#....#", "#....#"};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(Bit(f, a, x, y), aRows[y][x] == '#') << x << "," << y;
  const GlyphSlot* b = f->Map[u'B'].Slot;
  ASSERT_TRUE(f->Map[u'B'].Valid);
  // Row 0 of B is "####." and row 1 is "#...#", so column 4 is clear in the first and set in the
  // second. The 8-bit pixels have been reduced to one bit.
  EXPECT_TRUE(Bit(f, b, 0, 0));
  EXPECT_FALSE(Bit(f, b, 4, 0));
  EXPECT_TRUE(Bit(f, b, 4, 1));

  DumpHandles(VN_HANDLETYPE_FONT);
  const auto lines = ReadLogLines();
  char want[64];
  // The second space after true pads it to the width of false.
  std::snprintf(want, sizeof want, "Handle:0x%08x IsFontFile:true  FontName:TestData", font);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(want) != l.npos; }));
}

TEST_F(FontDataTest, AGlyphImageThatDoesNotDecodeIsSkipped) {
  fontdata::Layout layout = fontdata::SampleLayout();
  // 'B''s LZ stream (after the 3 bytes of U+20000 and the 6 of 'A') claims more bytes than it has.
  layout.editImage = [](std::vector<uint8_t>& image) {
    // Bytes 8 to 11 hold the offset of the glyph area, little-endian; the low two are enough for a
    // header this small. The space stores no pixels, so B starts 3 + 6 = 9 bytes into the area.
    const size_t stream = image[8] | image[9] << 8;
    fontdata::Put(image, stream + 9 + 4, 0xFFFF, 4);
  };
  const int font = Make(fontdata::Build(layout));
  // A damaged glyph does not stop the font from loading; it shows when the text is measured.
  ASSERT_NE(font, -1);
  EXPECT_EQ(MeasureTextWidth(u"AB", -1, font), 8 + 3);  // B is skipped; the pair (A, B) still counts
  const auto lines = ReadLogLines();
  // 0x42 is the code of B, so the message names the glyph that was skipped.
  EXPECT_NE(lines.back().find("0x42"), std::string::npos) << lines.back();
}

TEST_F(FontDataTest, TruncatedOrForgedImagesAreRefusedWithoutATrace) {
  using fontdata::Put;
  const std::vector<uint8_t> good = fontdata::Build(fontdata::SampleLayout());
  struct Case {
    const char* name;
    std::function<void(fontdata::Layout&)> forge;
  };
  // Bytes 0 to 23 of an image are stored plainly and can be changed in the finished image. What
  // follows is LZ-coded, so those fields are changed through the layout or editHeader before
  // coding. Glyph records start at 412 and take 32 bytes each; record 2 is the letter A.
  const Case cases[] = {
      {"magic", [](fontdata::Layout& s) { s.editImage = [](std::vector<uint8_t>& i) { i[3] = 'X'; }; }},
      {"version 2", [](fontdata::Layout& s) { s.version = 2; }},
      {"glyph area past the end",
       [](fontdata::Layout& s) { s.editImage = [](std::vector<uint8_t>& i) { Put(i, 8, i.size() + 1, 4); }; }},
      {"glyph area inside the fixed header", [](fontdata::Layout& s) {
         // 20 lies before byte 24, where the coded header begins.
         s.editImage = [](std::vector<uint8_t>& i) { Put(i, 8, 20, 4); };
       }},
      {"glyph area cutting the header stream", [](fontdata::Layout& s) {
         // 40 is past the fixed part but leaves the stream only 16 bytes.
         s.editImage = [](std::vector<uint8_t>& i) { Put(i, 8, 40, 4); };
       }},
      {"huge largest glyph image",
       [](fontdata::Layout& s) { s.editImage = [](std::vector<uint8_t>& i) { Put(i, 12, 0xFFFFFFF0u, 4); }; }},
      {"glyph count beyond the header",
       [](fontdata::Layout& s) { s.editImage = [](std::vector<uint8_t>& i) { Put(i, 16, 0x08000000u, 4); }; }},
      {"more extended glyphs than glyphs",
       [](fontdata::Layout& s) { s.editImage = [](std::vector<uint8_t>& i) { Put(i, 20, 9, 4); }; }},
      {"extended count not matching the table",
       [](fontdata::Layout& s) { s.editImage = [](std::vector<uint8_t>& i) { Put(i, 20, 0, 4); }; }},
      {"kerning count beyond the header",
       [](fontdata::Layout& s) { s.editHeader = [](std::vector<uint8_t>& h) { Put(h, 300, 0x40000000u, 4); }; }},
      {"antialiasing mode 3", [](fontdata::Layout& s) { s.mode = 3; }},
      {"height 0", [](fontdata::Layout& s) { s.height = 0; }},
      {"cell size 0", [](fontdata::Layout& s) { s.cell = 0; }},
      {"code beyond Unicode", [](fontdata::Layout& s) { s.glyphs[2].code = 0x110000; }},
      {"variation outside the selectors", [](fontdata::Layout& s) { s.glyphs[2].variation = 0xFE00; }},
      {"bits per pixel 4", [](fontdata::Layout& s) { s.glyphs[2].bits = 4; }},
      {"pitch below the row", [](fontdata::Layout& s) {
         // A is 6 pixels wide and needs one byte a row, so a pitch of 0 is too small.
         s.editHeader = [](std::vector<uint8_t>& h) { Put(h, 412 + 32 * 2 + 26, 0, 2); };
       }},
      {"image offset past the area", [](fontdata::Layout& s) {
         s.editHeader = [](std::vector<uint8_t>& h) { Put(h, 412 + 32 * 2 + 8, 0x7FFFFFF0u, 4); };
       }},
      {"stored size past the area", [](fontdata::Layout& s) {
         // A's pixels start at offset 3, and 3 + 0xFFFFFFFF wraps to 2 in 32 bits, so a bounds
         // check on a 32-bit sum would accept this size.
         s.editHeader = [](std::vector<uint8_t>& h) { Put(h, 412 + 32 * 2 + 12, 0xFFFFFFFFu, 4); };
       }},
      {"plain image shorter than its rows", [](fontdata::Layout& s) {
         // A has 6 rows of one byte, one more than the 5 claimed.
         s.editHeader = [](std::vector<uint8_t>& h) { Put(h, 412 + 32 * 2 + 12, 5, 4); };
       }},
      {"coded image larger than the largest", [](fontdata::Layout& s) {
         // B decodes to 5 * 5 = 25 bytes, more than the 4 now declared as the largest.
         s.editImage = [](std::vector<uint8_t>& i) { Put(i, 12, 4, 4); };
       }},
      {"corrupt header stream", [](fontdata::Layout& s) {
         s.editImage = [](std::vector<uint8_t>& i) { i[24 + 9] ^= 0x5A, i[24 + 10] ^= 0xA5, i[24 + 4] = 0xFF; };
       }},
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
  for (const Case& c : cases) {
    // Each case starts from a new layout, so forgeries do not add up.
    fontdata::Layout layout = fontdata::SampleLayout();
    c.forge(layout);
    images.emplace_back(c.name, fontdata::Build(layout));
  }
  // Every prefix: the last glyph's bytes end the image, so each one is short.
  for (size_t n = 0; n < good.size(); ++n)
    images.emplace_back("prefix " + std::to_string(n), std::vector<uint8_t>(good.begin(), good.begin() + n));

  for (const auto& [name, image] : images) {
    SCOPED_TRACE(name);
    // Memory and handle count are taken before each attempt, because a refusal halfway through
    // loading has to give back whatever it had already reserved.
    const int64_t before = TrackedTotalSize();
    const int fonts = HandleManager.types[VN_HANDLETYPE_FONT].count;
    EXPECT_EQ(Make(image), -1);
    EXPECT_EQ(TrackedTotalSize(), before);  // nothing kept, nothing lost
    EXPECT_EQ(HandleManager.types[VN_HANDLETYPE_FONT].count, fonts);
    // For the empty prefix the test asks for the refusal and the unchanged totals, but for no log
    // line.
    if (!image.empty()) {
      const auto lines = ReadLogLines();
      EXPECT_NE(lines.back().find("FontData Error : "), std::string::npos) << lines.back();
    }
  }
  EXPECT_NE(Make(good), -1);  // the same builder's good image still loads
}

TEST_F(FontDataTest, TheBuiltInImageIsAnEmptyFontOf73Bytes) {
  static_assert(sizeof kFallbackFontImage == 73);
  const int font = Make(std::vector<uint8_t>(kFallbackFontImage, kFallbackFontImage + 73));
  ASSERT_NE(font, -1);
  const FontRecord* f = GetFontRecord(font);
  EXPECT_EQ(f->FileGlyphCount, 0);
  EXPECT_EQ(std::u16string(f->FaceName), u"Vantle16");
  EXPECT_EQ(f->Size, 16);
  EXPECT_EQ(f->Height, 16);
  // The image holds no glyphs, so all three characters are skipped and nothing is added to the
  // width.
  EXPECT_EQ(MeasureTextWidth(u"ABC", -1, font), 0);  // all its characters are image glyphs
}

TEST_F(FontDataTest, TheGlyphSheetHoldsDistinctPrintableGlyphs) {
  // The sheet is 128 x 128 pixels of 4 bytes, divided into 16 columns and 8 rows of 8 x 16 cells.
  constexpr int kPitch = 128 * 4;
  std::vector<uint8_t> sheet(static_cast<size_t>(kPitch) * 128);
  ASSERT_EQ(BuildFallbackGlyphSheet(sheet.data(), kPitch), 0);
  auto glyph = [&](int code) {
    std::string bits;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        // Code 65 is column 1 of row 4, so its cell starts at pixel (8, 64).
        const uint8_t* p = &sheet[static_cast<size_t>((code / 16) * 16 + y) * kPitch + ((code % 16) * 8 + x) * 4];
        EXPECT_TRUE((p[0] == 255 && p[1] == 0 && p[2] == 255) || (p[0] == 255 && p[1] == 255 && p[2] == 255));
        // Background and art differ in the second byte alone, 0 against 255, so that byte decides.
        bits += p[1] == 255 ? '#' : '.';
      }
    return bits;
  };
  EXPECT_EQ(glyph(' ').find('#'), std::string::npos);
  std::set<std::string> seen;
  for (int code = 33; code < 128; ++code) {
    const std::string g = glyph(code);
    EXPECT_NE(g.find('#'), std::string::npos) << code;
    // The set refuses a string it already holds, which exposes two codes with the same picture.
    EXPECT_TRUE(seen.insert(g).second) << "code " << code << " repeats another glyph";
    EXPECT_EQ(g.substr(0, 8 * 3), std::string(24, '.')) << code;  // the art sits 3 rows down
  }
  // Control codes share the picture of 127 and are therefore kept out of the uniqueness check.
  for (int code = 0; code < 32; ++code) EXPECT_EQ(glyph(code), glyph(127)) << code;
}

TEST_F(FontDataTest, MeasuringReportsTheTotalHeightOfTheLines) {
  const int font = Make(fontdata::Build(fontdata::SampleLayout()));
  ASSERT_NE(font, -1);
  // Height 17, TopAdjust 2: a line is 15 high.
  struct Case {
    const char16_t* text;
    int lineSpacing;  // -1: not set
    int width, height;
  } cases[] = {
      {u"A", -1, 8, 15},
      {u"A\nB", -1, 8, 15 + 15},
      {u"AB\nA\n", -1, 18, 2 * 15 + 15},
      {u"A\nB\nA", 20, 8, 2 * 20 + 15},
  };
  for (const Case& c : cases) {
    // The spacing stays set on the font, so the row that uses it has to come last.
    if (c.lineSpacing >= 0) SetFontLineSpacing(c.lineSpacing, font);
    // No measurement gives -5, so a height that was never written would show.
    int height = -5;
    EXPECT_EQ(MeasureTextWidth(c.text, -1, font, &height), c.width);
    EXPECT_EQ(height, c.height);
  }
  int height = -5;
  EXPECT_EQ(MeasureTextWidth(u"A", -1, 0x12345, &height), -1);
  // On a bad handle the height is still written, as 0, and does not keep its old value.
  EXPECT_EQ(height, 0);
}

}  // namespace
