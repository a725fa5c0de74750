// The simple-copy pass: one textured quad stretching a source rectangle
// onto a destination rectangle, with fixed states of its own, used by the
// present and the sub back buffer. Afterwards the pipeline gets back what
// the state record says was bound.
#include <cfloat>
#include <cstring>

#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

// Holds the objects the pass creates, plus two shaders and an input layout it only borrows. The
// initialised flag tells whether the set is complete.
D3D11CopyPassRecord D3D11CopyPass;

namespace {

// Six packed floats, 24 bytes, which is also the stride given when the buffer is bound. A changed
// field must be matched in the input layout.
struct CopyVertex {
  float x, y;    // device space
  float u0, v0;  // first source
  float u1, v1;  // second source
};
constexpr UINT kCopyVertexCount = 4;

const float kZeroBlendFactor[4] = {0.0f, 0.0f, 0.0f, 0.0f};

int Failed(const char16_t* message) {
  LogText(message);
  return -1;
}

// One address mode serves all three axes, and the LOD range is left open. The 16 is the maximum
// anisotropy, which the point and linear filters used here ignore.
D3D11_SAMPLER_DESC SamplerTemplate(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
  return {filter, address, address, address, 0.0f, 16, D3D11_COMPARISON_ALWAYS, {0, 0, 0, 0}, -FLT_MAX, FLT_MAX};
}

// Size of the mip level a view shows.
bool ViewSize(ID3D11View* view, UINT mip, int* width, int* height) {
  // GetResource and QueryInterface each add a reference, so both pointers are released here. A
  // view on something other than a 2D texture fails the query and gives false.
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  if (!resource) return false;
  ID3D11Texture2D* texture = nullptr;
  const bool ok = SUCCEEDED(resource->QueryInterface(IID_PPV_ARGS(&texture))) && texture;
  resource->Release();
  if (!ok) return false;
  // The description holds the size of level 0, so it is shifted down by the mip and kept at 1 or
  // more: 100 wide at mip 3 gives 12, and 4 wide at mip 3 gives 1.
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  texture->Release();
  *width = int(desc.Width >> mip) > 0 ? int(desc.Width >> mip) : 1;
  *height = int(desc.Height >> mip) > 0 ? int(desc.Height >> mip) : 1;
  return true;
}

bool SourceSize(ID3D11ShaderResourceView* view, int* width, int* height) {
  D3D11_SHADER_RESOURCE_VIEW_DESC desc;
  view->GetDesc(&desc);
  // The mip field is valid only for the plain 2D dimension, as the description is a union. Other
  // dimensions, such as multisampled 2D, are measured at level 0.
  return ViewSize(view, desc.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2D ? desc.Texture2D.MostDetailedMip : 0, width,
                  height);
}

bool DestinationSize(ID3D11RenderTargetView* view, int* width, int* height) {
  D3D11_RENDER_TARGET_VIEW_DESC desc;
  view->GetDesc(&desc);
  return ViewSize(view, desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D ? desc.Texture2D.MipSlice : 0, width,
                  height);
}

// Flipped rectangles count as empty too, so the copy cannot mirror an image.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The copy sets its states straight on the context and leaves the record alone, so the record
// still describes the caller's bindings. A binding newly changed by the copy must be put back here
// as well.
void RestorePipeline() {
  ID3D11DeviceContext* context = D3D11.context;
  const D3D11BoundObjects& b = D3D11State.bound;
  context->IASetInputLayout(b.inputLayout);
  context->IASetPrimitiveTopology(b.topology);
  context->OMSetBlendState(D3D11State.blend.bound, kZeroBlendFactor, 0xFFFFFFFFu);
  context->OMSetDepthStencilState(D3D11State.depthStencil.bound, 0);
  context->RSSetState(D3D11State.rasterizer.bound);
  context->PSSetSamplers(0, 3, D3D11State.sampler.bound);
  // With no viewport recorded there is nothing to put back.
  if (b.viewportSet) context->RSSetViewports(1, &b.viewport);
  context->PSSetShaderResources(0, 3, b.pixelResources);
  context->VSSetShader(b.vertexShader, nullptr, 0);
  context->PSSetShader(b.pixelShader, nullptr, 0);
  context->GSSetShader(b.geometryShader, nullptr, 0);
  context->IASetVertexBuffers(0, 1, &b.vertexBuffer, &b.vertexStride, &b.vertexOffset);
  // The copy draws without a depth view, so the recorded one returns together with the colour
  // targets.
  context->OMSetRenderTargets(UINT(b.renderTargetCount), b.renderTargets, b.depthStencil);
}

}  // namespace

