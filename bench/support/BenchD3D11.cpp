/*
 * Creates the device, and the window with its swap chain, for benchmarks that call Direct3D
 * directly. The caller makes the device first and passes it to Open, which stops at the first
 * failure and leaves whatever it made for Close to release.
 */
#include "BenchD3D11.h"

namespace {

constexpr const char16_t* kClassName = u"VnBenchSwapChain";

LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) { return DefWindowProcW(hwnd, message, w, l); }

}  // namespace

bool CreateBenchDevice(ID3D11Device** device, ID3D11DeviceContext** context) {
  return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, device,
                           nullptr, context) == S_OK;
}

bool BenchSwapChainWindow::Open(ID3D11Device* device, int width, int height, DWORD style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Procedure;
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when a window before registered it
  RECT r{0, 0, width, height};
  // Grows the rectangle by the borders and title of the style, so that the client area keeps the
  // requested size. Its left and top can turn negative, hence the subtractions below.
  AdjustWindowRect(&r, style, FALSE);
  hwnd = CreateWindowExW(0, kClassName, u"bench", style, 0, 0, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                         nullptr, nullptr);
  if (!hwnd) return false;
  ShowWindow(hwnd, SW_SHOW);
  if (CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)) != S_OK) return false;
  DXGI_SWAP_CHAIN_DESC1 d{UINT(width), UINT(height), DXGI_FORMAT_R8G8B8A8_UNORM, FALSE, {1, 0},
                          DXGI_USAGE_RENDER_TARGET_OUTPUT, 2, DXGI_SCALING_STRETCH, DXGI_SWAP_EFFECT_DISCARD,
                          DXGI_ALPHA_MODE_UNSPECIFIED, 0};
  return factory->CreateSwapChainForHwnd(device, hwnd, &d, nullptr, nullptr, &chain) == S_OK;
}

void BenchSwapChainWindow::Close() {
  // The chain presents to the window, so it is released before the window is destroyed.
  SafeRelease(chain);
  SafeRelease(factory);
  if (hwnd) {
    DestroyWindow(hwnd);
    UnregisterClassW(kClassName, nullptr);
  }
  hwnd = nullptr;
}
