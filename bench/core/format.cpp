// The library printf against glibc snprintf on the same mix of %d, %s,
// %08.3f and %x, side by side in one run. Compare the two "_Mix" rows.
#include <benchmark/benchmark.h>

#include <Vantle.h>

#include <cstdio>

#include "core/VnFormat.h"

namespace {

struct MixArguments {
  int number;
  const char* text;
  double real;
  unsigned hex;
};

const MixArguments kMix[] = {
    {42, "Model", 3.14159, 0xBEEFu},
    {-1234567, "AlphaTest.mqo", -0.0625, 0xFFFFFFFFu},
    {0, "x", 1234.5678, 0x10u},
    {2147483647, "Graph", 0.0005, 0xABCDEF01u},
};
const char kFormat[] = "n=%d name=%s value=%08.3f id=%x";

void BM_Vantle_Mix(benchmark::State& state) {
  char buffer[256];
  size_t i = 0;
  for (auto _ : state) {
    const MixArguments& a = kMix[i++ & 3];
    int units = FormatString(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, kFormat, a.number,
                             a.text, a.real, a.hex);
    benchmark::DoNotOptimize(units);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_Vantle_Mix);

void BM_Snprintf_Mix(benchmark::State& state) {
  char buffer[256];
  size_t i = 0;
  for (auto _ : state) {
    const MixArguments& a = kMix[i++ & 3];
    int units = snprintf(buffer, sizeof buffer, kFormat, a.number, a.text, a.real, a.hex);
    benchmark::DoNotOptimize(units);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_Snprintf_Mix);

// The same mix into UTF-16, the library's own string code (no peer).
void BM_Vantle_MixWide(benchmark::State& state) {
  char16_t buffer[256];
  size_t i = 0;
  for (auto _ : state) {
    const MixArguments& a = kMix[i++ & 3];
    int units = FormatStringN(VN_CHARCODE_UTF16LE, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, 256,
                              u"n=%d name=%s value=%08.3f id=%x", a.number, a.text, a.real, a.hex);
    benchmark::DoNotOptimize(units);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_Vantle_MixWide);

}  // namespace

BENCHMARK_MAIN();
