// The screen-sized render targets: the depth buffer and the sub back
// buffer all screen drawing goes to in window mode and desktop full screen.
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"

D3D11SubBackBufferRecord D3D11SubBackBuffer;
D3D11DepthBufferRecord D3D11DepthBuffer;

namespace {

// A sample count below 2, or a feature level under 10.0, means single-sampled targets.
bool MultiSampled() { return D3D11Settings.multiSampleCount >= 2 && D3D11.featureLevel >= D3D_FEATURE_LEVEL_10_0; }

// Takes format and size from the record, so it must be called before the release clears them.
void LogSubBackBufferFailure(const char16_t* format) {
  LogFormat(format, int(D3D11SubBackBuffer.format), D3D11SubBackBuffer.width, D3D11SubBackBuffer.height);
}

// Binds one colour target with the current depth view; while no depth buffer exists the view is
// null and drawing runs without depth.
void BindScreenTargetWithDepth(ID3D11RenderTargetView* target) {
  ID3D11RenderTargetView* targets[1] = {target};
  BindRenderTargets(1, targets, D3D11DepthBuffer.view);
}

}  // namespace

// Replaces the current depth buffer with one of the present screen size. The old one is released
// before the new one is made, so after a failure there is no depth buffer at all.
int CreateDepthBuffer() {
  if (!D3D11.device) return -1;
  LogText(u"深度バッファを作成します.... ");
  ReleaseDepthBuffer();
  int width = 0, height = 0;
  D3D11LinkScreenSize(&width, &height);
  // Anything but 24 or 32 falls back to 16, so a setting of 0 or 8 gives a 16-bit buffer.
  const int bits = D3D11Settings.depthBufferBits == 24 || D3D11Settings.depthBufferBits == 32
                       ? D3D11Settings.depthBufferBits
                       : 16;
  const D3D11DepthFormat& format = bits == 32 ? D3D11Formats.depth32 : bits == 24 ? D3D11Formats.depth24
                                                                                  : D3D11Formats.depth16;
  const UINT count = MultiSampled() ? UINT(D3D11Settings.multiSampleCount) : 1u;
  // A single-sampled texture needs quality 0, so the setting counts only with more than one
  // sample.
  const UINT quality = count > 1 ? UINT(D3D11Settings.multiSampleQuality) : 0u;
  D3D11_TEXTURE2D_DESC desc{UINT(width), UINT(height), 1, 1, format.texture, {count, quality}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_DEPTH_STENCIL, 0, 0};
  if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &D3D11DepthBuffer.texture))) {
    LogText(u"深度バッファ用 Texture2D の作成に失敗しました\n");
    return -1;
  }
  D3D11_DEPTH_STENCIL_VIEW_DESC view{};
  // The texture and the depth view take separate formats from the table entry. The view dimension
  // has to follow the sample count, or Direct3D rejects the view.
  view.Format = format.depthView;
  view.ViewDimension = count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
  if (FAILED(D3D11Device_CreateDepthStencilView(D3D11DepthBuffer.texture, &view, &D3D11DepthBuffer.view))) {
    LogText(u"深度バッファ用 DepthStencilView の作成に失敗しました\n");
    // Leaves no texture without a view behind, and the record keeps its cleared size and bits.
    D3D11Release(D3D11DepthBuffer.texture);
    return -1;
  }
  D3D11DepthBuffer.width = width;
  D3D11DepthBuffer.height = height;
  D3D11DepthBuffer.bits = bits;
  // The current depth buffer goes with whatever colour targets are bound.
  BindRenderTargets(D3D11State.bound.renderTargetCount, D3D11State.bound.renderTargets, D3D11DepthBuffer.view);
  // A new texture has undefined contents, so depth starts at 1.0, the far end. Stencil is not
  // cleared.
  D3D11.context->ClearDepthStencilView(D3D11DepthBuffer.view, D3D11_CLEAR_DEPTH, 1.0f, 0);
  LogText(u"成功\n");
  return 0;
}

// Unbinds the view before releasing it and keeps the colour targets bound. The test for a null
// view matters: with no depth buffer, a null binding would otherwise count as a match.
void ReleaseDepthBuffer() {
  if (D3D11DepthBuffer.view && D3D11State.bound.depthStencil == D3D11DepthBuffer.view)
    BindRenderTargets(D3D11State.bound.renderTargetCount, D3D11State.bound.renderTargets, nullptr);
  D3D11Release(D3D11DepthBuffer.view);
  D3D11Release(D3D11DepthBuffer.texture);
  D3D11DepthBuffer = {};
}

