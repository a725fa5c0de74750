// The Direct3D 11 backend as the screen layer and the restore routine use it.
//
//   StartD3D11Backend()            device, formats, main window swap chain, volume
//                                  texture, copy pass, depth buffer; 0 or -1 (the
//                                  partial objects are released again).
//   EndD3D11Backend()              everything, in reverse; logs the object counts.
//   Graphics_D3D11_BindScreenTarget()  the screen as render target 0 with the depth
//                                  buffer (sub back buffer when it exists, else the
//                                  swap chain's back buffer); the viewport covers it.
//   Graphics_D3D11_ClearScreenTarget(rgba, depth)  clears that target and the depth
//                                  buffer (depth < 0: leave it).
//   Graphics_D3D11_BeginPresent(&w, &h)  before a present: the sub back buffer exists,
//                                  pending draws are out, the swap chain follows the
//                                  window's client size; w x h is the back buffer.
//   Graphics_D3D11_PresentSubBackBuffer(src, dst, nearest, sync, border)  stretches
//                                  src of the sub back buffer onto dst of the back
//                                  buffer (a letterbox or the scaled client area; cut
//                                  to the buffer, the source in proportion); null
//                                  rectangles are whole; clears the borders (border
//                                  colour, may be null) when the back buffer is not
//                                  screen sized, presents with the sync interval and
//                                  issues the pipeline state again.
//   ResizeSwapChain / RecreateSwapChain  after client size or mode changes.
//   The state setters and binds of VnGraphicsD3D11State.h.
// Later parts of the backend hook their start and end steps into
// D3D11BackendParts; every hook may stay null.
#pragma once

#include <windows.h>

#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

struct D3D11BackendPartHooks {
  int (*createPrimitiveBuffers)();  // 0 or -1
  int (*createShaders)();
  int (*createConstantBuffers)();
  int (*createInputLayouts)();
  void (*releaseModelResources)();
  void (*releaseUploadMemory)();
  void (*releasePrimitiveBuffers)();
  void (*releaseInputLayouts)();
  void (*releaseShaders)();
  void (*releaseConstantBuffers)();
};
extern D3D11BackendPartHooks D3D11BackendParts;

int StartD3D11Backend();
int EndD3D11Backend();
// 1 while the backend runs (hardware rendering active).
int Graphics_D3D11_IsRunning();

// Output windows: the record index for a window (created on demand), or -1.
int CreateOutputWindow(HWND window);
int ReleaseOutputWindow(int index);
int ResizeSwapChain(int index, int width, int height);
int RecreateSwapChain(int index);

int CreateSubBackBuffer();
int ReleaseSubBackBuffer();
int CreateDepthBuffer();

// The screen's render target: the sub back buffer's when it exists, else
// the current output window's back buffer. Null without a device.
ID3D11RenderTargetView* Graphics_D3D11_ScreenTargetView();
int Graphics_D3D11_BindScreenTarget();
int Graphics_D3D11_ClearScreenTarget(const float rgba[4], float depth);
int Graphics_D3D11_BeginPresent(int* backBufferWidth, int* backBufferHeight);
int Graphics_D3D11_PresentSubBackBuffer(const RECT* source, const RECT* destination, int nearestPoint,
                                        int syncInterval, const float borderRgba[4]);
