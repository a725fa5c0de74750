// Malformed text never makes a routine read past its terminator (or past a
// given source length): each text here ends on the last readable byte of a
// page whose next page is unmapped, so one byte too far is a crash.
// A character cut short by the terminator is dropped; the string ends there.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/VnChar.h"

namespace {

class GuardedText {
 public:
  explicit GuardedText(const std::string& bytes) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
    text_ = base_ + page_ - bytes.size();
    memcpy(text_, bytes.data(), bytes.size());
  }
  ~GuardedText() { munmap(base_, 2 * page_); }
  char* get() const { return text_; }

 private:
  size_t page_;
  char* base_;
  char* text_;
};

struct Fragment {
  const char* name;
  int code;
  std::string text;    // "a" and a cut-short character, then the terminator
  int fragmentOffset;  // where the cut-short character starts
  int fragmentBytes;   // its bytes before the terminator
};

const Fragment kFragments[] = {
    {"shift-jis lead byte", 932, std::string("a\x82\0", 3), 1, 1},
    {"gb2312 lead byte", 936, std::string("a\xB0\0", 3), 1, 1},
    {"uhc lead byte", 949, std::string("a\xB0\0", 3), 1, 1},
    {"big5 lead byte", 950, std::string("a\xA4\0", 3), 1, 1},
    {"utf-16le high surrogate", 1200, std::string("a\0\x3D\xD8\0\0", 6), 2, 2},
    {"utf-16be high surrogate", 1201, std::string("\0a\xD8\x3D\0\0", 6), 2, 2},
    {"utf-8 two-byte lead", 65001, std::string("a\xC3\0", 3), 1, 1},
    {"utf-8 three bytes cut after two", 65001, std::string("a\xE3\x81\0", 4), 1, 2},
    {"utf-8 four-byte lead", 65001, std::string("a\xF0\0", 3), 1, 1},
    {"utf-8 six bytes cut after five", 65001, std::string("a\xFD\xBF\xBF\xBF\xBF\0", 7), 1, 5},
};

std::string TerminatedA(int code) {
  char buffer[16];
  int n = EncodeChar('a', code, buffer);
  n += EncodeChar(0, code, buffer + n);
  return std::string(buffer, n);
}

TEST(CharMalformedTest, SingleCharacterOperationsStopAtTheTerminator) {
  for (const Fragment& f : kFragments) {
    SCOPED_TRACE(f.name);
    GuardedText text(f.text);
    const char* fragment = text.get() + f.fragmentOffset;
    int length = -1;
    EXPECT_EQ(DecodeChar(fragment, f.code, &length), 0u);
    EXPECT_EQ(length, f.fragmentBytes);  // stepping by it lands on the terminator
    EXPECT_EQ(GetCharByteLength(fragment, f.code), f.fragmentBytes);
  }
}

TEST(CharMalformedTest, ConversionsDropTheCutShortCharacter) {
  const int targets[] = {932, 936, 1200, 1201, 1252, 32764, 32765, 32766, 32767, 65001};
  for (const Fragment& f : kFragments) {
    GuardedText text(f.text);
    for (int to : targets) {
      SCOPED_TRACE(testing::Message() << f.name << " -> " << to);
      char out[64];
      int n = ConvertString(text.get(), -1, f.code, out, sizeof(out), to);
      EXPECT_EQ(std::string(out, n > 0 ? n : 0), TerminatedA(to));
      EXPECT_EQ(ConvertString(text.get(), -1, f.code, nullptr, 0, to), n);
    }
  }
}

TEST(CharMalformedTest, StringWalkersDropTheCutShortCharacter) {
  for (const Fragment& f : kFragments) {
    SCOPED_TRACE(f.name);
    GuardedText text(f.text);
    const int unit = GetCharCodeUnitSize(f.code);
    uint32_t points[4] = {9, 9, 9, 9};
    EXPECT_EQ(DecodeToCodePoints(text.get(), f.code, points), 8);
    EXPECT_EQ(points[0], uint32_t('a'));
    EXPECT_EQ(points[1], 0u);
    EXPECT_EQ(CountChars(text.get(), f.code), 1);
    EXPECT_EQ(SkipChars(text.get(), f.code, 1), text.get() + unit);
    EXPECT_EQ(SkipChars(text.get(), f.code, 2), nullptr);
    EXPECT_EQ(CodeStrLen(f.code, text.get()), int(f.text.size()) / unit - 1);
    EXPECT_EQ(CodeStrChr(f.code, text.get(), 0x10000), nullptr);
    EXPECT_EQ(CodeStrRChr(f.code, text.get(), 'a'), text.get());
    EXPECT_EQ(CodeStrStr(f.code, text.get(), TerminatedA(f.code).data() + unit), text.get());  // empty needle
    EXPECT_EQ(CodeStrICmp(f.code, text.get(), TerminatedA(f.code).data()), 0);
    EXPECT_EQ(CodeStringToInt(f.code, text.get()), 0);
    EXPECT_EQ(CodeStringToReal(f.code, text.get()), 0.0);
    EXPECT_EQ(CodeStrUpper(f.code, text.get()), 0);
    EXPECT_EQ(CountChars(text.get(), f.code), 1);
  }
}

