// ConvertString on arbitrary bytes between any two codes, the text given by
// its length (no terminator after it) and written into a destination of
// exactly the room asked for, so a read or write outside either is caught.
// Shift-JIS to UTF-16LE, which has a converter of its own, must also give
// what the big-endian path gives, byte order aside, in every room.
//
// Input: code pair (1 byte), room (2 bytes), then the text.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/VnChar.h"

namespace {

const int kCodes[] = {
    VN_CHARCODE_SHIFT_JIS,  VN_CHARCODE_GB2312,      VN_CHARCODE_UHC,   VN_CHARCODE_BIG5,
    VN_CHARCODE_UTF16LE,    VN_CHARCODE_UTF16BE,     VN_CHARCODE_WINDOWS_1252, VN_CHARCODE_ISO_8859_15,
    VN_CHARCODE_ASCII,      VN_CHARCODE_UTF32LE,     VN_CHARCODE_UTF32BE, VN_CHARCODE_UTF8,
};
constexpr size_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);

int Convert(const uint8_t* text, size_t size, int from, size_t room, int to, std::unique_ptr<uint8_t[]>* out) {
  out->reset(new uint8_t[room == 0 ? 1 : room]);
  const int unit = GetCharCodeUnitSize(from);
  const int result = ConvertString(text, int(size / size_t(unit)), from, out->get(), room, to);
  if (result < 0 || size_t(result) > room) __builtin_trap();
  const int measured = ConvertString(text, int(size / size_t(unit)), from, nullptr, 0, to);
  if (result > measured) __builtin_trap();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int from = kCodes[(data[0] & 0x0F) % kCodeCount];
  const int to = kCodes[(data[0] >> 4) % kCodeCount];
  const size_t room = size_t(data[1]) | size_t(data[2]) << 8;
  // The text in a block of its own size, so ASan sees one byte too far.
  const size_t textSize = size - 3;
  std::unique_ptr<uint8_t[]> text(new uint8_t[textSize == 0 ? 1 : textSize]);
  memcpy(text.get(), data + 3, textSize);

  std::unique_ptr<uint8_t[]> out;
  Convert(text.get(), textSize, from, room, to, &out);

  std::unique_ptr<uint8_t[]> big;
  const int little = Convert(text.get(), textSize, VN_CHARCODE_SHIFT_JIS, room, VN_CHARCODE_UTF16LE, &out);
  if (Convert(text.get(), textSize, VN_CHARCODE_SHIFT_JIS, room, VN_CHARCODE_UTF16BE, &big) != little) __builtin_trap();
  for (int i = 0; i + 1 < little; i += 2) {
    if (out[i] != big[i + 1] || out[i + 1] != big[i]) __builtin_trap();
  }
  return 0;
}
