// Text helpers of the kernel stand-in: UTF-8 / UTF-16 for file names and
// debugger output, case folding and wildcard matching for file names.
#include "kernel_internal.h"

#include <locale.h>
#include <wctype.h>

namespace vn::win32 {

// Counts UTF-16 units without the terminator, so a surrogate pair counts as two. The text must not
// be null.
size_t wideLength(LPCWSTR text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Decodes the code point at pos, which must be below s.size(), and moves pos past it. Malformed
// input gives U+FFFD and moves one byte only, so the callers' loops go on and decoding resumes at
// the next byte.
char32_t decodeUtf8(std::string_view s, size_t& pos) {
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) { ++pos; return b0; }
  int extra;
  char32_t cp, min;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) { extra = 1; cp = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { extra = 2; cp = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { extra = 3; cp = b0 & 0x07; min = 0x10000; }
  else { ++pos; return 0xFFFD; }
  if (pos + extra >= s.size()) { ++pos; return 0xFFFD; }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
    // Each continuation byte adds six bits: E3 81 82 goes 0x3, 0xC1, 0x3042.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 is below min), values past U+10FFFF and encoded surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return 0xFFFD; }
  pos += extra + 1;
  return cp;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so it does not survive a round trip.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = decodeUtf8(text, pos);
    if (c >= 0x10000) {
      // Leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, split into D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Windows compares file names by upper-casing each UTF-16 unit with its
// simple case table; the C.UTF-8 locale's towupper is that table's equal.
char32_t upperCase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // Created once on first use and kept for the life of the process.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
  // Without the locale only Latin-1 letters are folded. 0xF7 is the division sign, not a letter.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  return c;
}

bool namesEqualIgnoringCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (upperCase(decodeUtf8(a, i)) != upperCase(decodeUtf8(b, j))) return false;
  }
  // Both names must end together, otherwise one is merely a prefix of the other.
  return i == a.size() && j == b.size();
}

namespace {

bool matchFrom(const std::u32string& p, size_t pi, const std::u32string& n, size_t ni) {
  while (pi < p.size()) {
    if (p[pi] == U'*') {
      while (pi < p.size() && p[pi] == U'*') ++pi;
      if (pi == p.size()) return true;
      // Tries each length the star could cover: for "A*C" against "ABC", k = 1 fails on B and k =
      // 2 matches.
      for (size_t k = ni; k <= n.size(); ++k)
        if (matchFrom(p, pi, n, k)) return true;
      return false;
    }
    if (ni == n.size()) return false;
    if (p[pi] != U'?' && p[pi] != n[ni]) return false;
    ++pi;
    ++ni;
  }
  return ni == n.size();
}

// Whole code points, so that '?' stands for one character however many bytes it takes.
std::u32string upperCodePoints(std::string_view s) {
  std::u32string out;
  size_t pos = 0;
  while (pos < s.size()) out += upperCase(decodeUtf8(s, pos));
  return out;
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  // DOS rules kept by Windows: "*.*" is every name, a trailing "." asks for
  // names without an extension.
  if (pattern == "*.*" || pattern == "*") return true;
  std::u32string p = upperCodePoints(pattern);
  std::u32string n = upperCodePoints(name);
  // "*." becomes "*" and then refuses "a.txt" but accepts "README". The size test keeps the
  // pattern "." itself intact.
  if (p.size() > 1 && p.back() == U'.' ) {
    p.pop_back();
    if (n.find(U'.') != std::u32string::npos && n != U"." && n != U"..") return false;
  }
  return matchFrom(p, 0, n, 0);
}

}  // namespace vn::win32
