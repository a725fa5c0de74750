// Arbitrary bytes as a font-data image: creation either refuses it or makes
// a font whose every glyph caches and measures, and deleting that font gives
// back all its memory. The edge size (-1 to 5, the brush included) comes from
// the input's length. Reads outside the image are the sanitizers' to catch.
#include <cstdint>
#include <string>
#include <vector>

#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "font/VnFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    EnsureSystemApi();
    InitCharCodeModule();
    DetectNarrowCharCode();
    return InitFontModule() == 0;
  }();
  if (!ready) __builtin_trap();
  // Exactly the input's bytes: the font must not read past them.
  std::vector<uint8_t> image(data, data + size);
  const int64_t before = TrackedTotalSize();
  const int font = CreateFontFromData(image.data(), static_cast<int>(size), static_cast<int>(size % 7) - 1);
  if (font == -1) {
    if (TrackedTotalSize() != before) __builtin_trap();
    return 0;
  }
  // Every glyph of the table, then some text around them.
  const FontRecord* record = GetFontRecord(font);
  std::u16string text = u"A\nB ";
  for (int i = 0; i < record->FileGlyphCount && i < 4096; ++i) {
    const uint8_t* entry = record->FileGlyphs + static_cast<size_t>(i) * kFontDataGlyphEntry;
    for (int part = 0; part < 2; ++part) {
      const uint32_t c = entry[4 * part] | entry[4 * part + 1] << 8 | entry[4 * part + 2] << 16 |
                         static_cast<uint32_t>(entry[4 * part + 3]) << 24;
      if (c == 0 && part == 1) continue;
      if (c > 0xFFFF) {
        text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        text += static_cast<char16_t>(c);
      }
    }
  }
  int height = 0;
  MeasureTextWidth(text.c_str(), static_cast<int>(text.size()), font, &height);
  MeasureTextWidth(text.c_str(), static_cast<int>(text.size()), font, &height);
  if (DeleteFontHandle(font) != 0 || TrackedTotalSize() != before) __builtin_trap();
  return 0;
}
