// Code pages: Shift-JIS and the other DBCS pages, 1252 with Windows'
// undefined bytes, UTF-8 with surrogates, and the Win32 size and error rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::u16string toWide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  int n = MultiByteToWideChar(codePage, flags, bytes.data(), (int)bytes.size(), reinterpret_cast<LPWSTR>(out.data()),
                              (int)out.size());
  out.resize(n);
  return out;
}

std::string toBytes(UINT codePage, const std::u16string& text) {
  std::string out(text.size() * 4 + 2, '\0');
  int n = WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWSTR>(text.data()), (int)text.size(), out.data(),
                              (int)out.size(), nullptr, nullptr);
  out.resize(n);
  return out;
}

struct Case {
  UINT codePage;
  std::string bytes;
  std::u16string text;
};

TEST(CodePages, RoundTrips) {
  const Case cases[] = {
      {932, "\x82\xA0", u"\u3042"},                   // あ
      {932, "abc\x93\xFA\x96\x7B", u"abc\u65E5\u672C"},  // 日本
      {932, "\xB1", u"\uFF71"},                       // half-width ｱ
      {932, "\x81\x5C", u"\u2015"},                    // Windows' choice for the dash
      {932, "\x87\x40", u"\u2460"},                    // NEC special: ①
      {936, "\xC4\xE3\xBA\xC3", u"\u4F60\u597D"},      // 你好
      {949, "\xC7\xD1", u"\uD55C"},                    // 한
      {950, "\xA4\xA4", u"\u4E2D"},                    // 中
      {1252, "\x80\xE9\x9F", u"\u20AC\u00E9\u0178"},
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // undefined, as Windows maps them
      {CP_UTF8, "\xE3\x81\x82", u"\u3042"},
      {CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},    // a surrogate pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toWide(c.codePage, c.bytes), c.text) << c.codePage << " " << c.bytes;
    EXPECT_EQ(toBytes(c.codePage, c.text), c.bytes) << c.codePage << " " << c.bytes;
  }
}

TEST(CodePages, SizesAndTerminators) {
  // -1: NUL-terminated, the terminator is counted; size 0 measures.
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x82\xA0z", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x82\xA0z", 3, nullptr, 0), 2);
  WCHAR out[8];
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x82\xA0z", -1, out, 8), 3);
  EXPECT_EQ(out[0], 0x3042);
  EXPECT_EQ(out[2], 0);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x82\xA0z", -1, out, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u3042z", -1, nullptr, 0, nullptr, nullptr), 4);
  char bytes[8];
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u3042z", -1, bytes, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\U0001F600", -1, nullptr, 0, nullptr, nullptr), 5);

  EXPECT_EQ(MultiByteToWideChar(932, 0, "x", 0, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "x", 1, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePages, InvalidInput) {
  const struct {
    UINT codePage;
    std::string bytes;
    std::u16string lenient;  // without MB_ERR_INVALID_CHARS
  } cases[] = {
      {932, "a\x82", u"a\u30FB"},                  // lone lead byte at the end
      {932, "\x82\x20", u"\u30FB "},                // lead byte, then no trail byte
      {CP_UTF8, "a\xE3\x81", u"a\uFFFD"},          // incomplete: one U+FFFD
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {CP_UTF8, "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toWide(c.codePage, c.bytes), c.lenient) << c.codePage;
    WCHAR out[8];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, c.bytes.data(), (int)c.bytes.size(), out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }
  // A lone surrogate becomes U+FFFD in UTF-8, or fails when asked to.
  EXPECT_EQ(toBytes(CP_UTF8, u"a\xD800z"), "a\xEF\xBF\xBDz");
  char bytes[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xDC00", 1, bytes, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // A character the page lacks becomes the default character.
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a\u3042", 2, bytes, 8, nullptr, &used), 2);
  EXPECT_EQ(std::string(bytes, 2), "a?");
  EXPECT_TRUE(used);
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u00E9", 1, bytes, 8, "*", &used), 1);
  EXPECT_EQ(bytes[0], '*');
}

TEST(CodePages, EveryByteSequenceConverts) {
  // As the library does when it builds its tables: each lead and trail byte.
  int converted = 0;
  for (int lead = 0; lead < 256; ++lead)
    for (int trail = 0; trail < 256; ++trail) {
      const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      WCHAR out[2];
      if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, in, 2, out, 2) == 1) ++converted;
    }
  EXPECT_GT(converted, 7000);  // the double-byte characters of code page 932
  EXPECT_LT(converted, 12000);
}

TEST(CodePages, OemAndAnsiCodePagesFollowTheSetting) {
  const char* saved = std::getenv("VN_OEMCP");
  std::string keep = saved ? saved : "";
  unsetenv("VN_OEMCP");
  EXPECT_EQ(GetOEMCP(), 932u);
  EXPECT_EQ(GetACP(), 932u);
  setenv("VN_OEMCP", "1252", 1);
  EXPECT_EQ(GetOEMCP(), 1252u);
  WCHAR out[2];
  EXPECT_EQ(MultiByteToWideChar(CP_OEMCP, 0, "\x80", 1, out, 2), 1);
  EXPECT_EQ(out[0], 0x20AC);
  if (saved) setenv("VN_OEMCP", keep.c_str(), 1);
  else unsetenv("VN_OEMCP");
}

}  // namespace
