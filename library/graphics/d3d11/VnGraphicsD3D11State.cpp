// The pipeline state record: setters that only record and mark dirty,
// ApplyPipelineState that binds the dirty kinds before a draw, the binds of
// the rest of the pipeline that skip unchanged objects, and ReapplyAllState.
#include "graphics/d3d11/VnGraphicsD3D11State.h"

#include <cfloat>
#include <cstring>

#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"

// The one record behind every function here. The four state blocks hold the wanted descriptions
// with their dirty marks; `bound` holds what was last handed to the context. The pointers in
// `bound` are plain copies without a reference of their own, hence ForgetBoundObject.
D3D11StateRecord D3D11State;

namespace {

const float kZeroBlendFactor[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// While `reapplyAll` is set nothing counts as unchanged, which is how ReapplyAllState forces the
// ordinary bind functions to call the device again with the values already recorded.
bool Unchanged(bool equal) { return equal && !D3D11State.reapplyAll; }

// The batch pending for the old state is drawn before the state moves on.
void BeginChange() {
  D3D11State.counters.flushes++;
  D3D11LinkFlushPendingDraws();
}

// The kind's own mark tells ApplyPipelineState what to look up again. `pipelineChanged` is a
// summary that ApplyPipelineState neither reads nor clears.
void MarkDirty(int& dirty) {
  dirty = 1;
  D3D11State.pipelineChanged = 1;
}

// Accepts the eight point and linear combinations of minification, magnification and mip filtering
// (0x00 to 0x15), anisotropic filtering (0x55), and the comparison form of each, which adds 0x80.
// Other values are refused before they can reach the recorded description.
bool FilterValid(int filter) {
  switch (filter) {
    case 0x00: case 0x01: case 0x04: case 0x05: case 0x10: case 0x11: case 0x14: case 0x15: case 0x55:
    case 0x80: case 0x81: case 0x84: case 0x85: case 0x90: case 0x91: case 0x94: case 0x95: case 0xD5:
      return true;
    default:
      return false;
  }
}

bool AddressValid(int mode) { return mode >= D3D11_TEXTURE_ADDRESS_WRAP && mode <= D3D11_TEXTURE_ADDRESS_MIRROR_ONCE; }

// Compares field by field because each render target description ends in a one-byte write mask
// followed by padding, whose bytes could differ between equal descriptions.
bool BlendDescEqual(const D3D11_BLEND_DESC& a, const D3D11_BLEND_DESC& b) {
  if (a.AlphaToCoverageEnable != b.AlphaToCoverageEnable || a.IndependentBlendEnable != b.IndependentBlendEnable)
    return false;
  for (int i = 0; i < 8; ++i) {
    const D3D11_RENDER_TARGET_BLEND_DESC &x = a.RenderTarget[i], &y = b.RenderTarget[i];
    if (x.BlendEnable != y.BlendEnable || x.SrcBlend != y.SrcBlend || x.DestBlend != y.DestBlend ||
        x.BlendOp != y.BlendOp || x.SrcBlendAlpha != y.SrcBlendAlpha || x.DestBlendAlpha != y.DestBlendAlpha ||
        x.BlendOpAlpha != y.BlendOpAlpha || x.RenderTargetWriteMask != y.RenderTargetWriteMask)
      return false;
  }
  return true;
}

// Compares `enable` as a plain number, so SetCustomBlendParams first brings it to 0 or 1.
bool CustomParamsEqual(const D3D11CustomBlendParams& a, const D3D11CustomBlendParams& b) {
  return a.enable == b.enable && a.colorSource == b.colorSource && a.colorDestination == b.colorDestination &&
         a.colorOperation == b.colorOperation && a.alphaSource == b.alphaSource &&
         a.alphaDestination == b.alphaDestination && a.alphaOperation == b.alphaOperation;
}

// Factors 0-11 and operations 0-5, as the custom blend numbers go.
bool CustomParamsValid(const D3D11CustomBlendParams& p) {
  auto factor = [](int f) { return f >= 0 && f < 12; };
  auto operation = [](int o) { return o >= 0 && o < 6; };
  return factor(p.colorSource) && factor(p.colorDestination) && factor(p.alphaSource) && factor(p.alphaDestination) &&
         operation(p.colorOperation) && operation(p.alphaOperation);
}

void CountCall() { D3D11State.counters.deviceCalls++; }

// Compares addresses only, so the object must be given by the same interface pointer that was
// bound.
template <typename T>
void ForgetIn(T*& slot, const void* object) {
  if (slot == object) slot = nullptr;
}

}  // namespace

// ---- State setters

int SetDepthEnable(int enable) {
  // Any non-zero argument becomes TRUE, so a call with 2 after one with 1 is no change and does
  // not break the batch.
  const BOOL value = enable ? TRUE : FALSE;
  D3D11_DEPTH_STENCIL_DESC& desc = D3D11State.depthStencil.desc;
  if (Unchanged(desc.DepthEnable == value)) return 0;
  // The order matters in every setter: the pending batch was collected under the old description
  // and has to be drawn before the field is overwritten.
  BeginChange();
  desc.DepthEnable = value;
  MarkDirty(D3D11State.depthStencil.dirty);
  return 0;
}

int SetDepthWrite(int enable) {
  const D3D11_DEPTH_WRITE_MASK value = enable ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
  D3D11_DEPTH_STENCIL_DESC& desc = D3D11State.depthStencil.desc;
  if (Unchanged(desc.DepthWriteMask == value)) return 0;
  BeginChange();
  desc.DepthWriteMask = value;
  MarkDirty(D3D11State.depthStencil.dirty);
  return 0;
}

int SetDepthFunction(int comparison) {
  // A value out of range is refused before the flush, so a bad call neither breaks the batch nor
  // touches the record.
  if (comparison < D3D11_COMPARISON_NEVER || comparison > D3D11_COMPARISON_ALWAYS) return -1;
  D3D11_DEPTH_STENCIL_DESC& desc = D3D11State.depthStencil.desc;
  if (Unchanged(desc.DepthFunc == comparison)) return 0;
  BeginChange();
  desc.DepthFunc = D3D11_COMPARISON_FUNC(comparison);
  MarkDirty(D3D11State.depthStencil.dirty);
  return 0;
}

int SetDepthBias(int bias) {
  D3D11_RASTERIZER_DESC& desc = D3D11State.rasterizer.desc;
  if (Unchanged(desc.DepthBias == bias)) return 0;
  BeginChange();
  desc.DepthBias = bias;
  MarkDirty(D3D11State.rasterizer.dirty);
  return 0;
}

int SetFillMode(int fillMode) {
  if (fillMode != D3D11_FILL_WIREFRAME && fillMode != D3D11_FILL_SOLID) return -1;
  D3D11_RASTERIZER_DESC& desc = D3D11State.rasterizer.desc;
  if (Unchanged(desc.FillMode == fillMode)) return 0;
  BeginChange();
  desc.FillMode = D3D11_FILL_MODE(fillMode);
  MarkDirty(D3D11State.rasterizer.dirty);
  return 0;
}

int SetCullMode(int cullMode) {
  if (cullMode < D3D11_CULL_NONE || cullMode > D3D11_CULL_BACK) return -1;
  D3D11_RASTERIZER_DESC& desc = D3D11State.rasterizer.desc;
  if (Unchanged(desc.CullMode == cullMode)) return 0;
  BeginChange();
  desc.CullMode = D3D11_CULL_MODE(cullMode);
  MarkDirty(D3D11State.rasterizer.dirty);
  return 0;
}

int SetSamplerState(int stage, const D3D11_SAMPLER_DESC& desc) {
  // The stage is tested first, since it indexes the arrays below. Only the filter and the address
  // modes are checked; the other fields are recorded as given.
  if (stage < 0 || stage >= D3D11_SAMPLER_STAGES || !FilterValid(desc.Filter) || !AddressValid(desc.AddressU) ||
      !AddressValid(desc.AddressV) || !AddressValid(desc.AddressW))
    return -1;
  D3D11SamplerBlock& block = D3D11State.sampler;
  // The description has no padding: a byte comparison is a field comparison.
  if (Unchanged(std::memcmp(&block.desc[stage], &desc, sizeof desc) == 0)) return 0;
  BeginChange();
  block.desc[stage] = desc;
  MarkDirty(block.dirty[stage]);
  return 0;
}

// Gives the recorded description, which may not have reached the device yet. The pointer leads
// into the record itself and shows later changes of that stage.
const D3D11_SAMPLER_DESC* GetSamplerState(int stage) {
  if (stage < 0 || stage >= D3D11_SAMPLER_STAGES) return nullptr;
  return &D3D11State.sampler.desc[stage];
}

int SetBlendRow(int mode) {
  // The range starts at the custom description mode and ends at the last row of the blend table.
  // The mode is only recorded here; ApplyPipelineState hands the whole block to LookupBlendState.
  if (mode < D3D11_BLEND_MODE_CUSTOM_DESC || mode >= D3D11_BLEND_TABLE_ROWS) return -1;
  D3D11BlendBlock& block = D3D11State.blend;
  if (Unchanged(block.mode == mode)) return 0;
  BeginChange();
  block.mode = mode;
  MarkDirty(block.dirty);
  return 0;
}

int SetKeepDestinationAlpha(int keep) {
  const int value = keep ? 1 : 0;
  D3D11BlendBlock& block = D3D11State.blend;
  if (Unchanged(block.keepDestinationAlpha == value)) return 0;
  BeginChange();
  block.keepDestinationAlpha = value;
  MarkDirty(block.dirty);
  return 0;
}

// The description is stored without validation, and the blend state is marked dirty whatever mode
// is selected. Selecting a mode is left to SetBlendRow.
int SetCustomBlendDesc(const D3D11_BLEND_DESC& desc) {
  D3D11BlendBlock& block = D3D11State.blend;
  if (Unchanged(BlendDescEqual(block.customDesc, desc))) return 0;
  BeginChange();
  block.customDesc = desc;
  MarkDirty(block.dirty);
  return 0;
}

int SetCustomBlendParams(const D3D11CustomBlendParams& params) {
  if (!CustomParamsValid(params)) return -1;
  // Works on a copy so that the flag can be normalised before the comparison; otherwise an
  // `enable` of 2 against a stored 1 would flush the batch for nothing.
  D3D11CustomBlendParams value = params;
  value.enable = params.enable ? 1 : 0;
  D3D11BlendBlock& block = D3D11State.blend;
  if (Unchanged(CustomParamsEqual(block.customParams, value))) return 0;
  BeginChange();
  block.customParams = value;
  MarkDirty(block.dirty);
  return 0;
}

// ---- Apply and re-apply

int ApplyPipelineState() {
  if (!D3D11.context) return -1;
  int result = 0;
  const int all = D3D11State.reapplyAll;
  D3D11StateCounters& counters = D3D11State.counters;

  // Samplers: one bind per run of consecutive changed stages.
  D3D11SamplerBlock& samplers = D3D11State.sampler;
  int runStart = -1;
  // Runs one step past the last stage: that step never counts as changed, so it closes a run that
  // reaches the end. With stages 2, 3 and 5 dirty, the calls are two samplers from slot 2 and one
  // from slot 5.
  for (int stage = 0; stage <= D3D11_SAMPLER_STAGES; ++stage) {
    const bool changed = stage < D3D11_SAMPLER_STAGES && (samplers.dirty[stage] || all);
    if (changed) {
      samplers.dirty[stage] = 0;
      // Only a state marked as owned is released here; others are left to the cache, which
      // ReleasePipelineStateObjects empties. The lookup that follows sets the mark anew for the
      // new state.
      if (samplers.owned[stage]) D3D11Release(samplers.bound[stage]);
      samplers.bound[stage] = LookupSamplerState(samplers.desc[stage], &samplers.owned[stage]);
      if (!samplers.bound[stage]) result = -1;
      if (runStart < 0) runStart = stage;
    } else if (runStart >= 0) {
      D3D11.context->PSSetSamplers(UINT(runStart), UINT(stage - runStart), &samplers.bound[runStart]);
      counters.samplerBinds++;
      CountCall();
      runStart = -1;
    }
  }

  D3D11RasterizerBlock& rasterizer = D3D11State.rasterizer;
  if (rasterizer.dirty || all) {
    rasterizer.dirty = 0;
    // The old state may still be bound at this point. The device context keeps its own reference
    // to it until RSSetState replaces it.
    if (rasterizer.owned) D3D11Release(rasterizer.bound);
    rasterizer.bound = LookupRasterizerState(rasterizer.desc, &rasterizer.owned);
    if (!rasterizer.bound) result = -1;
    D3D11.context->RSSetState(rasterizer.bound);
    counters.rasterizerBinds++;
    CountCall();
  }

  D3D11DepthStencilBlock& depth = D3D11State.depthStencil;
  if (depth.dirty || all) {
    depth.dirty = 0;
    if (depth.owned) D3D11Release(depth.bound);
    depth.bound = LookupDepthStencilState(depth.desc, &depth.owned);
    if (!depth.bound) result = -1;
    D3D11.context->OMSetDepthStencilState(depth.bound, 0);
    counters.depthStencilBinds++;
    CountCall();
  }

  D3D11BlendBlock& blend = D3D11State.blend;
  if (blend.dirty || all) {
    blend.dirty = 0;
    if (blend.owned) D3D11Release(blend.bound);
    blend.bound = LookupBlendState(blend, &blend.owned);
    if (!blend.bound) result = -1;
    // The blend factor is always zero and the sample mask lets every sample through; neither is
    // part of the recorded state.
    D3D11.context->OMSetBlendState(blend.bound, kZeroBlendFactor, 0xFFFFFFFFu);
    counters.blendBinds++;
    CountCall();
  }
  return result;
}

// Sends the whole recorded pipeline to the context again, for use when the context no longer
// matches the record. `reapplyAll` must be set before the first bind, or each would be skipped as
// unchanged, and is cleared at the end even when a state lookup failed.
int ReapplyAllState() {
  if (!D3D11.context) return -1;
  D3D11State.reapplyAll = 1;
  D3D11State.pipelineChanged = 1;
  // A copy, because the bind functions write to the record while it is being replayed;
  // BindRenderTargets can even clear pixel resources in it.
  const D3D11BoundObjects b = D3D11State.bound;
  BindPrimitiveTopology(b.topology);
  // Viewport and scissor are replayed only when one was bound before; otherwise the record holds
  // just zeros.
  if (b.viewportSet) BindViewport(b.viewport);
  BindVertexShader(b.vertexShader);
  BindPixelShader(b.pixelShader);
  BindGeometryShader(b.geometryShader);
  BindInputLayout(b.inputLayout);
  const int result = ApplyPipelineState();
  BindVertexBuffer(b.vertexBuffer, b.vertexStride, b.vertexOffset);
  BindIndexBuffer(b.indexBuffer, b.indexFormat);
  BindRenderTargets(b.renderTargetCount, b.renderTargets, b.depthStencil);
  if (b.scissorSet) BindScissorRect(b.scissor);
  // Comes after the render targets, because binding a target makes the device drop shader inputs
  // on the same resource. All slots go in one call, empty ones as null.
  D3D11.context->PSSetShaderResources(0, D3D11_BOUND_RESOURCE_SLOTS, b.pixelResources);
  CountCall();
  // A registered hook takes over the constant buffers completely; the recorded slots are used only
  // when there is none.
  if (D3D11State.reapplyConstants) {
    D3D11State.reapplyConstants();
  } else {
    D3D11.context->VSSetConstantBuffers(0, D3D11_BOUND_CONSTANT_SLOTS, b.vertexConstants);
    D3D11.context->PSSetConstantBuffers(0, D3D11_BOUND_CONSTANT_SLOTS, b.pixelConstants);
    CountCall();
    CountCall();
  }
  D3D11State.reapplyAll = 0;
  return result;
}

// ---- Binds of the rest of the pipeline

void BindPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  // Without a context the function returns before the record is touched, so the same value is
  // still bound once a context exists. The other bind functions keep to this as well.
  if (!D3D11.context || Unchanged(D3D11State.bound.topology == topology)) return;
  D3D11State.bound.topology = topology;
  D3D11.context->IASetPrimitiveTopology(topology);
  CountCall();
}

