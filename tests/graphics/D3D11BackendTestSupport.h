// Shared helpers of the Direct3D 11 backend tests: a headless main window
// handed to the window layer, the backend started on it, read-back of
// textures and presented frames, the log lines written since a mark, and a
// quad drawn through the state cache with the copy pass's shaders.
#pragma once

#include <gtest/gtest.h>
#include <vn_dxgi_native.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Pixels.h"
#include "StagingCopy.h"
#include "TestSupport.h"
#include "Vantle.h"
#include "core/VnLog.h"
#include "graphics/VnScreenSettings.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "base/VnWinAPI.h"
#include "window/VnWindow.h"

namespace d3d11test {

// The log written since a mark, without time stamps and leading tabs. A
// closed log starts a new file when it opens, so the mark opens it first;
// a line still open at the mark belongs to what follows.
inline size_t LogMark() {
  if (!LogIsOpen()) LogText(u"");
  const std::vector<unsigned char> bytes = ReadFileBytes("Log.txt");
  const size_t lines = ReadLogLines().size();
  const bool open = bytes.size() < 2 || bytes[bytes.size() - 2] != '\r' || bytes.back() != '\n';
  return open && lines > 0 ? lines - 1 : lines;
}
inline std::vector<std::string> LogSince(size_t mark, bool keepTabs = false) {
  std::vector<std::string> lines = ReadLogLines();
  std::vector<std::string> out;
  for (size_t i = mark; i < lines.size(); ++i) out.push_back(StripLogStamp(lines[i], keepTabs));
  return out;
}
inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}
inline bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

inline LRESULT CALLBACK TestWindowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  return WinAPI.DefWindowProcW(hwnd, message, w, l);
}

inline void PumpTestMessages() {
  MSG msg;
  while (WinAPI.PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) WinAPI.DispatchMessageW(&msg);
}

// A headless window of the window-mode style whose client area is
// width x height, made the window layer's main window.
inline HWND OpenMainWindow(int width, int height, int windowMode = 1) {
  setenv("VN_DISPLAY", "headless", 1);  // the cases are written for the default headless desktop
  EnsureSystemApi();
  // Registered every time: a display shut down by another suite forgets its classes.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = TestWindowProc;
  wc.lpszClassName = u"VnD3D11BackendTest";
  WinAPI.RegisterClassExW(&wc);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE;
  RECT outer{0, 0, width, height};
  WinAPI.AdjustWindowRectEx(&outer, style, FALSE, WS_EX_WINDOWEDGE);
  HWND hwnd = WinAPI.CreateWindowExW(WS_EX_WINDOWEDGE, u"VnD3D11BackendTest", u"backend", style, 100, 100,
                                     outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, nullptr,
                                     nullptr);
  WindowSystem.mainWindow = hwnd;
  WindowSystem.windowDestroyed = 0;
  WindowSystem.settings.windowMode = windowMode;
  WinAPI.GetWindowRect(hwnd, &WindowSystem.windowRect);
  RefreshClientScreenRect();
  PumpTestMessages();
  return hwnd;
}

inline void CloseMainWindow() {
  if (WindowSystem.mainWindow) WinAPI.DestroyWindow(WindowSystem.mainWindow);
  WindowSystem.mainWindow = nullptr;
  PumpTestMessages();
}