// Releases the earlier set first, so it can be called again. On a failure it returns -1 with
// initialised still 0, which makes the copy refuse to run; objects made up to then stay in the
// record until the next release.
int InitializeCopyPass() {
  ReleaseCopyPass();
  D3D11CopyPassRecord& pass = D3D11CopyPass;
  LogText(u"画像の単純転送処理の初期化... ");

  // One times source plus zero times destination overwrites the target, alpha included.
  D3D11_BLEND_DESC blend{};
  for (D3D11_RENDER_TARGET_BLEND_DESC& target : blend.RenderTarget)
    target = {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
              D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
  if (FAILED(D3D11Device_CreateBlendState(&blend, &pass.copyBlend)))
    return Failed(u"単純転送用の ID3D11BlendState の作成に失敗しました\n");
  // Changing entry 0 is enough: IndependentBlendEnable is zero here, so Direct3D applies the first
  // entry to every target. Alpha goes through the same factors as colour, so 0.5 drawn over 1.0
  // leaves 0.25 + 0.5 = 0.75.
  blend.RenderTarget[0] = {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
                           D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
                           D3D11_COLOR_WRITE_ENABLE_ALL};
  if (FAILED(D3D11Device_CreateBlendState(&blend, &pass.alphaBlend)))
    return Failed(u"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n");

  D3D11_SAMPLER_DESC sampler = SamplerTemplate(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP);
  if (FAILED(D3D11Device_CreateSamplerState(&sampler, &pass.pointSampler)))
    return Failed(u"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n");
  sampler = SamplerTemplate(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
  if (FAILED(D3D11Device_CreateSamplerState(&sampler, &pass.linearSampler)))
    return Failed(u"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n");
  sampler = SamplerTemplate(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP);
  if (FAILED(D3D11Device_CreateSamplerState(&sampler, &pass.pointWrapSampler)))
    return Failed(u"最近点サンプリング及びWRAP単純転送用の ID3D11SamplerState の作成に失敗しました\n");

  // Back faces are culled, so the corners of the quad must run clockwise on screen. The scissor
  // test is off, which keeps a scissor rectangle set by other drawing from cutting the copy.
  const D3D11_RASTERIZER_DESC rasterizer{D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f,
                                         TRUE, FALSE, FALSE, FALSE};
  if (FAILED(D3D11Device_CreateRasterizerState(&rasterizer, &pass.rasterizer)))
    return Failed(u"単純転送用の ID3D11RasterizerState の作成に失敗しました\n");
  // Depth and stencil are both off. The comparison and stencil operations are filled in all the
  // same, because zero is not a member of those enumerations.
  D3D11_DEPTH_STENCIL_DESC depth{};
  depth.DepthEnable = FALSE;
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  depth.DepthFunc = D3D11_COMPARISON_ALWAYS;
  depth.StencilReadMask = D3D11_DEFAULT_STENCIL_READ_MASK;
  depth.StencilWriteMask = D3D11_DEFAULT_STENCIL_WRITE_MASK;
  depth.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  depth.BackFace = depth.FrontFace;
  if (FAILED(D3D11Device_CreateDepthStencilState(&depth, &pass.depthStencil)))
    return Failed(u"単純転送用の ID3D11DepthStencilState の作成に失敗しました\n");

  // The shaders and the layout are the base package's, made before this pass.
  pass.vertexShader = Graphics_D3D11_CopyVertexShader(0);
  pass.pixelShader = Graphics_D3D11_CopyPixelShader();
  pass.inputLayout = Graphics_D3D11_CopyInputLayout(0);
  // These three are borrowed, so they must exist before this call, and the release only forgets
  // their pointers.
  if (!pass.vertexShader || !pass.pixelShader || !pass.inputLayout) return -1;
  // Four vertices of 24 bytes make 96 bytes. Dynamic usage with CPU write access is what lets each
  // copy map the buffer with discard.
  const D3D11_BUFFER_DESC buffer{UINT(sizeof(CopyVertex) * kCopyVertexCount), D3D11_USAGE_DYNAMIC,
                                 D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  if (FAILED(D3D11Device_CreateBuffer(&buffer, nullptr, &pass.vertexBuffer))) {
    LogFormat(u"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )", int(buffer.ByteWidth));
    return -1;
  }
  // Set last, once everything the copy binds exists.
  pass.initialised = 1;
  LogText(u"成功\n");
  return 0;
}

// The shaders and the layout are set to null without a release, since the pass holds no reference
// of its own to them.
void ReleaseCopyPass() {
  D3D11CopyPassRecord& pass = D3D11CopyPass;
  D3D11Release(pass.copyBlend);
  D3D11Release(pass.alphaBlend);
  D3D11Release(pass.pointSampler);
  D3D11Release(pass.linearSampler);
  D3D11Release(pass.pointWrapSampler);
  D3D11Release(pass.rasterizer);
  D3D11Release(pass.depthStencil);
  pass.vertexShader = nullptr;
  pass.pixelShader = nullptr;
  pass.inputLayout = nullptr;
  D3D11Release(pass.vertexBuffer);
  pass.initialised = 0;
}

// Draws the quad and returns 0, or returns -1 with nothing drawn. Each failure return comes before
// the first binding changes, so the restore at the end is needed on the success path alone. New
// checks belong before that point too.
int CopyTextureStretched(ID3D11ShaderResourceView* source, ID3D11RenderTargetView* destination, const RECT* sourceRect,
                         const RECT* destinationRect, int bilinear, int alphaBlend, const D3D11CopySources* more,
                         ID3D11PixelShader* pixelShader) {
  const D3D11CopyPassRecord& pass = D3D11CopyPass;
  if (!D3D11.context || !pass.initialised || !source || !destination) return -1;
  // Draws still waiting go out first, so they land in the target before the copy and not over it.
  D3D11LinkFlushPendingDraws();
  int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
  if (!SourceSize(source, &sourceWidth, &sourceHeight) || !DestinationSize(destination, &width, &height)) return -1;
  // A null rectangle stands for the whole surface. Given rectangles are not clipped: a source
  // reaching past its texture yields coordinates beyond 0 to 1, where the clamp samplers repeat
  // the edge texel.
  const RECT s = sourceRect ? *sourceRect : RECT{0, 0, sourceWidth, sourceHeight};
  const RECT d = destinationRect ? *destinationRect : RECT{0, 0, width, height};
  if (Empty(s) || Empty(d)) return -1;

  ID3D11ShaderResourceView* second = more ? more->second : nullptr;
  ID3D11ShaderResourceView* third = more ? more->third : nullptr;
  // Without a second source its coordinates stay 0 at every corner.
  float u1[2] = {0, 0}, v1[2] = {0, 0};
  if (second) {
    int w2 = 0, h2 = 0;
    if (!SourceSize(second, &w2, &h2)) return -1;
    const RECT r = more->secondRect ? *more->secondRect : RECT{0, 0, w2, h2};
    // Scaled by the second texture's own size, so the two sources may differ in size and still
    // cover the same quad.
    u1[0] = float(r.left) / float(w2), u1[1] = float(r.right) / float(w2);
    v1[0] = float(r.top) / float(h2), v1[1] = float(r.bottom) / float(h2);
  }

  // Corners in strip order: top left, top right, bottom left, bottom right.
  CopyVertex vertices[kCopyVertexCount];
  // Bit 0 of the index picks right and bit 1 picks bottom. On a 640 x 480 destination, left 160
  // becomes x = -0.5 and top 120 becomes y = 0.5; y is negated because device space points up
  // while pixel rows run down. A source edge at 64 of 256 becomes u = 0.25.
  for (UINT i = 0; i < kCopyVertexCount; ++i) {
    const bool right = (i & 1) != 0, bottom = (i & 2) != 0;
    const float px = float(right ? d.right : d.left), py = float(bottom ? d.bottom : d.top);
    vertices[i].x = px / float(width) * 2.0f - 1.0f;
    vertices[i].y = -(py / float(height) * 2.0f - 1.0f);
    vertices[i].u0 = float(right ? s.right : s.left) / float(sourceWidth);
    vertices[i].v0 = float(bottom ? s.bottom : s.top) / float(sourceHeight);
    vertices[i].u1 = u1[right ? 1 : 0];
    vertices[i].v1 = v1[bottom ? 1 : 0];
  }
  ID3D11DeviceContext* context = D3D11.context;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discard hands back fresh memory, so vertices of an earlier copy that the GPU may still be
  // reading are not overwritten.
  if (FAILED(context->Map(pass.vertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) || !mapped.pData) return -1;
  std::memcpy(mapped.pData, vertices, sizeof vertices);
  context->Unmap(pass.vertexBuffer, 0);

  // Must come before the source is bound. If the source is the current render target, Direct3D
  // would put null in its shader slot while it is still an output.
  context->OMSetRenderTargets(1, &destination, nullptr);
  // Unused slots get null, so textures left from earlier drawing are not visible to the pixel
  // shader.
  ID3D11ShaderResourceView* views[3] = {source, second, third};
  context->PSSetShaderResources(0, 3, views);
  // Covers the whole destination level, because the corners were scaled by that same width and
  // height.
  const D3D11_VIEWPORT viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
  context->RSSetViewports(1, &viewport);
  ID3D11SamplerState* sampler = bilinear ? pass.linearSampler : pass.pointSampler;
  // A third source is sampled with point filtering and wrapping whatever the bilinear flag says,
  // so it can tile over the quad.
  ID3D11SamplerState* samplers[3] = {sampler, sampler, third ? pass.pointWrapSampler : sampler};
  context->PSSetSamplers(0, 3, samplers);
  context->RSSetState(pass.rasterizer);
  context->OMSetDepthStencilState(pass.depthStencil, 0);
  context->OMSetBlendState(alphaBlend ? pass.alphaBlend : pass.copyBlend, kZeroBlendFactor, 0xFFFFFFFFu);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  context->IASetInputLayout(pass.inputLayout);
  context->VSSetShader(pass.vertexShader, nullptr, 0);
  // A caller's own shader replaces just the pixel stage, so it has to accept the output of the
  // pass's vertex shader.
  context->PSSetShader(pixelShader ? pixelShader : pass.pixelShader, nullptr, 0);
  // A geometry shader left from earlier drawing would otherwise process the quad.
  context->GSSetShader(nullptr, nullptr, 0);
  const UINT stride = sizeof(CopyVertex), offset = 0;
  context->IASetVertexBuffers(0, 1, &pass.vertexBuffer, &stride, &offset);
  context->Draw(kCopyVertexCount, 0);
  D3D11LinkCountDrawCall();

  RestorePipeline();
  return 0;
}