void BindInputLayout(ID3D11InputLayout* layout) {
  if (!D3D11.context || Unchanged(D3D11State.bound.inputLayout == layout)) return;
  D3D11State.bound.inputLayout = layout;
  D3D11.context->IASetInputLayout(layout);
  CountCall();
}

void BindVertexShader(ID3D11VertexShader* shader) {
  if (!D3D11.context || Unchanged(D3D11State.bound.vertexShader == shader)) return;
  D3D11State.bound.vertexShader = shader;
  D3D11.context->VSSetShader(shader, nullptr, 0);
  CountCall();
}

void BindPixelShader(ID3D11PixelShader* shader) {
  if (!D3D11.context || Unchanged(D3D11State.bound.pixelShader == shader)) return;
  D3D11State.bound.pixelShader = shader;
  D3D11.context->PSSetShader(shader, nullptr, 0);
  CountCall();
}

void BindGeometryShader(ID3D11GeometryShader* shader) {
  if (!D3D11.context || Unchanged(D3D11State.bound.geometryShader == shader)) return;
  D3D11State.bound.geometryShader = shader;
  D3D11.context->GSSetShader(shader, nullptr, 0);
  CountCall();
}

// Buffer, stride and offset are compared together, since the same buffer with another stride or
// offset needs a new call. Only input slot 0 is used.
void BindVertexBuffer(ID3D11Buffer* buffer, UINT stride, UINT offset) {
  D3D11BoundObjects& b = D3D11State.bound;
  if (!D3D11.context || Unchanged(b.vertexBuffer == buffer && b.vertexStride == stride && b.vertexOffset == offset))
    return;
  b.vertexBuffer = buffer;
  b.vertexStride = stride;
  b.vertexOffset = offset;
  D3D11.context->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  CountCall();
}

void BindIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format) {
  D3D11BoundObjects& b = D3D11State.bound;
  if (!D3D11.context || Unchanged(b.indexBuffer == buffer && b.indexFormat == format)) return;
  b.indexBuffer = buffer;
  b.indexFormat = format;
  D3D11.context->IASetIndexBuffer(buffer, format, 0);
  CountCall();
}

void BindRenderTargets(int count, ID3D11RenderTargetView* const* targets, ID3D11DepthStencilView* depth) {
  // The count is checked before `targets` is read, because it bounds both that loop and the local
  // array of views.
  if (count < 0 || count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) return;
  D3D11BoundObjects& b = D3D11State.bound;
  bool same = b.renderTargetCount == count && b.depthStencil == depth;
  for (int i = 0; same && i < count; ++i) same = b.renderTargets[i] == targets[i];
  if (!D3D11.context || Unchanged(same)) return;
  // Entries past `count` stay null and are copied to the record too, so targets of an earlier,
  // larger set do not linger there. After three targets, a call with one leaves slots 1 and 2
  // null.
  ID3D11RenderTargetView* views[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  for (int i = 0; i < count; ++i) views[i] = targets[i];
  for (int i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) b.renderTargets[i] = views[i];
  b.renderTargetCount = count;
  b.depthStencil = depth;
  D3D11.context->OMSetRenderTargets(UINT(count), views, depth);
  CountCall();
  // Targets that were shader inputs are unbound from the pixel stage by the device.
  for (ID3D11ShaderResourceView*& view : b.pixelResources) {
    // The record has to follow the device here. If it kept the view, a later bind of the same view
    // would be skipped as unchanged while the slot on the device is empty.
    if (!view) continue;
    ID3D11Resource* resource = nullptr;
    // Two different views can share one resource, so the resources are compared, not the views.
    // GetResource adds a reference each time, which is why both resources are released again.
    view->GetResource(&resource);
    for (int i = 0; i < count && view; ++i) {
      ID3D11Resource* target = nullptr;
      if (!views[i]) continue;
      views[i]->GetResource(&target);
      // `view` refers to the slot in the record, so this clears the slot itself and also ends the
      // inner loop.
      if (target == resource) view = nullptr;
      if (target) target->Release();
    }
    if (resource) resource->Release();
  }
}

void BindViewport(const D3D11_VIEWPORT& viewport) {
  D3D11BoundObjects& b = D3D11State.bound;
  // `viewportSet` tells a viewport that was really bound from the zeros of a fresh record. The
  // byte comparison works because the structure is six floats without padding.
  if (!D3D11.context || Unchanged(b.viewportSet && std::memcmp(&b.viewport, &viewport, sizeof viewport) == 0)) return;
  b.viewport = viewport;
  b.viewportSet = 1;
  D3D11.context->RSSetViewports(1, &viewport);
  CountCall();
}

void BindScissorRect(const D3D11_RECT& rect) {
  D3D11BoundObjects& b = D3D11State.bound;
  if (!D3D11.context || Unchanged(b.scissorSet && std::memcmp(&b.scissor, &rect, sizeof rect) == 0)) return;
  b.scissor = rect;
  b.scissorSet = 1;
  D3D11.context->RSSetScissorRects(1, &rect);
  CountCall();
}

void BindPixelShaderResource(int slot, ID3D11ShaderResourceView* view) {
  if (slot < 0 || slot >= D3D11_BOUND_RESOURCE_SLOTS) return;
  if (!D3D11.context || Unchanged(D3D11State.bound.pixelResources[slot] == view)) return;
  D3D11State.bound.pixelResources[slot] = view;
  D3D11.context->PSSetShaderResources(UINT(slot), 1, &view);
  CountCall();
}

// A non-zero `vertexStage` selects the vertex shader's slots, zero the pixel shader's. The two
// stages are recorded separately, so one buffer can be bound to both.
void BindConstantBuffers(int vertexStage, int slot, ID3D11Buffer* buffer) {
  if (slot < 0 || slot >= D3D11_BOUND_CONSTANT_SLOTS) return;
  ID3D11Buffer*& bound = vertexStage ? D3D11State.bound.vertexConstants[slot] : D3D11State.bound.pixelConstants[slot];
  if (!D3D11.context || Unchanged(bound == buffer)) return;
  bound = buffer;
  if (vertexStage)
    D3D11.context->VSSetConstantBuffers(UINT(slot), 1, &buffer);
  else
    D3D11.context->PSSetConstantBuffers(UINT(slot), 1, &buffer);
  CountCall();
}

// Replaces all slots of a stage with one call as soon as a single slot differs. A null entry
// empties its slot, so the caller must give the complete set.
void BindConstantBufferSlots(int vertexStage, ID3D11Buffer* const buffers[D3D11_BOUND_CONSTANT_SLOTS]) {
  ID3D11Buffer** bound = vertexStage ? D3D11State.bound.vertexConstants : D3D11State.bound.pixelConstants;
  bool same = true;
  for (int slot = 0; slot < D3D11_BOUND_CONSTANT_SLOTS; ++slot) same = same && bound[slot] == buffers[slot];
  if (!D3D11.context || Unchanged(same)) return;
  for (int slot = 0; slot < D3D11_BOUND_CONSTANT_SLOTS; ++slot) bound[slot] = buffers[slot];
  if (vertexStage)
    D3D11.context->VSSetConstantBuffers(0, D3D11_BOUND_CONSTANT_SLOTS, buffers);
  else
    D3D11.context->PSSetConstantBuffers(0, D3D11_BOUND_CONSTANT_SLOTS, buffers);
  CountCall();
}

// ---- Life cycle of the record

void ResetPipelineState() {
  D3D11SamplerBlock& samplers = D3D11State.sampler;
  for (int stage = 0; stage < D3D11_SAMPLER_STAGES; ++stage) {
    samplers.desc[stage] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
                            D3D11_TEXTURE_ADDRESS_CLAMP, 0.0f, 1, D3D11_COMPARISON_ALWAYS, {0, 0, 0, 0},
                            -FLT_MAX, FLT_MAX};
    samplers.dirty[stage] = 1;
  }
  // Multisampling follows the sample count at the time of the reset; a later change of that
  // setting needs another reset to be seen here.
  D3D11State.rasterizer.desc = {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE,
                                D3D11Settings.multiSampleCount > 1 ? TRUE : FALSE, FALSE};
  D3D11State.rasterizer.dirty = 1;
  D3D11_DEPTH_STENCIL_DESC depth{};
  depth.DepthEnable = FALSE;
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  depth.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
  depth.StencilEnable = FALSE;
  depth.StencilReadMask = D3D11_DEFAULT_STENCIL_READ_MASK;
  depth.StencilWriteMask = D3D11_DEFAULT_STENCIL_WRITE_MASK;
  depth.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  depth.BackFace = depth.FrontFace;
  D3D11State.depthStencil.desc = depth;
  D3D11State.depthStencil.dirty = 1;
  D3D11BlendBlock& blend = D3D11State.blend;
  blend.mode = 0;
  blend.keepDestinationAlpha = 0;
  BuildBlendRowDesc(0, 0, &blend.customDesc);
  // Until parameters are given, the custom mode blends like its table row.
  blend.customParams = {1, 4, 5, 0, 4, 5, 0};
  blend.dirty = 1;
  // Empties the record of bound objects without unbinding anything on the device. The viewport and
  // scissor marks go too, so the first bind of each always reaches the context.
  D3D11State.bound = {};
  D3D11State.reapplyAll = 0;
  D3D11State.pipelineChanged = 1;
}