// The backend started on a fresh main window with a screen of kWidth x
// kHeight; ended again after each test.
class Backend : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64, kHeight = 48;

  void SetUp() override { ASSERT_EQ(Start(kWidth, kHeight), 0); }
  void TearDown() override { Stop(); }

  int Start(int width, int height, int windowMode = 1) {
    SetScreenMode(width, height, 32, 60);
    OpenMainWindow(width, height, windowMode);
    // The backend's parts (shaders above all, which the copy pass needs)
    // come from the table StartGraphics would have filled.
    if (GraphicsDispatch.backend != VN_GRAPHICS_BACKEND_D3D11) Graphics_D3D11_FillDispatch(&GraphicsDispatch);
    const int result = Graphics_D3D11_StartBackend();
    started_ = result == 0;
    return result;
  }
  void Stop() {
    D3D11Release(quad_);
    if (started_) Graphics_D3D11_EndBackend();
    started_ = false;
    CloseMainWindow();
  }

  D3D11OutputWindow& MainOutput() { return D3D11Outputs.records[0]; }

  // A texture of w x h filled with `color` (R8G8B8A8), with its views.
  struct Target {
    ID3D11Texture2D* texture = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
  };
  Target MakeTarget(int w, int h) {
    Target t;
    D3D11_TEXTURE2D_DESC d{UINT(w), UINT(h), 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                           D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    EXPECT_EQ(D3D11Device_CreateTexture2D(&d, nullptr, &t.texture), S_OK);
    EXPECT_EQ(D3D11Device_CreateRenderTargetView(t.texture, nullptr, &t.target), S_OK);
    EXPECT_EQ(D3D11Device_CreateShaderResourceView(t.texture, nullptr, &t.view), S_OK);
    return t;
  }
  // Pixels given row by row, top row first.
  Target MakeSource(int w, int h, const std::vector<Rgba>& pixels) {
    Target t;
    D3D11_TEXTURE2D_DESC d{UINT(w), UINT(h), 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                           D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{pixels.data(), UINT(w * 4), 0};
    EXPECT_EQ(D3D11Device_CreateTexture2D(&d, &data, &t.texture), S_OK);
    EXPECT_EQ(D3D11Device_CreateShaderResourceView(t.texture, nullptr, &t.view), S_OK);
    return t;
  }
  void Release(Target& t) {
    D3D11Release(t.view);
    D3D11Release(t.target);
    D3D11Release(t.texture);
  }
  void Fill(ID3D11RenderTargetView* target, Rgba c) {
    const float color[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    D3D11.context->ClearRenderTargetView(target, color);
  }

  // Mip 0 of a 2D texture through a staging copy, rows top first.
  std::vector<Rgba> Read(ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC d = StagingDescOf(texture);
    d.SampleDesc = {1, 0};
    ID3D11Texture2D* staging = nullptr;
    EXPECT_EQ(D3D11.device->CreateTexture2D(&d, nullptr, &staging), S_OK);
    if (!staging) return {};
    D3D11.context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(D3D11.context->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
    std::vector<Rgba> pixels(size_t(d.Width) * d.Height);
    for (UINT y = 0; y < d.Height && m.pData; ++y)
      std::memcpy(&pixels[size_t(y) * d.Width], static_cast<const uint8_t*>(m.pData) + size_t(y) * m.RowPitch,
                  size_t(d.Width) * 4);
    D3D11.context->Unmap(staging, 0);
    staging->Release();
    return pixels;
  }
  // The frame the main window presented last, opaque, rows top first.
  std::vector<Rgba> Presented(int* width, int* height) {
    unsigned char* rgba = nullptr;
    if (VnDxgiReadLastPresent(MainOutput().swapChain, width, height, &rgba) != 0) return {};
    std::vector<Rgba> pixels(size_t(*width) * *height);
    std::memcpy(pixels.data(), rgba, pixels.size() * 4);
    std::free(rgba);
    return pixels;
  }

  // One quad over the whole of `target` through the cache's current state:
  // the copy pass's shaders sample `source` (its pixel is the output colour).
  void DrawQuad(ID3D11RenderTargetView* target, int w, int h, ID3D11ShaderResourceView* source) {
    struct Vertex {
      float x, y, u0, v0, u1, v1;
    };
    const Vertex v[4] = {{-1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0}, {-1, -1, 0, 1, 0, 0}, {1, -1, 1, 1, 0, 0}};
    D3D11_BUFFER_DESC bd{sizeof v, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA init{v, 0, 0};
    if (!quad_) {
      ASSERT_EQ(D3D11Device_CreateBuffer(&bd, &init, &quad_), S_OK);
    }
    BindRenderTargets(1, &target, nullptr);
    BindViewport({0, 0, float(w), float(h), 0, 1});
    BindPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    BindInputLayout(D3D11CopyPass.inputLayout);
    BindVertexShader(D3D11CopyPass.vertexShader);
    BindPixelShader(D3D11CopyPass.pixelShader);
    BindVertexBuffer(quad_, sizeof(Vertex), 0);
    BindPixelShaderResource(0, source);
    ASSERT_EQ(ApplyPipelineState(), 0);
    D3D11.context->Draw(4, 0);
  }

  bool started_ = false;
  ID3D11Buffer* quad_ = nullptr;  // the quad DrawQuad draws, kept bound
};

}  // namespace d3d11test
