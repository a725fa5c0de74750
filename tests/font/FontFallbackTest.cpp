// On the real backend: the built-in bitmap font drawn pixel for pixel when
// the platform makes no font, kept across a restore; font-data fonts made
// on the loader pool, waited for when used, deleted while loading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../graphics/Draw2DTestSupport.h"
#include "FontDataImage.h"
#include "TestSupport.h"
#include "base/VnWinAPI.h"
#include "core/VnHandle.h"
#include "core/VnMemory.h"
#include "file/VnASyncLoad.h"
#include "font/VnFont.h"
#include "graphics/VnGraphicsRestore.h"

namespace {

using draw2dtest::Draw2DTest;
using screentest::Image;
using screentest::Rgba;

bool Lit(const Rgba& c) { return c.r > 8 || c.g > 8 || c.b > 8; }
bool White(const Rgba& c) { return c.r > 200 && c.g > 200 && c.b > 200; }

class FontFallbackTest : public Draw2DTest {
 protected:
  static constexpr int kWidth = 128, kHeight = 48;
  int Target() { return MakeTarget(kWidth, kHeight, Rgba{0, 0, 0, 255}); }
  static std::string ShotPath(const char* name) {
    const char* dir = std::getenv("VN_FONT_SHOTS");
    return dir != nullptr ? std::string(dir) + "/" + name : std::string(name);
  }
  // Every pixel of the box is white exactly where the art says so; nothing is lit outside it.
  static void ExpectDrawn(const Image& image, int left, int top, int width, int height,
                          const std::function<bool(int, int)>& ink) {
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = x >= left && x < left + width && y >= top && y < top + height;
        const bool want = inside && ink(x - left, y - top);
        if (want ? !White(image.At(x, y)) : Lit(image.At(x, y))) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
};

HFONT WINAPI NoFont(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCWSTR) {
  return nullptr;
}

TEST_F(FontFallbackTest, WithoutAnyPlatformFontTheBuiltInGlyphsDraw) {
  const auto createFont = WinAPI.CreateFontW;
  WinAPI.CreateFontW = NoFont;
  ResetFonts(0);
  const int font = AcquireDefaultFont();
  ASSERT_NE(font, -1);
  const FontRecord* record = GetFontRecord(font);
  EXPECT_EQ(record->Fallback, 1);
  EXPECT_EQ(record->IsFontFile, 1);
  EXPECT_EQ(record->ImageGlyphCount, 128);

  std::vector<uint8_t> sheet(128 * 128 * 4);
  ASSERT_EQ(BuildFallbackGlyphSheet(sheet.data(), 128 * 4), 0);
  const std::string text = "Hi!";
  auto ink = [&](int x, int y) {
    const int code = static_cast<unsigned char>(text[x / 8]);
    const uint8_t* p = &sheet[static_cast<size_t>((code / 16) * 16 + y) * 512 + ((code % 16) * 8 + x % 8) * 4];
    return p[1] == 255;  // white, not magenta
  };
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "as made" : "after a restore");
    const int target = Target();
    EXPECT_EQ(DrawText(10, 20, text.c_str(), PackColor(255, 255, 255)), 24);
    const Image image = ReadTarget(target);
    if (pass == 0) SavePng(image, ShotPath("font-fallback.png"));
    ExpectDrawn(image, 10, 20, 24, 16, ink);
    RestoreFonts();
    EXPECT_EQ(AcquireDefaultFont(), font);  // the same handle value
    EXPECT_EQ(GetFontRecord(font)->ImageGlyphCount, 128);
  }

  // The whole set, six lines of sixteen, for a look at the shot.
  std::string all;
  for (int code = 32; code < 128; ++code) all += static_cast<char>(code), all += code % 16 == 15 ? "\n" : "";
  const int sheetTarget = MakeTarget(128, 96, Rgba{0, 0, 0, 255});
  EXPECT_EQ(DrawText(0, 0, all.c_str(), PackColor(255, 255, 255)), 128);
  SavePng(ReadTarget(sheetTarget), ShotPath("font-fallback-ascii.png"));

  WinAPI.CreateFontW = createFont;
  ResetFonts(0);
  EXPECT_EQ(GetFontRecord(-2)->Fallback, 0);
}

TEST_F(FontFallbackTest, FontDataFromTheLoaderPoolIsWaitedForAndDeletable) {
  ASSERT_EQ(AsyncThreadsRunning(), 1);
  SetUseAsyncLoad(1);
  const std::vector<uint8_t> image = fontdata::Build(fontdata::SampleLayout());

  // The cache is made on the main thread, so the font is still loading here.
  const int font = CreateFontFromData(image.data(), static_cast<int>(image.size()), 0);
  ASSERT_NE(font, -1);
  EXPECT_EQ(IsHandleLoading(font), 1);
  const int target = Target();
  EXPECT_EQ(DrawTextToFont(10, 10, u"A", -1, PackColor(255, 255, 255), font, 0), 8);
  EXPECT_EQ(IsHandleLoading(font), 0);
  const char* const aRows[] = {"..##..", ".#..#.", "#....#", "######", "#....#", "#....#"};
  // Pen (10, 10 - TopAdjust / 2), glyph offset (1, 3).
  ExpectDrawn(ReadTarget(target), 11, 12, 6, 6, [&](int x, int y) { return aRows[y][x] == '#'; });
  EXPECT_EQ(DeleteFontHandle(font), 0);

  // Deleted at once, whether their tasks have started, run or not.
  const int64_t before = TrackedTotalSize();
  std::vector<int> loading;
  for (int i = 0; i < 12; ++i) loading.push_back(CreateFontFromData(image.data(), static_cast<int>(image.size()), 0));
  for (int handle : loading) {
    ASSERT_NE(handle, -1);
    EXPECT_EQ(DeleteFontHandle(handle), 0);
    EXPECT_EQ(IsFontValid(handle), 0);
  }
  // A worker frees its task just after the load has ended: give it the moment.
  for (int i = 0; i < 2000 && TrackedTotalSize() != before; ++i) AsyncRunMainThreadShare(), WinAPI.Sleep(1);
  EXPECT_EQ(TrackedTotalSize(), before);

  // A bad image is found out on the loader: the handle goes when used.
  std::vector<uint8_t> bad(image);
  bad[0] = 'X';
  const int broken = CreateFontFromData(bad.data(), static_cast<int>(bad.size()), 0);
  ASSERT_NE(broken, -1);
  EXPECT_EQ(IsFontValid(broken), 0);
  EXPECT_EQ(GetHandleRecord(broken), nullptr);
  EXPECT_EQ(DrawTextToFont(0, 0, u"A", -1, PackColor(255, 255, 255), broken, 0), -1);
  SetUseAsyncLoad(0);
}

}  // namespace