// An owned state is released through `bound`, a cached one only through the cache loop, so neither
// is released twice. Descriptions and dirty marks stay untouched: a kind that is not dirty is not
// looked up again until it is marked or everything is reapplied.
void ReleasePipelineStateObjects() {
  D3D11SamplerBlock& samplers = D3D11State.sampler;
  for (int stage = 0; stage < D3D11_SAMPLER_STAGES; ++stage) {
    if (samplers.owned[stage]) D3D11Release(samplers.bound[stage]);
    samplers.bound[stage] = nullptr;
    samplers.owned[stage] = 0;
  }
  for (ID3D11SamplerState*& cached : samplers.cache) D3D11Release(cached);
  D3D11RasterizerBlock& rasterizer = D3D11State.rasterizer;
  if (rasterizer.owned) D3D11Release(rasterizer.bound);
  rasterizer.bound = nullptr;
  rasterizer.owned = 0;
  for (ID3D11RasterizerState*& cached : rasterizer.cache) D3D11Release(cached);
  D3D11DepthStencilBlock& depth = D3D11State.depthStencil;
  if (depth.owned) D3D11Release(depth.bound);
  depth.bound = nullptr;
  depth.owned = 0;
  for (ID3D11DepthStencilState*& cached : depth.cache) D3D11Release(cached);
  D3D11BlendBlock& blend = D3D11State.blend;
  if (blend.owned) D3D11Release(blend.bound);
  blend.bound = nullptr;
  blend.owned = 0;
  for (auto& row : blend.cache)
    for (ID3D11BlendState*& cached : row) D3D11Release(cached);
}

void ForgetPipelineState() { ResetPipelineState(); }

// To be called when an object goes away. The record keeps bare addresses, so a new object created
// at the same address would look already bound and its bind would be skipped. Only the record
// changes; nothing is unbound on the device.
void ForgetBoundObject(const void* object) {
  if (!object) return;
  D3D11BoundObjects& b = D3D11State.bound;
  ForgetIn(b.inputLayout, object);
  ForgetIn(b.vertexShader, object);
  ForgetIn(b.pixelShader, object);
  ForgetIn(b.geometryShader, object);
  ForgetIn(b.vertexBuffer, object);
  ForgetIn(b.indexBuffer, object);
  // The slot becomes null but `renderTargetCount` stays, so binding the same set with a new view
  // in that slot counts as a change.
  for (auto& target : b.renderTargets) ForgetIn(target, object);
  ForgetIn(b.depthStencil, object);
  for (auto& view : b.pixelResources) ForgetIn(view, object);
  for (auto& buffer : b.vertexConstants) ForgetIn(buffer, object);
  for (auto& buffer : b.pixelConstants) ForgetIn(buffer, object);
}