int CreateSubBackBuffer() {
  // An existing buffer counts as success and keeps its size, so a new screen size takes effect
  // only after a release.
  if (D3D11SubBackBuffer.texture) return 0;
  if (!D3D11.device) return -1;
  D3D11LinkFlushPendingDraws();
  D3D11SubBackBufferRecord& sub = D3D11SubBackBuffer;
  // The size goes into the record first, because the creation steps and the failure messages both
  // read it from there.
  D3D11LinkScreenSize(&sub.width, &sub.height);
  sub.format = DXGI_FORMAT_R8G8B8A8_UNORM;

  const UINT bind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  // With multisampling there are two textures: drawing goes to the multisampled one, while the
  // shader resource view below reads the single-sampled one.
  if (MultiSampled()) {
    int count = D3D11Settings.multiSampleCount, quality = D3D11Settings.multiSampleQuality;
    // Works on local copies, so the settings keep the count and quality that were asked for.
    AdjustMultiSample(sub.format, &count, &quality);
    D3D11_TEXTURE2D_DESC desc{UINT(sub.width), UINT(sub.height), 1, 1, sub.format, {UINT(count), UINT(quality)},
                              D3D11_USAGE_DEFAULT, bind, 0, 0};
    if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &sub.multiSampleTexture))) {
      LogSubBackBufferFailure(u"サブバックバッファマルチサンプリング用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ");
      ReleaseSubBackBuffer();
      return -1;
    }
  }
  // Made in both cases, and the pointer that the check at the top uses to tell whether the buffer
  // exists.
  D3D11_TEXTURE2D_DESC desc{UINT(sub.width), UINT(sub.height), 1, 1, sub.format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
  if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &sub.texture))) {
    LogSubBackBufferFailure(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ");
    ReleaseSubBackBuffer();
    return -1;
  }
  D3D11_RENDER_TARGET_VIEW_DESC target{};
  target.Format = sub.format;
  target.ViewDimension = sub.multiSampleTexture ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
  ID3D11Texture2D* targetTexture = sub.multiSampleTexture ? sub.multiSampleTexture : sub.texture;
  // The view dimension and the texture are picked by the same test, since a multisampled texture
  // needs the matching kind of view. A failure here releases the textures already made.
  if (FAILED(D3D11Device_CreateRenderTargetView(targetTexture, &target, &sub.target))) {
    LogSubBackBufferFailure(u"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ");
    ReleaseSubBackBuffer();
    return -1;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = sub.format;
  view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // Starts at mip 0 and spans one level, all this texture has.
  view.Texture2D = {0, 1};
  if (FAILED(D3D11Device_CreateShaderResourceView(sub.texture, &view, &sub.view))) {
    LogSubBackBufferFailure(u"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ");
    ReleaseSubBackBuffer();
    return -1;
  }

  // What was drawn into the swap chain so far moves over, so nothing is lost.
  const D3D11OutputWindow& output = D3D11Outputs.records[D3D11Outputs.current];
  if (output.inUse && output.backBufferView && output.backBufferTarget) {
    // Only the area both surfaces share is moved: an 800 x 600 back buffer and a 640 x 480 screen
    // give 640 x 480.
    const LONG w = output.bufferWidth < sub.width ? output.bufferWidth : sub.width;
    const LONG h = output.bufferHeight < sub.height ? output.bufferHeight : sub.height;
    // Single-sampled, it is a plain copy: the pixels the point-sampled pass
    // would draw, without a first draw (its shader link and llvmpipe's
    // compile of it are most of the first present).
    if (!sub.multiSampleTexture && output.backBuffer && output.backBufferDesc.Format == sub.format &&
        output.backBufferDesc.SampleDesc.Count == 1) {
      // Right, bottom and back are exclusive, so a depth from 0 to 1 selects the single slice of a
      // 2D texture.
      const D3D11_BOX box{0, 0, 0, UINT(w), UINT(h), 1};
      D3D11.context->CopySubresourceRegion(sub.texture, 0, 0, 0, 0, output.backBuffer, 0, &box);
    } else {
      // The same rectangle on both sides means no scaling, so point sampling without blending
      // carries the pixels over one to one. This route also handles a multisampled target or a
      // differing format.
      const RECT area{0, 0, w, h};
      CopyTextureStretched(output.backBufferView, sub.target, &area, &area, 0, 0);
    }
    const float clear[4] = {0, 0, 0, 0};
    // The picture now lives in the sub back buffer, so the swap chain's own buffer is emptied,
    // after the copy has read it.
    D3D11.context->ClearRenderTargetView(output.backBufferTarget, clear);
  }
  // From here on drawing goes to the sub back buffer. The stretched copy above rebinds the
  // recorded targets, so this switch follows it.
  BindScreenTargetWithDepth(sub.target);
  return 0;
}

// Also cleans up after a creation that stopped halfway. The target is taken out of its bound slot
// before its release, while other colour targets and the depth view stay bound.
int ReleaseSubBackBuffer() {
  D3D11SubBackBufferRecord& sub = D3D11SubBackBuffer;
  for (int i = 0; i < D3D11State.bound.renderTargetCount; ++i)
    if (sub.target && D3D11State.bound.renderTargets[i] == sub.target) {
      // Works on a copy of the bound list, so one slot can be emptied and the whole list handed
      // back to the bind call. The null check on the target keeps empty slots from matching.
      ID3D11RenderTargetView* targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
      for (int t = 0; t < D3D11State.bound.renderTargetCount; ++t) targets[t] = D3D11State.bound.renderTargets[t];
      targets[i] = nullptr;
      BindRenderTargets(D3D11State.bound.renderTargetCount, targets, D3D11State.bound.depthStencil);
    }
  D3D11Release(sub.view);
  D3D11Release(sub.target);
  D3D11Release(sub.texture);
  D3D11Release(sub.multiSampleTexture);
  if (sub.staging) VN_FREE(sub.staging);
  // Clearing the record, texture pointer included, is what lets the next creation run again.
  sub = {};
  return 0;
}
