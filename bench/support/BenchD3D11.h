// Direct3D 11 set-up shared by the benchmarks that drive the stand-in
// directly: a device, and a shown window with a swap chain on it.
#pragma once

#include <d3d11.h>
#include <dxgi1_6.h>
#include <windows.h>

template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A hardware device and its immediate context (llvmpipe here).
bool CreateBenchDevice(ID3D11Device** device, ID3D11DeviceContext** context);

// A shown window of `style` whose client area is width x height, with a
// two-buffer R8G8B8A8 swap chain (discard, stretch) on `device`.
struct BenchSwapChainWindow {
  HWND hwnd = nullptr;
  IDXGIFactory2* factory = nullptr;
  IDXGISwapChain1* chain = nullptr;

  bool Open(ID3D11Device* device, int width, int height, DWORD style = WS_OVERLAPPEDWINDOW);
  // Releases the chain and the factory, destroys the window; Open may follow.
  void Close();
  ~BenchSwapChainWindow() { Close(); }
};
