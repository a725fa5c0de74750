// The 'kern' table as GDI reads it: version 0, horizontal format-0
// subtables, pairs by character. The table comes from a font file, so every
// read is checked against its length.
#include <algorithm>
#include <cmath>

#include "font_internal.h"

namespace vn::gdi {
namespace {

uint16_t u16(const uint8_t* data, size_t at) { return static_cast<uint16_t>(data[at] << 8 | data[at + 1]); }

}  // namespace

std::vector<KERNINGPAIR> parseKerningTable(const uint8_t* table, size_t length, double scale,
                                           const std::multimap<FT_UInt, WCHAR>& chars) {
  std::vector<KERNINGPAIR> pairs;
  if (length < 4 || u16(table, 0) != 0) return pairs;  // Apple's 32-bit version is not GDI's
  const int subtables = u16(table, 2);
  size_t offset = 4;
  for (int s = 0; s < subtables && offset + 6 <= length; ++s) {
    const size_t declared = u16(table, offset + 2);
    const uint16_t coverage = u16(table, offset + 4);
    const bool horizontalFormat0 = (coverage >> 8) == 0 && (coverage & 0x1) && !(coverage & 0x4);
    // The 16-bit length wraps for big subtables: trust the pair count, bounded by the table.
    size_t end = length;
    if (horizontalFormat0 && offset + 14 <= length) {
      const size_t count = u16(table, offset + 6);
      const size_t first = offset + 14;
      const size_t n = std::min(count, (length - first) / 6);
      for (size_t i = 0; i < n; ++i) {
        const size_t at = first + i * 6;
        const FT_UInt left = u16(table, at), right = u16(table, at + 2);
        const int16_t value = static_cast<int16_t>(u16(table, at + 4));
        const int amount = static_cast<int>(std::lround(value * scale));
        if (amount == 0) continue;
        auto [lb, le] = chars.equal_range(left);
        auto [rb, re] = chars.equal_range(right);
        for (auto l = lb; l != le; ++l)
          for (auto r = rb; r != re; ++r) pairs.push_back(KERNINGPAIR{l->second, r->second, amount});
      }
      end = first + n * 6;
    } else if (declared >= 6) {
      end = offset + declared;
    }
    if (end <= offset) break;
    offset = end;
  }
  return pairs;
}

}  // namespace vn::gdi
