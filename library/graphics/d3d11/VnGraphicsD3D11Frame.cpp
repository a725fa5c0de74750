// The frame on the Direct3D 11 backend: binding and clearing the screen
// target, and the present that copies (1:1) or stretches the sub back
// buffer into the window's back buffer.
#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "base/VnWinAPI.h"

namespace {

// Points into the shared table, so changes such as a resize show through it; null when the current
// record is not in use.
D3D11OutputWindow* CurrentOutput() {
  D3D11OutputWindow& record = D3D11Outputs.records[D3D11Outputs.current];
  return record.inUse ? &record : nullptr;
}

// Inverted rectangles count as empty too, which keeps the divisions in the present away from zero.
bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

// While a sub back buffer exists, drawing goes there and the window's back buffer is touched only
// by the present.
ID3D11RenderTargetView* Graphics_D3D11_ScreenTargetView() {
  if (!D3D11.device) return nullptr;
  if (D3D11SubBackBuffer.target) return D3D11SubBackBuffer.target;
  D3D11OutputWindow* output = CurrentOutput();
  return output ? output->backBufferTarget : nullptr;
}

int Graphics_D3D11_BindScreenTarget() {
  ID3D11RenderTargetView* target = Graphics_D3D11_ScreenTargetView();
  if (!target) return -1;
  ID3D11RenderTargetView* targets[1] = {target};
  // The depth view may be null; the screen is then bound without depth.
  BindRenderTargets(1, targets, D3D11DepthBuffer.view);
  int width = 0, height = 0;
  if (D3D11SubBackBuffer.target) {
    width = D3D11SubBackBuffer.width;
    height = D3D11SubBackBuffer.height;
  } else {
    // CurrentOutput cannot be null here: with no sub back buffer, the target found above came from
    // that record.
    width = CurrentOutput()->bufferWidth;
    height = CurrentOutput()->bufferHeight;
  }
  BindViewport({0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f});
  return 0;
}

int Graphics_D3D11_ClearScreenTarget(const float rgba[4], float depth) {
  ID3D11RenderTargetView* target = Graphics_D3D11_ScreenTargetView();
  if (!target || !rgba) return -1;
  // Draws still waiting in the batch were asked for before the clear; sent later, they would
  // appear on top of it.
  D3D11LinkFlushPendingDraws();
  D3D11.context->ClearRenderTargetView(target, rgba);
  // A negative depth asks for a colour clear only.
  if (depth >= 0.0f && D3D11DepthBuffer.view)
    D3D11.context->ClearDepthStencilView(D3D11DepthBuffer.view, D3D11_CLEAR_DEPTH, depth, 0);
  return 0;
}

// Prepares a present: makes sure of the sub back buffer, sends the waiting draws, fits the swap
// chain to the window and reports the back buffer's size, from which the caller can work out its
// rectangles.
int Graphics_D3D11_BeginPresent(int* backBufferWidth, int* backBufferHeight) {
  if (!D3D11.device) return -1;
  if (CreateSubBackBuffer() != 0) return -1;
  D3D11LinkFlushPendingDraws();
  D3D11OutputWindow* output = CurrentOutput();
  if (!output) return -1;
  RECT client{};
  if (WinAPI.IsWindow(output->window) && D3D11LinkClientRect(output->window, &client) == 0) {
    const int width = int(client.right - client.left), height = int(client.bottom - client.top);
    // A minimized window has an empty client area; the buffers then keep their last size.
    if (width > 0 && height > 0 && (width != output->bufferWidth || height != output->bufferHeight))
      ResizeSwapChain(D3D11Outputs.current, width, height);
  }
  // Read after the resize, so the caller gets the size now in the record; either pointer may be
  // null.
  if (backBufferWidth) *backBufferWidth = output->bufferWidth;
  if (backBufferHeight) *backBufferHeight = output->bufferHeight;
  return 0;
}

int Graphics_D3D11_PresentSubBackBuffer(const RECT* sourceRect, const RECT* destinationRect, int nearestPoint,
                                        int syncInterval, const float borderRgba[4]) {
  D3D11OutputWindow* output = CurrentOutput();
  // Present accepts sync intervals from 0 to 4 only.
  if (!D3D11.device || !output || !D3D11SubBackBuffer.view || syncInterval < 0 || syncInterval > 4) return -1;
  const D3D11SubBackBufferRecord& sub = D3D11SubBackBuffer;
  RECT source = sourceRect ? *sourceRect : RECT{0, 0, sub.width, sub.height};
  RECT destination = destinationRect ? *destinationRect : RECT{0, 0, output->bufferWidth, output->bufferHeight};
  if (EmptyRect(source) || EmptyRect(destination)) return -1;

  // A destination past the back buffer is cut, and the source in proportion.
  const LONG excessX = destination.right - destination.left - output->bufferWidth;
  // The excess is measured on the width, not the position. With a back buffer 800 wide, a
  // destination 0 to 1000 and a source 0 to 500, the excess is 200 and the source loses 500 * 200
  // / 1000 = 100, giving 0 to 400 onto 0 to 800, still at twice the size.
  if (excessX > 0) {
    const LONG extent = source.right - source.left;
    // Must come before the destination is cut, because it divides by the uncut width.
    source.right = source.left + (extent - extent * excessX / (destination.right - destination.left));
    destination.right = destination.left + output->bufferWidth;
  }
  const LONG excessY = destination.bottom - destination.top - output->bufferHeight;
  if (excessY > 0) {
    const LONG extent = source.bottom - source.top;
    source.bottom = source.top + (extent - extent * excessY / (destination.bottom - destination.top));
    destination.bottom = destination.top + output->bufferHeight;
  }

  // Done before the copy, so that the border colour remains only where the picture does not reach.
  if ((output->bufferWidth != sub.width || output->bufferHeight != sub.height) && borderRgba)
    D3D11.context->ClearRenderTargetView(output->backBufferTarget, borderRgba);
  // Both ways of copying need single-sample pixels, so the samples are merged into sub.texture
  // first.
  if (sub.multiSampleTexture)
    D3D11.context->ResolveSubresource(sub.texture, 0, sub.multiSampleTexture, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
  // A 1:1 present is a plain copy: the same pixels as the bilinear stretch at
  // texel centres, without a full-screen pixel shader pass.
  const bool sameSize = source.right - source.left == destination.right - destination.left &&
                        source.bottom - source.top == destination.bottom - destination.top;
  // CopySubresourceRegion neither scales nor converts, and its offsets are unsigned, so sizes and
  // formats must agree and negative positions go to the stretch instead.
  if (sameSize && sub.format == output->backBufferDesc.Format && output->backBuffer &&
      output->backBufferDesc.SampleDesc.Count == 1 && source.left >= 0 && source.top >= 0 && destination.left >= 0 &&
      destination.top >= 0 && source.right <= sub.width && source.bottom <= sub.height) {
    // Right, bottom and back are exclusive; 0 to 1 in depth is the single slice of a 2D texture.
    const D3D11_BOX box{UINT(source.left), UINT(source.top), 0, UINT(source.right), UINT(source.bottom), 1};
    D3D11.context->CopySubresourceRegion(output->backBuffer, 0, UINT(destination.left), UINT(destination.top), 0,
                                         sub.texture, 0, &box);
  } else {
    CopyTextureStretched(sub.view, output->backBufferTarget, &source, &destination, nearestPoint ? 0 : 1, 0);
  }

  // The result is kept until the end so that the state is reapplied after a failed present as
  // well.
  const HRESULT hr = output->swapChain->Present(UINT(syncInterval), 0);
  // The discarded back buffer leaves nothing bound that can be trusted.
  ReapplyAllState();
  return FAILED(hr) ? -1 : 0;
}
