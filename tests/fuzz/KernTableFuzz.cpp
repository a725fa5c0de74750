// The GDI stand-in's 'kern' table reader on arbitrary bytes: it lists pairs
// of known characters only, never more than the table holds, and reads
// nothing outside the table (the sanitizers see to that).
#include <cstdint>
#include <map>
#include <vector>

#include "font_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the table's bytes, so that any read past them is caught.
  std::vector<uint8_t> table(data, data + size);
  std::multimap<FT_UInt, WCHAR> chars;
  for (FT_UInt glyph = 0; glyph < 64; ++glyph) chars.emplace(glyph, static_cast<WCHAR>(u'A' + glyph));
  chars.emplace(3, u'あ');  // a glyph with two characters
  const std::vector<KERNINGPAIR> pairs = vn::gdi::parseKerningTable(table.data(), table.size(), 0.5, chars);
  if (pairs.size() > 2 * size) __builtin_trap();
  for (const KERNINGPAIR& p : pairs)
    if (p.iKernAmount == 0 || ((p.wFirst < u'A' || p.wFirst >= u'A' + 64) && p.wFirst != u'あ')) __builtin_trap();
  return 0;
}
