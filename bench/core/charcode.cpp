// ConvertString against iconv on the same 1 MiB of mixed Japanese and ASCII
// text: UTF-8 -> UTF-16LE, Shift-JIS -> UTF-16LE, and back from UTF-16LE to
// Shift-JIS (file and font names go that way).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/VnChar.h"

namespace {

// This limits the UTF-8 text only. The Shift-JIS and UTF-16 texts are converted from it and have
// sizes of their own, so rates compare within one conversion, not across conversions.
constexpr size_t kTextBytes = 1 << 20;

// A log-like paragraph: kana, kanji, full-width forms, ASCII words and digits.
const char kParagraph[] =
    "2024-05-01 12:34:56 ライブラリの初期化を開始します。 Vantle Ver0.1.0\n"
    "画面モード 1280x720 32bit 60Hz を設定しました。ウィンドウモード: ON\n"
    "モデル \"AlphaTest.mqo\" の読み込み.... 成功 (頂点数 12345, 面数 6789)\n"
    "テクスチャ texture/body_diffuse.png を展開しています。アルファテストを有効にする\n"
    "ＦＰＳ：６０．０　メモリ使用量 123456 KB ひらがな カタカナ 漢字 ｶﾀｶﾅ mixed text\n";

// Converts the whole string in one call; an encoding pair that iconv_open rejects gives an empty
// string.
std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Four bytes per input byte leaves ample room: an ASCII byte grows to two in UTF-16.
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // iconv lowers dstLeft by what it writes, so the difference is the converted length.
  out.resize(out.size() - dstLeft);
  return out;
}

// Whole paragraphs up to 1 MiB of UTF-8; the Shift-JIS form has the same characters.
const std::string& Utf8Text() {
  // Built on the first call and kept, so the returned reference stays valid and later rows reuse
  // the same text.
  static const std::string text = [] {
    std::string t;
    while (t.size() + sizeof(kParagraph) - 1 <= kTextBytes) t += kParagraph;
    return t;
  }();
  return text;
}

const std::string& ShiftJisText() {
  static const std::string text = Iconv("CP932", "UTF-8", Utf8Text());
  return text;
}

const std::string& Utf16Text() {
  // Naming the byte order keeps iconv from putting a byte order mark in front.
  static const std::string text = Iconv("UTF-16LE", "UTF-8", Utf8Text());
  return text;
}

void VantleConvert(benchmark::State& state, const std::string& text, int code, int toCode = VN_CHARCODE_UTF16LE) {
  // ASCII is the widest case: n source bytes become 2n in UTF-16, and the extra bytes hold the
  // terminator.
  std::vector<char> dest(text.size() * 2 + 4);
  // The source stays terminated in its own code (two zero bytes cover UTF-16).
  const std::string source = text + std::string(2, '\0');
  ConvertString(source.data(), -1, code, dest.data(), dest.size(), toCode);  // builds the tables
  int bytes = 0;
  for (auto _ : state) {
    bytes = ConvertString(source.data(), -1, code, dest.data(), dest.size(), toCode);
    // Together with ClobberMemory this makes the compiler treat the output as read, so the
    // conversion's writes are kept.
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["out_bytes"] = bytes;
}

// Takes the source encoding before the target, the reverse of iconv_open. The descriptor is opened
// once, outside the timed loop.
void IconvConvert(benchmark::State& state, const std::string& text, const char* from, const char* to = "UTF-16LE") {
  std::vector<char> dest(text.size() * 2 + 2);
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  size_t produced = 0;
  for (auto _ : state) {
    // Null buffers return the descriptor to its initial state, so no pass inherits anything from
    // the one before.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances both pointers and lowers both counts, so all four are set afresh for each
    // pass.
    char* src = const_cast<char*>(text.data());
    size_t srcLeft = text.size();
    char* dst = dest.data();
    size_t dstLeft = dest.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    produced = dest.size() - dstLeft;
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  // With a terminator, as ConvertString counts.
  state.counters["out_bytes"] = double(produced + (strcmp(to, "UTF-16LE") == 0 ? 2 : 1));
}

void BM_Utf8ToUtf16_Vantle(benchmark::State& state) { VantleConvert(state, Utf8Text(), VN_CHARCODE_UTF8); }
void BM_Utf8ToUtf16_Iconv(benchmark::State& state) { IconvConvert(state, Utf8Text(), "UTF-8"); }
void BM_ShiftJisToUtf16_Vantle(benchmark::State& state) {
  VantleConvert(state, ShiftJisText(), VN_CHARCODE_SHIFT_JIS);
}
void BM_ShiftJisToUtf16_Iconv(benchmark::State& state) { IconvConvert(state, ShiftJisText(), "CP932"); }
void BM_Utf16ToShiftJis_Vantle(benchmark::State& state) {
  VantleConvert(state, Utf16Text(), VN_CHARCODE_UTF16LE, VN_CHARCODE_SHIFT_JIS);
}
void BM_Utf16ToShiftJis_Iconv(benchmark::State& state) { IconvConvert(state, Utf16Text(), "UTF-16LE", "CP932"); }

// Each Vantle row is followed by its iconv peer; equal out_bytes in a pair means both produced the
// same length.
BENCHMARK(BM_Utf8ToUtf16_Vantle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf8ToUtf16_Iconv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShiftJisToUtf16_Vantle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShiftJisToUtf16_Iconv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf16ToShiftJis_Vantle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf16ToShiftJis_Iconv)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
