// The Direct3D 11 backend's entry points. The library outside the backend
// calls them only through the graphics dispatch table (VnGraphics.h), which
// Graphics_D3D11_FillDispatch fills when graphics start.
//
//   Graphics_D3D11_StartBackend()  device, formats, main window swap chain, the
//                                  parts of the table (primitive buffers, shaders,
//                                  constant buffers, input layouts), volume texture,
//                                  copy pass, depth buffer; 0 or -1 (the partial
//                                  objects are released again).
//   Graphics_D3D11_EndBackend()    everything, in its shutdown order; logs the
//                                  object counts.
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
#pragma once

#include <windows.h>

#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

struct GraphicsDispatchTable;
struct GraphTexture;

// Puts every entry point of this backend into the table; the model layer's
// entries stay as they are.
void Graphics_D3D11_FillDispatch(GraphicsDispatchTable* table);

int Graphics_D3D11_StartBackend();
int Graphics_D3D11_EndBackend();
// 1 while the backend runs (hardware rendering active).
int Graphics_D3D11_IsRunning();
int Graphics_D3D11_HasDevice();
int Graphics_D3D11_RenderTargetCount();
int Graphics_D3D11_ReapplyAllState();
void Graphics_D3D11_MarkPipelineChanged();
int Graphics_D3D11_SetViewport(const RECT& area);
int Graphics_D3D11_BindDrawTargets(GraphTexture* const* textures, int count, const RECT* viewport);
int Graphics_D3D11_ClearGraphTarget(GraphTexture* texture, const float rgba[4]);
int Graphics_D3D11_ClearBoundDepth(float depth);

// Textures of graphs (VnGraphicsD3D11GraphTexture.cpp).
int Graphics_D3D11_CreateGraphTexture(GraphTexture* texture);
void Graphics_D3D11_ReleaseGraphTexture(GraphTexture* texture);
int Graphics_D3D11_UpdateGraphTexture(GraphTexture* texture, const unsigned char* rgba8, int rowBytes);
int Graphics_D3D11_UpdateGraphTextureRect(GraphTexture* texture, const RECT& area, const unsigned char* rgba8,
                                          int rowBytes);
int Graphics_D3D11_ReadGraphTexture(const GraphTexture* texture, unsigned char** rgba8);
int Graphics_D3D11_MaxTextureSize(int* width, int* height);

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
