// The main of the benchmarks that draw beside SDL2: presents not waiting,
// the library headless and SDL2 on its offscreen driver (unless set).
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

inline int RunHeadlessBenchmarks(int argc, char** argv) {
  setenv("VN_VSYNC", "off", 1);
  setenv("VN_DISPLAY", "headless", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The main of the benchmarks that start the library: unpaced presents on
// the given display backend, run in a fresh directory of their own (Log.txt,
// the second-instance lock), removed afterwards.
inline int RunInPrivateDirectory(int argc, char** argv, const char* display) {
  char directory[] = "/tmp/vn-bench-XXXXXX";
  if (mkdtemp(directory) != nullptr && chdir(directory) == 0) setenv("XDG_RUNTIME_DIR", directory, 1);
  setenv("VN_DISPLAY", display, 1);
  setenv("VN_VSYNC", "off", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
  return 0;
}
