// The Direct3D 11 backend in the graphics dispatch table: the table's
// entries, and the small entry points that turn the screen layer's requests
// (draw targets, viewport, clears) into the backend's binds.
#include "graphics/d3d11/VnGraphicsD3D11.h"

#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "graphics/d3d11/VnGraphicsD3D11Primitive.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"

namespace {

// Declared up here because the entry points use it before its body, which stands with the internal
// helpers at the end.
D3D11_VIEWPORT ViewportOf(const RECT& area);

}  // namespace

// ---- The table

void Graphics_D3D11_FillDispatch(GraphicsDispatchTable* table) {
  GraphicsDispatchTable& t = *table;
  // Entries no file of this backend fills yet stay null.
  for (int part = 0; part < VN_BACKEND_PART_COUNT; ++part) {
    // The model-resources slot keeps whatever the caller's table already holds. The other slots
    // are emptied first, so a part that gets no pair below has a null end, which EndPart in the
    // shutdown skips.
    if (part != VN_BACKEND_PART_MODEL_RESOURCES) t.parts[part] = GraphicsBackendPart{};
  }

  t.backend = VN_GRAPHICS_BACKEND_D3D11;
  t.start = Graphics_D3D11_StartBackend;
  t.end = Graphics_D3D11_EndBackend;
  t.isRunning = Graphics_D3D11_IsRunning;
  t.hasDevice = Graphics_D3D11_HasDevice;
  t.renderTargetCount = Graphics_D3D11_RenderTargetCount;
  t.reapplyAllState = Graphics_D3D11_ReapplyAllState;
  t.markPipelineChanged = Graphics_D3D11_MarkPipelineChanged;
  t.clearScreenTarget = Graphics_D3D11_ClearScreenTarget;
  t.clearGraphTarget = Graphics_D3D11_ClearGraphTarget;
  t.clearBoundDepth = Graphics_D3D11_ClearBoundDepth;
  t.bindDrawTargets = Graphics_D3D11_BindDrawTargets;
  t.setViewport = Graphics_D3D11_SetViewport;
  t.beginPresent = Graphics_D3D11_BeginPresent;
  t.presentSubBackBuffer = Graphics_D3D11_PresentSubBackBuffer;
  t.createGraphTexture = Graphics_D3D11_CreateGraphTexture;
  t.releaseGraphTexture = Graphics_D3D11_ReleaseGraphTexture;
  t.updateGraphTexture = Graphics_D3D11_UpdateGraphTexture;
  t.updateGraphTextureRect = Graphics_D3D11_UpdateGraphTextureRect;
  t.readGraphTexture = Graphics_D3D11_ReadGraphTexture;
  t.maxTextureSize = Graphics_D3D11_MaxTextureSize;
  // The parts in files of their own.
  t.parts[VN_BACKEND_PART_PRIMITIVE_BUFFERS] = {CreatePrimitiveBuffers, ReleasePrimitiveBuffers};
  // Each pair is a part's create and release function. The shutdown calls the release side in its
  // own fixed order, so the order of these lines carries no meaning.
  t.parts[VN_BACKEND_PART_SHADERS] = {CreateBaseShaders, ReleaseShaderPackages};
  t.parts[VN_BACKEND_PART_CONSTANT_BUFFERS] = {CreateConstantBuffers, ReleaseConstantBuffers};
  t.parts[VN_BACKEND_PART_INPUT_LAYOUTS] = {CreateInputLayouts, ReleaseInputLayouts};
  t.flushPrimitiveBatch = Graphics_D3D11_FlushPrimitiveBatch;
  t.drawImageQuads = Graphics_D3D11_DrawImageQuads;
  t.drawColoredPrimitives = Graphics_D3D11_DrawColoredPrimitives;
  t.setDrawInput = Graphics_D3D11_SetDrawInput;
  t.setTransform = Graphics_D3D11_SetTransform;
}

// ---- Pipeline

int Graphics_D3D11_ReapplyAllState() { return ReapplyAllState(); }

// Makes the next ApplyDrawSettings redo its work even when flags and input are unchanged; that
// call clears the mark once it succeeds.
void Graphics_D3D11_MarkPipelineChanged() { D3D11State.pipelineChanged = 1; }

int Graphics_D3D11_SetViewport(const RECT& area) {
  BindViewport(ViewportOf(area));
  return 0;
}

// ---- Draw targets

int Graphics_D3D11_BindDrawTargets(GraphTexture* const* textures, int count, const RECT* viewport) {
  // The count is checked before textures[0] is read and before it bounds the loop over the fixed
  // array of slots.
  if (D3D11.device == nullptr || count < 1 || count > kMaxRenderTargetSlots) return -1;
  ID3D11RenderTargetView* targets[kMaxRenderTargetSlots] = {};
  ID3D11DepthStencilView* depth = nullptr;
  const GraphTexture* first = textures[0];
  // A null first entry means the screen: the sub back buffer if there is one, else the window's
  // back buffer, with the shared depth buffer.
  if (first == nullptr) {
    targets[0] = Graphics_D3D11_ScreenTargetView();
    depth = D3D11DepthBuffer.view;
  } else {
    // With a depth buffer of 640x480, a 256x256 graph is bound without depth.
    targets[0] = first->target;
    // The screen's depth buffer serves a target of the same size only.
    if (first->width == D3D11DepthBuffer.width && first->height == D3D11DepthBuffer.height)
      depth = D3D11DepthBuffer.view;
  }
  // A null entry leaves its slot empty and does not move the later ones: {A, null, B} puts B in
  // slot 2.
  for (int i = 1; i < count; ++i) targets[i] = textures[i] != nullptr ? textures[i]->target : nullptr;
  // Tested before the first bind, so a refused call leaves the former targets and viewport in
  // place.
  if (targets[0] == nullptr) return -1;
  BindRenderTargets(count, targets, depth);
  if (viewport != nullptr) BindViewport(ViewportOf(*viewport));
  return 0;
}

int Graphics_D3D11_ClearGraphTarget(GraphTexture* texture, const float rgba[4]) {
  if (D3D11.context == nullptr || texture == nullptr || texture->target == nullptr) return -1;
  // The clear goes straight to the texture's view, so the texture need not be bound, and neither
  // viewport nor scissor limits it.
  D3D11.context->ClearRenderTargetView(texture->target, rgba);
  return 0;
}

// Works on the depth view recorded as bound; after a bind without depth there is none and the call
// returns -1.
int Graphics_D3D11_ClearBoundDepth(float depth) {
  if (D3D11.context == nullptr || D3D11State.bound.depthStencil == nullptr) return -1;
  // Only the depth flag is passed, so stencil bits stay and the last 0 is not used.
  D3D11.context->ClearDepthStencilView(D3D11State.bound.depthStencil, D3D11_CLEAR_DEPTH, depth, 0);
  return 0;
}

// ---- Internal helpers

namespace {

// The rectangle's right and bottom are exclusive: left 10, top 20, right 330, bottom 260 give
// origin (10, 20) and size 320x240, with the full depth range 0 to 1.
D3D11_VIEWPORT ViewportOf(const RECT& area) {
  return D3D11_VIEWPORT{static_cast<float>(area.left), static_cast<float>(area.top),
                        static_cast<float>(area.right - area.left), static_cast<float>(area.bottom - area.top), 0.0f,
                        1.0f};
}

}  // namespace
