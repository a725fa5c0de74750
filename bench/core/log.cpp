// A log line appended the way the log does it: open, append, close per call.
#include <benchmark/benchmark.h>

#include "core/VnLog.h"

namespace {

void BM_LogLine(benchmark::State& state) {
  LogClose();
  for (auto _ : state) {
    LogText(u"ログの一行 : a line of the log\n");
  }
  state.SetItemsProcessed(state.iterations());
  LogClose();
}
BENCHMARK(BM_LogLine)->UseRealTime();

void BM_LogFormatLine(benchmark::State& state) {
  LogClose();
  int i = 0;
  for (auto _ : state) {
    LogFormat(u"フレーム %d : %s", i++, u"描画");
  }
  state.SetItemsProcessed(state.iterations());
  LogClose();
}
BENCHMARK(BM_LogFormatLine)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
