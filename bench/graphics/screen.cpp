// The screen layer's speed, headless with VN_VSYNC=off (the library's empty
// frame beside its peers is in frame.cpp):
// - a raw loop on the Direct3D 11 stand-in doing a frame's clear + copy +
//   present at 1280 x 720;
// - StartLibrary to the first present of the application, in ms;
// - a window-mode switch (graphics ended and started again), in ms.
#include <benchmark/benchmark.h>
#include <d3d11.h>
#include <dxgi1_6.h>
#include <unistd.h>
#include <win32_native.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "BenchD3D11.h"
#include "BenchMain.h"
#include "Vantle.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

int StartScreen(int windowMode) {
  SetScreenMode(kWidth, kHeight, 32, 60);
  SetClearColor(64, 64, 64, 0);
  ChangeWindowMode(windowMode);
  return StartLibrary();
}

// The same frame written directly against the stand-in: clear an
// off-screen 1280 x 720 target, copy it into the swap chain, present, pump.
void BM_RawD3D11Frame(benchmark::State& state) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11Texture2D* offscreen = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  ID3D11Texture2D* back = nullptr;
  BenchSwapChainWindow window;
  bool ok = CreateBenchDevice(&device, &context) && window.Open(device, kWidth, kHeight, WS_POPUP) &&
            window.chain->GetBuffer(0, IID_PPV_ARGS(&back)) == S_OK;
  if (ok) {
    D3D11_TEXTURE2D_DESC t{kWidth, kHeight, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                           D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ok = device->CreateTexture2D(&t, nullptr, &offscreen) == S_OK &&
         device->CreateRenderTargetView(offscreen, nullptr, &target) == S_OK;
  }
  const float grey[4] = {64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 0};
  if (!ok) {
    state.SkipWithError("the raw device could not be made");
  } else {
    for (auto _ : state) {
      context->ClearRenderTargetView(target, grey);
      context->CopyResource(back, offscreen);
      window.chain->Present(0, 0);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    state.SetItemsProcessed(state.iterations());
  }
  SafeRelease(target);
  SafeRelease(offscreen);
  SafeRelease(back);
  window.Close();
  SafeRelease(context);
  SafeRelease(device);
}
BENCHMARK(BM_RawD3D11Frame)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// From the StartLibrary call to the return of the application's first
// PresentFrame; the shutdown is not timed.
void BM_StartLibraryToFirstPresent(benchmark::State& state) {
  for (auto _ : state) {
    SetScreenMode(kWidth, kHeight, 32, 60);
    ChangeWindowMode(static_cast<int>(state.range(0)));
    const auto begin = std::chrono::steady_clock::now();
    if (StartLibrary() != 0) {
      state.SkipWithError("StartLibrary failed");
      return;
    }
    SelectDrawTarget(VN_DRAWTARGET_BACK);
    ClearDrawTarget();
    PresentFrame();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    EndLibrary();
  }
  state.SetLabel(state.range(0) ? "window mode" : "full screen");
}
BENCHMARK(BM_StartLibraryToFirstPresent)->Arg(0)->Arg(1)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

// One ChangeWindowMode after start-up: restyle, graphics end and start,
// restyle, one pump, targets selected again.
void BM_WindowModeSwitch(benchmark::State& state) {
  if (StartScreen(0) != 0) {
    state.SkipWithError("StartLibrary failed");
    return;
  }
  int windowMode = 0;
  for (auto _ : state) {
    windowMode = !windowMode;
    ChangeWindowMode(windowMode);
  }
  EndLibrary();
}
BENCHMARK(BM_WindowModeSwitch)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunInPrivateDirectory(argc, argv, "headless");
}
