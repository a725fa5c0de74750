// The main of the benchmarks that draw beside SDL2: presents not waiting,
// the library headless and SDL2 on its offscreen driver (unless set).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

inline int RunHeadlessBenchmarks(int argc, char** argv) {
  setenv("VN_VSYNC", "off", 1);
  setenv("VN_DISPLAY", "headless", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
