// Shared set-up of the screen-layer tests: the library started headless
// (each test process with its own runtime directory, so that parallel runs
// never see each other's main window), the settings of the window and
// screen layers put back between cases, and read-back of the presented
// frame, the sub back buffer and textures.
#pragma once

#include <gtest/gtest.h>
#include <vn_dxgi_native.h>
#include <win32_native.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Pixels.h"
#include "StagingCopy.h"
#include "TestSupport.h"
#include "Vantle.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsGraph.h"
#include "graphics/VnScreenSettings.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "system/VnSystem.h"
#include "window/VnWindow.h"

namespace screentest {

using ::Rgba;

struct Image {
  int width = 0, height = 0;
  std::vector<Rgba> pixels;
  Rgba At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline void SetEnv(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// Ends the library and forgets what the window and screen layers recorded,
// so that the next start reads the environment afresh.
inline void ResetScreenLayer() {
  if (Library.started) EndLibrary();
  VnWin32ShutdownDisplay();
  WindowSystem.settings = WindowSettings{};
  ScreenSettings.mode = ScreenMode{};
  ScreenSettings.queryWidth = ScreenSettings.queryHeight = 0;
  ScreenSettings.clearRed = ScreenSettings.clearGreen = ScreenSettings.clearBlue = ScreenSettings.clearAlpha = 0;
  ScreenSettings.clearColorSet = 0;
  ScreenSettings.nearestPointStretch = 0;
  ScreenSettings.requestedFitMode = ScreenSettings.effectiveFitMode = 0;
  ScreenSettings.fullScreenMode = DisplayMode{};
  ScreenSettings.letterbox = RECT{};
  ScreenSettings.use32BitFallback = 0;
  ScreenSettings.softwareOnly = 0;
  ScreenSettings.useDisplay = -1;
  ReleaseDisplayList();
  Graphics.waitForVBlank = 1;
}

inline bool PumpFor(int milliseconds, const std::function<bool()>& done = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    if (PumpMessages() != 0) return false;
    if (done && done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done && done();
}

// The frame the main window presented last, as the display shows it.
inline Image ReadPresentedFrame() {
  Image image;
  D3D11OutputWindow& output = D3D11Outputs.records[D3D11Outputs.current];
  unsigned char* rgba = nullptr;
  if (!output.inUse || VnDxgiReadLastPresent(output.swapChain, &image.width, &image.height, &rgba) != 0) return Image{};
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = Rgba{rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]};
  free(rgba);
  return image;
}

// Any RGBA8 texture of the device, top row first.
inline Image ReadTexture(ID3D11Texture2D* texture) {
  Image image;
  D3D11_TEXTURE2D_DESC staging = StagingDescOf(texture);
  staging.SampleDesc = {1, 0};
  ID3D11Texture2D* copy = nullptr;
  if (FAILED(D3D11.device->CreateTexture2D(&staging, nullptr, &copy))) return image;
  D3D11.context->CopyResource(copy, texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (SUCCEEDED(D3D11.context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped))) {
    image.width = static_cast<int>(staging.Width);
    image.height = static_cast<int>(staging.Height);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
      const unsigned char* row = static_cast<const unsigned char*>(mapped.pData) + static_cast<size_t>(mapped.RowPitch) * y;
      for (int x = 0; x < image.width; ++x)
        image.pixels[static_cast<size_t>(y) * image.width + x] = Rgba{row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
    }
    D3D11.context->Unmap(copy, 0);
  }
  copy->Release();
  return image;
}

inline Image ReadGraph(int handle) {
  const GraphRecord* graph = GetGraphRecord(handle);
  if (graph == nullptr) return Image{};
  return ReadTexture(graph->texture->texture);
}

// Fills a texture with pixel(x, y) (opaque unless the function says otherwise).
inline void FillTexture(ID3D11Texture2D* texture, const std::function<Rgba(int, int)>& pixel) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  std::vector<unsigned char> bytes(static_cast<size_t>(desc.Width) * desc.Height * 4);
  for (UINT y = 0; y < desc.Height; ++y) {
    for (UINT x = 0; x < desc.Width; ++x) {
      const Rgba c = pixel(static_cast<int>(x), static_cast<int>(y));
      unsigned char* p = &bytes[(static_cast<size_t>(y) * desc.Width + x) * 4];
      p[0] = static_cast<unsigned char>(c.r);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.b);
      p[3] = static_cast<unsigned char>(c.a);
    }
  }
  D3D11.context->UpdateSubresource(texture, 0, nullptr, bytes.data(), desc.Width * 4, 0);
}

// The screen being composed: the sub back buffer all screen drawing goes to.
inline ID3D11Texture2D* ScreenTexture() {
  CreateSubBackBuffer();
  return D3D11SubBackBuffer.texture;
}

// Pixels of an image differing from what pixel(x, y) says, as a message
// naming the first few; empty when none differ.
inline std::string Mismatches(const Image& image, const std::function<Rgba(int, int)>& expected, bool withAlpha) {
  std::string text;
  int count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      Rgba got = image.At(x, y), want = expected(x, y);
      if (!withAlpha) got.a = want.a = 0;
      if (got == want) continue;
      if (++count <= 5) {
        text += "(" + std::to_string(x) + ", " + std::to_string(y) + ") is (" + std::to_string(got.r) + ", " +
                std::to_string(got.g) + ", " + std::to_string(got.b) + ", " + std::to_string(got.a) + "), expected (" +
                std::to_string(want.r) + ", " + std::to_string(want.g) + ", " + std::to_string(want.b) + ", " +
                std::to_string(want.a) + "); ";
      }
    }
  }
  if (count > 0) text += std::to_string(count) + " pixels differ";
  return text;
}

// Each case runs headless on the given desktop with the layers' settings at
// their defaults and ends with the library shut down.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnv("VN_DISPLAY", "headless");
    SetEnv("VN_HEADLESS_SCRIPT", nullptr);
    SetEnv("VN_HEADLESS_DESKTOP", nullptr);
    ResetScreenLayer();
  }
  void TearDown() override {
    ResetScreenLayer();
    SetEnv("VN_HEADLESS_DESKTOP", nullptr);
  }
  void UseDesktop(const char* desktop) {
    ResetScreenLayer();
    SetEnv("VN_HEADLESS_DESKTOP", desktop);
  }
  // The library started with a width x height x 32 screen, in window mode
  // (1) or full screen (0).
  int Start(int width, int height, int windowMode) {
    SetScreenMode(width, height, 32, 60);
    if (windowMode) ChangeWindowMode(1);
    return StartLibrary();
  }
};

}  // namespace screentest