TEST(CharMalformedTest, CopiesNeverCrossTheTerminator) {
  for (const Fragment& f : kFragments) {
    SCOPED_TRACE(f.name);
    GuardedText text(f.text);
    std::vector<char> dest(64, '\x55');
    EXPECT_EQ(CodeStrCopyBounded(f.code, dest.data(), dest.size(), text.get()), 0);
    EXPECT_EQ(std::string(dest.data(), f.text.size()), f.text);  // a copy keeps what it was given
    std::vector<char> cat(64, '\0');
    EXPECT_EQ(CodeStrCatBounded(f.code, cat.data(), cat.size(), text.get()), 0);
    EXPECT_EQ(CodeStrCmp(f.code, cat.data(), text.get()), 0);
  }
}

TEST(CharMalformedTest, SourceLengthIsABoundToo) {
  // No terminator at all: the text ends with the page.
  struct Case { const char* name; int code; std::string text; int units; };
  const Case cases[] = {
      {"shift-jis lead byte last", 932, "a\x82", 2},
      {"utf-8 sequence cut by the page", 65001, "a\xE3\x81", 3},
      {"utf-16 high surrogate last", 1200, std::string("a\0\x3D\xD8", 4), 2},
  };
  const int targets[] = {1200, 65001, 932, 1252, 32765};
  for (const Case& c : cases) {
    GuardedText text(c.text);
    for (int to : targets) {
      SCOPED_TRACE(testing::Message() << c.name << " -> " << to);
      char out[64];
      int n = ConvertString(text.get(), c.units, c.code, out, sizeof(out), to);
      EXPECT_EQ(std::string(out, n > 0 ? n : 0), TerminatedA(to));
    }
    char out[64];
    int n = ConvertString(text.get(), c.units, c.code, out, sizeof(out), c.code);
    EXPECT_EQ(std::string(out, n > 0 ? n : 0), TerminatedA(c.code)) << c.name << " same code";
  }
}

// The Shift-JIS converter reads one-byte runs 16 bytes at a time: a text
// that ends with the page, by its length or by a terminator, is read up to
// its end and no further, whatever the block sees there.
TEST(CharMalformedTest, ShiftJisBlocksStopAtTheEndOfTheText) {
  const std::string tails[] = {"", "\x82\xA0", "\xB1\xB2", "\x82"};
  for (size_t run = 12; run <= 40; ++run) {
    for (const std::string& tail : tails) {
      SCOPED_TRACE(testing::Message() << run << " " << tail.size());
      const std::string body = std::string(run, 'q') + tail;
      std::vector<char> expected(2 * body.size() + 2);
      const std::string copy = body + std::string(1, '\0');
      const int n = ConvertString(copy.data(), -1, 932, expected.data(), expected.size(), 1200);
      for (bool terminated : {false, true}) {
        GuardedText text(terminated ? copy : body);
        const int units = terminated ? -1 : int(body.size());
        std::vector<char> out(expected.size());
        EXPECT_EQ(ConvertString(text.get(), units, 932, out.data(), out.size(), 1200), n);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(ConvertString(text.get(), units, 932, nullptr, 0, 1200), n);
        EXPECT_EQ(ConvertString(text.get(), units, 932, out.data(), 9, 1200), 8);
      }
    }
  }
}

TEST(CharMalformedTest, AppendingToAFullBufferLooksNoFurther) {
  GuardedText full(std::string(8, 'x'));  // no terminator inside the capacity
  EXPECT_EQ(CodeStrCatBounded(65001, full.get(), 8, "abc"), 0);
  EXPECT_EQ(std::string(full.get(), 8), std::string(8, 'x'));
}

TEST(CharMalformedTest, InvalidUtf8BytesAreDroppedNotEnding) {
  const std::string text("a\x80" "b\xFE" "c\xC0\x80" "d", 8);  // stray continuation, 0xFE, overlong zero
  uint32_t points[8];
  EXPECT_EQ(DecodeToCodePoints(text.c_str(), 65001, points), 20);
  EXPECT_EQ(std::vector<uint32_t>(points, points + 5), (std::vector<uint32_t>{'a', 'b', 'c', 'd', 0}));
  char out[16];
  int n = ConvertString(text.c_str(), -1, 65001, out, sizeof(out), 32765);
  EXPECT_EQ(std::string(out, n), std::string("abcd\0", 5));
}

}  // namespace
