// The device context: Direct3D pipeline state recorded by the setters and
// turned into GL state lazily, right before the draw that needs it.
#include <cstring>

#include "internal.h"
#include "state_mapping.h"

using namespace vngl;

namespace vn::d3d {

namespace {

// glClipControl(GL_UPPER_LEFT) also flips GL's facing computation, so a
// triangle clockwise on Direct3D's screen is GL_CW here too.
constexpr GLenum kGlClockwise = GL_CW;
// ApplyRasterizer picks between the two from FrontCounterClockwise, so both have to be swapped
// together if the clip origin ever changes.
constexpr GLenum kGlCounterClockwise = GL_CCW;

// Stands in when no rasterizer state is bound. The initialisers are positional, so they must
// follow the field order of the struct: the zeros are the depth bias, its clamp and the
// slope-scaled bias.
const D3D11_RASTERIZER_DESC kDefaultRasterizer = {D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f,
                                                  TRUE, FALSE, FALSE, FALSE};
const D3D11_DEPTH_STENCIL_DESC kDefaultDepthStencil = {
    TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, FALSE, 0xff, 0xff,
    {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS},
    {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS}};

// Fills the eight targets in a loop because a zeroed description would not do: its write mask of 0
// would block all colour output, and 0 is no valid blend factor or operation.
D3D11_BLEND_DESC DefaultBlend() {
  D3D11_BLEND_DESC d{};
  for (auto& rt : d.RenderTarget)
    rt = {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
          D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
  return d;
}
const D3D11_BLEND_DESC kDefaultBlend = DefaultBlend();

// The downcast is unchecked: the object behind the interface must really be an Impl, so pointers
// from another Direct3D implementation must not get here.
template <typename Impl, typename Iface>
Impl* Cast(Iface* p) {
  return p ? static_cast<Impl*>(p) : nullptr;
}

}  // namespace

// The immediate context takes no reference on the device, whose count it shares; a reference of
// its own would keep both alive forever. A deferred context is a separate object and holds an
// internal one. The GL calls need a current context, which the caller has to provide, since
// nothing here makes one current.
Context::Context(Device* device, D3D11_DEVICE_CONTEXT_TYPE type) : device_(device), type_(type) {
  ForgetAppliedBlend();
  if (immediate()) {
    glCreateProgramPipelines(1, &pipeline_);
    // The pipeline is bound once; later shader changes swap programs inside it with
    // glUseProgramStages instead of binding another.
    glBindProgramPipeline(pipeline_);
  } else {
    device_->AddRefInternal();
  }
}

Context::~Context() {
  // Bound objects are released while the device is still there, and the deferred context's own
  // reference goes last because everything before it may use the device. A copy still pending at
  // this point is dropped, not made.
  ReleaseBindings();
  if (pipeline_) {
    device_->MakeCurrent();
    glDeleteProgramPipelines(1, &pipeline_);
    if (emptyVao_) glDeleteVertexArrays(1, &emptyVao_);
    DrainGlErrors();
  }
  if (!immediate()) device_->ReleaseInternal();
}

HRESULT Context::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The three accepted IIDs lie on one inheritance chain, so a single pointer answers them. The
  // reference is taken through AddRef and so lands on the device for the immediate context.
  if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11DeviceContext) {
    *ppv = static_cast<ID3D11DeviceContext*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The immediate context lives as long as its device and shares its count.
ULONG Context::AddRef() { return immediate() ? device_->AddRef() : AddRefPublic(); }
// On the immediate context this can be the release that ends the device and this object with it,
// so nothing may use the context afterwards.
ULONG Context::Release() { return immediate() ? device_->Release() : ReleasePublic(); }

void Context::GetDevice(ID3D11Device** out) {
  if (!out) return;
  // The pointer handed out carries a reference that the caller has to release.
  device_->AddRef();
  *out = device_;
}

// Destroying and rebuilding the state in place drops the references it holds and puts its fields
// back to their defaults, so a field added to PipelineState is reset without further work here. A
// pending copy is forgotten without being made; a caller that needs its result must settle it
// first, as ClearState does.
void Context::ReleaseBindings() {
  ForgetDeferredCopy();
  state_.~PipelineState();
  new (&state_) PipelineState();
  InvalidateGlState();
}

// Call this when GL may no longer match the recorded state: the next draw then applies each group
// again instead of trusting the flags.
void Context::InvalidateGlState() {
  framebufferDirty_ = rasterizerDirty_ = blendDirty_ = depthDirty_ = true;
  viewportsDirty_ = inputDirty_ = programDirty_ = true;
  for (bool& d : stageDirty_) d = true;
  // The marker is -1 because 0 is a real value, meaning no program. With 0 here, a stage without a
  // shader would look already applied and a program left in the pipeline would stay there.
  for (GLuint& p : stagePrograms_) p = GLuint(-1);
  boundVao_ = GLuint(-1);
  boundFramebuffer_ = GLuint(-1);
  ForgetAppliedBlend();
}

void Context::ForgetAppliedBlend() {
  // Values GL never holds, so that everything is sent again.
  for (AppliedBlend& b : appliedBlend_) {
    b.enable = false;
    // A valid write mask uses the low four bits, 0 to 15, so 255 equals none of them.
    b.mask = 0xff;
    std::memset(b.factors, 0xff, sizeof b.factors);
    std::memset(b.equations, 0xff, sizeof b.equations);
  }
  // Makes the next description shared by all targets count as new, so its enable and mask are sent
  // whatever the table says.
  appliedAll_ = false;
  appliedAlphaToCoverage_ = -1;
  appliedBlendFactor_[0] = -1.0f;
  appliedSampleMask_ = 0;
}

// ---- setters -------------------------------------------------------------------

void Context::SetConstantBuffers(VnshStage stage, UINT start, UINT count, ID3D11Buffer* const* buffers) {
  // A range running past the last slot is cut off there: starting two slots before the end with a
  // count of 5 changes two slots. A null array empties the range.
  auto& slots = state_.stages[stage].constantBuffers;
  for (UINT i = 0; i < count && start + i < slots.size(); ++i) {
    Buffer* b = buffers ? Cast<Buffer>(buffers[i]) : nullptr;
    // A buffer made without the constant-buffer flag empties the slot; the buffer bound before
    // does not stay.
    if (b && !(b->bindFlags & D3D11_BIND_CONSTANT_BUFFER)) b = nullptr;
    slots[start + i].reset(b);
  }
  stageDirty_[stage] = true;
}

void Context::SetResources(VnshStage stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
  auto& slots = state_.stages[stage].resources;
  for (UINT i = 0; i < count && start + i < slots.size(); ++i) {
    ShaderResourceView* v = views ? Cast<ShaderResourceView>(views[i]) : nullptr;
    // A resource bound for output cannot be read at the same time.
    if (v) {
      for (auto& rt : state_.renderTargets)
        if (rt && rt->resource() == v->resource()) v = nullptr;
      if (v && state_.depthStencil && state_.depthStencil->resource() == v->resource()) v = nullptr;
    }
    slots[start + i].reset(v);
  }
  stageDirty_[stage] = true;
}

// An empty sampler slot is allowed: ApplyStage puts the device's default sampler in its place.
void Context::SetSamplers(VnshStage stage, UINT start, UINT count, ID3D11SamplerState* const* samplers) {
  auto& slots = state_.stages[stage].samplers;
  for (UINT i = 0; i < count && start + i < slots.size(); ++i)
    slots[start + i].reset(samplers ? Cast<SamplerState>(samplers[i]) : nullptr);
  stageDirty_[stage] = true;
}

void Context::SetShader(VnshStage stage, ShaderBase* shader) {
  // Setting the same shader again is common and costs nothing here, not even a dirty flag.
  if (state_.stages[stage].shader.get() == shader) return;
  state_.stages[stage].shader.reset(shader);
  // The stage is marked along with the program because the shader's own tables decide which slots
  // go to which GL bindings. A new shader can need slots that were filled long ago but not sent
  // for the previous one.
  stageDirty_[stage] = true;
  programDirty_ = true;
}

void Context::VSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) { SetConstantBuffers(kVnshVertex, s, n, b); }
void Context::PSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) { SetConstantBuffers(kVnshPixel, s, n, b); }
void Context::GSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) { SetConstantBuffers(kVnshGeometry, s, n, b); }
void Context::VSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) { SetResources(kVnshVertex, s, n, v); }
void Context::PSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) { SetResources(kVnshPixel, s, n, v); }
void Context::GSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) { SetResources(kVnshGeometry, s, n, v); }
void Context::VSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* p) { SetSamplers(kVnshVertex, s, n, p); }
void Context::PSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* p) { SetSamplers(kVnshPixel, s, n, p); }
void Context::GSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* p) { SetSamplers(kVnshGeometry, s, n, p); }
// Class instances are ignored. The cast goes down to the concrete class first, because ShaderBase
// can only be reached from there and not from the interface.
void Context::VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const*, UINT) {
  SetShader(kVnshVertex, s ? static_cast<VertexShader*>(s) : nullptr);
}
void Context::PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const*, UINT) {
  SetShader(kVnshPixel, s ? static_cast<PixelShader*>(s) : nullptr);
}
void Context::GSSetShader(ID3D11GeometryShader* s, ID3D11ClassInstance* const*, UINT) {
  SetShader(kVnshGeometry, s ? static_cast<GeometryShader*>(s) : nullptr);
}

void Context::IASetInputLayout(ID3D11InputLayout* layout) {
  InputLayout* l = Cast<InputLayout>(layout);
  if (state_.inputLayout.get() == l) return;
  state_.inputLayout.reset(l);
  inputDirty_ = true;
}

void Context::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                 const UINT* offsets) {
  for (UINT i = 0; i < count && start + i < state_.vertexBuffers.size(); ++i) {
    Buffer* b = buffers ? Cast<Buffer>(buffers[i]) : nullptr;
    if (b && !(b->bindFlags & D3D11_BIND_VERTEX_BUFFER)) b = nullptr;
    state_.vertexBuffers[start + i].reset(b);
    // Strides and offsets are kept per slot beside the buffer because GL takes the three in one
    // call. A missing array counts as zeros.
    state_.strides[start + i] = strides ? strides[i] : 0;
    state_.offsets[start + i] = offsets ? offsets[i] : 0;
  }
  inputDirty_ = true;
}

void Context::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
  Buffer* b = Cast<Buffer>(buffer);
  if (b && !(b->bindFlags & D3D11_BIND_INDEX_BUFFER)) b = nullptr;
  state_.indexBuffer.reset(b);
  // The format is stored unchecked; DrawIndexed drops the draw when it is neither R16_UINT nor
  // R32_UINT.
  state_.indexFormat = format;
  state_.indexOffset = offset;
  inputDirty_ = true;
}

// No dirty flag is needed, since the topology is read at each draw and passed straight to the GL
// draw call.
void Context::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) { state_.topology = topology; }

void Context::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) {
  // More than eight targets leaves the old bindings untouched. Otherwise the whole set is
  // replaced: with a count of 2, slots 2 to 7 become empty.
  if (count > 8) return;
  for (UINT i = 0; i < 8; ++i)
    state_.renderTargets[i].reset(i < count && views ? Cast<RenderTargetView>(views[i]) : nullptr);
  state_.depthStencil.reset(Cast<DepthStencilView>(depth));
  // Direct3D unbinds shader views of resources that become outputs.
  for (int s = 0; s < 3; ++s)
    for (auto& srv : state_.stages[s].resources) {
      if (!srv) continue;
      // The comparison is by resource and not by view, so a shader view of another mip or layer of
      // the same texture is unbound too.
      bool aliased = state_.depthStencil && state_.depthStencil->resource() == srv->resource();
      for (auto& rt : state_.renderTargets) aliased |= rt && rt->resource() == srv->resource();
      if (aliased) {
        srv.reset();
        stageDirty_[s] = true;
      }
    }
  framebufferDirty_ = true;
}

// The loop goes on after a match because one view can sit in several slots. The result tells the
// caller whether the view was bound at all.
bool Context::UnbindRenderTarget(ViewBase* view) {
  bool found = false;
  for (auto& rt : state_.renderTargets)
    if (rt.get() == view) {
      rt.reset();
      found = true;
    }
  if (found) framebufferDirty_ = true;
  return found;
}

void Context::OMSetBlendState(ID3D11BlendState* state, const float factor[4], UINT sampleMask) {
  state_.blend.reset(Cast<BlendState>(state));
  // Without a factor array Direct3D blends with 1, 1, 1, 1.
  for (int i = 0; i < 4; ++i) state_.blendFactor[i] = factor ? factor[i] : 1.0f;
  state_.sampleMask = sampleMask;
  blendDirty_ = true;
}

void Context::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
  state_.depthStencilState.reset(Cast<DepthStencilState>(state));
  state_.stencilRef = stencilRef;
  depthDirty_ = true;
}

void Context::RSSetState(ID3D11RasterizerState* state) {
  state_.rasterizer.reset(Cast<RasterizerState>(state));
  rasterizerDirty_ = true;
}

void Context::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  // A bad call changes nothing. A count of 0 is valid and clears the list, after which PrepareDraw
  // refuses to draw.
  if (count > 16 || (count && !viewports)) return;
  state_.viewportCount = count;
  for (UINT i = 0; i < count; ++i) state_.viewports[i] = viewports[i];
  viewportsDirty_ = true;
}

void Context::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
  if (count > 16 || (count && !rects)) return;
  state_.scissorCount = count;
  for (UINT i = 0; i < count; ++i) state_.scissors[i] = rects[i];
  // Scissors share the viewport flag because ApplyViewports sends both.
  viewportsDirty_ = true;
}

void Context::ClearState() {
  // The application has already issued this copy, so it has to be made before ReleaseBindings
  // forgets it.
  SettleDeferredCopy();
  ReleaseBindings();
}

void Context::Flush() {
  // A copy still pending is left pending: flushing submits the GL work issued so far and does not
  // settle it.
  if (!immediate()) return;
  GlScope scope(device_);
  if (scope.ok()) glFlush();
}

// ---- applying state ------------------------------------------------------------

void Context::ApplyFramebuffer() {
  RenderTargetView* targets[8];
  UINT count = 0;
  for (UINT i = 0; i < 8; ++i) {
    targets[i] = state_.renderTargets[i].get();
    // The count is the highest used slot plus one, and gaps stay in the array as null. Targets in
    // slots 0 and 2 give a count of 3, so shader output 2 still reaches slot 2.
    if (targets[i]) count = i + 1;
  }
  DepthStencilView* depth = state_.depthStencil.get();
  hasTargets_ = count > 0 || depth;
  // Nothing is bound without an output, and PrepareDraw reads hasTargets_ to drop the draw. The
  // flag keeps its value until the targets change again.
  if (!hasTargets_) return;
  GLuint fbo = device_->FramebufferFor(targets, count, depth);
  if (fbo != boundFramebuffer_) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    boundFramebuffer_ = fbo;
  }
}

void Context::ApplyRasterizer() {
  const D3D11_RASTERIZER_DESC& d = state_.rasterizer ? state_.rasterizer->desc : kDefaultRasterizer;
  glPolygonMode(GL_FRONT_AND_BACK, d.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
  if (d.CullMode == D3D11_CULL_NONE) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(d.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
  }
  glFrontFace(d.FrontCounterClockwise ? kGlCounterClockwise : kGlClockwise);
  // GL has a separate offset switch for filled and for line polygons, and the fill mode may select
  // either, so both are switched together.
  if (d.DepthBias != 0 || d.SlopeScaledDepthBias != 0.0f) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_POLYGON_OFFSET_LINE);
    // The entry point is null where the driver lacks it; the bias is then applied without its
    // clamp.
    if (glPolygonOffsetClamp)
      glPolygonOffsetClamp(d.SlopeScaledDepthBias, float(d.DepthBias), d.DepthBiasClamp);
    else
      glPolygonOffset(d.SlopeScaledDepthBias, float(d.DepthBias));
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
  }
  // The two settings are opposites: GL clips at the near and far planes while clamping is off, so
  // DepthClipEnable turns GL_DEPTH_CLAMP off.
  if (d.DepthClipEnable)
    glDisable(GL_DEPTH_CLAMP);
  else
    glEnable(GL_DEPTH_CLAMP);
  scissorEnabled_ = d.ScissorEnable;
  if (d.ScissorEnable)
    glEnable(GL_SCISSOR_TEST);
  else
    glDisable(GL_SCISSOR_TEST);
  if (d.AntialiasedLineEnable && !d.MultisampleEnable)
    glEnable(GL_LINE_SMOOTH);
  else
    glDisable(GL_LINE_SMOOTH);
}

void Context::ApplyBlend() {
  const D3D11_BLEND_DESC& d = state_.blend ? state_.blend->desc : kDefaultBlend;
  // Only what differs from the state GL already has is sent; one
  // description for all targets goes with the non-indexed calls.
  const bool all = !d.IndependentBlendEnable;
  // With one shared description only entry 0 is compared and sent, and the non-indexed calls carry
  // it to all eight targets.
  const GLuint targets = all ? 1 : 8;
  for (GLuint i = 0; i < targets; ++i) {
    const D3D11_RENDER_TARGET_BLEND_DESC& rt = d.RenderTarget[i];
    AppliedBlend& gl = appliedBlend_[i];
    // After per-target state, entry 0 says nothing about the other seven targets, so a shared
    // description cannot be skipped just because it matches that entry.
    const bool everyTarget = all && !appliedAll_;
    // Blending one times the source plus zero times the target writes the
    // source: with blending off the rasterizer may take its fast paths
    // (llvmpipe's textured copies run several times faster).
    const bool replaces = rt.SrcBlend == D3D11_BLEND_ONE && rt.DestBlend == D3D11_BLEND_ZERO &&
                          rt.BlendOp == D3D11_BLEND_OP_ADD && rt.SrcBlendAlpha == D3D11_BLEND_ONE &&
                          rt.DestBlendAlpha == D3D11_BLEND_ZERO && rt.BlendOpAlpha == D3D11_BLEND_OP_ADD;
    const bool enable = rt.BlendEnable && !replaces;
    if (everyTarget || gl.enable != enable) {
      if (enable)
        all ? glEnable(GL_BLEND) : glEnablei(GL_BLEND, i);
      else
        all ? glDisable(GL_BLEND) : glDisablei(GL_BLEND, i);
    }
    if (enable) {
      const GLenum f[4] = {GlBlendFactor(rt.SrcBlend), GlBlendFactor(rt.DestBlend), GlBlendFactor(rt.SrcBlendAlpha),
                           GlBlendFactor(rt.DestBlendAlpha)};
      const GLenum e[2] = {GlBlendOp(rt.BlendOp), GlBlendOp(rt.BlendOpAlpha)};
      if (everyTarget || std::memcmp(f, gl.factors, sizeof f) != 0) {
        all ? glBlendFuncSeparate(f[0], f[1], f[2], f[3]) : glBlendFuncSeparatei(i, f[0], f[1], f[2], f[3]);
        std::memcpy(gl.factors, f, sizeof f);
      }
      if (everyTarget || std::memcmp(e, gl.equations, sizeof e) != 0) {
        all ? glBlendEquationSeparate(e[0], e[1]) : glBlendEquationSeparatei(i, e[0], e[1]);
        std::memcpy(gl.equations, e, sizeof e);
      }
    }
    gl.enable = enable;
    const UINT m = rt.RenderTargetWriteMask;
    if (everyTarget || gl.mask != m) {
      if (all)
        glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
      else
        glColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
      gl.mask = m;
    }
    if (all)
      for (GLuint j = 1; j < 8; ++j) appliedBlend_[j] = gl;
  }
  appliedAll_ = all;
  if (appliedAlphaToCoverage_ != int(d.AlphaToCoverageEnable)) {
    d.AlphaToCoverageEnable ? glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE) : glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    appliedAlphaToCoverage_ = d.AlphaToCoverageEnable;
  }
  if (std::memcmp(appliedBlendFactor_, state_.blendFactor, sizeof appliedBlendFactor_) != 0) {
    glBlendColor(state_.blendFactor[0], state_.blendFactor[1], state_.blendFactor[2], state_.blendFactor[3]);
    std::memcpy(appliedBlendFactor_, state_.blendFactor, sizeof appliedBlendFactor_);
  }
  if (appliedSampleMask_ != state_.sampleMask) {
    // A mask of all ones lets every sample through, which is the same as having no mask, so the
    // test is switched off.
    if (state_.sampleMask != 0xffffffffu) {
      glEnable(GL_SAMPLE_MASK);
      glSampleMaski(0, state_.sampleMask);
    } else {
      glDisable(GL_SAMPLE_MASK);
    }
    appliedSampleMask_ = state_.sampleMask;
  }
}

void Context::ApplyDepthStencil() {
  const D3D11_DEPTH_STENCIL_DESC& d = state_.depthStencilState ? state_.depthStencilState->desc : kDefaultDepthStencil;
  if (d.DepthEnable) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GlComparison(d.DepthFunc));
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // Depth is written only with the test on as well: Direct3D ties writing to DepthEnable, whatever
  // the write mask says.
  glDepthMask(d.DepthEnable && d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
  if (d.StencilEnable) {
    glEnable(GL_STENCIL_TEST);
    // Stencil buffers hold 8 bits, so just the low byte of the reference counts: 0x1ff becomes
    // 0xff.
    const GLint ref = GLint(state_.stencilRef & 0xff);
    // Direct3D has one reference and one read mask for both faces, while GL keeps them per face,
    // so the same pair is given twice.
    glStencilFuncSeparate(GL_FRONT, GlComparison(d.FrontFace.StencilFunc), ref, d.StencilReadMask);
    glStencilFuncSeparate(GL_BACK, GlComparison(d.BackFace.StencilFunc), ref, d.StencilReadMask);
    // GL expects the operations in the order stencil fail, depth fail, pass. Swapping the last two
    // would still compile.
    glStencilOpSeparate(GL_FRONT, GlStencilOp(d.FrontFace.StencilFailOp), GlStencilOp(d.FrontFace.StencilDepthFailOp),
                        GlStencilOp(d.FrontFace.StencilPassOp));
    glStencilOpSeparate(GL_BACK, GlStencilOp(d.BackFace.StencilFailOp), GlStencilOp(d.BackFace.StencilDepthFailOp),
                        GlStencilOp(d.BackFace.StencilPassOp));
    glStencilMaskSeparate(GL_FRONT_AND_BACK, d.StencilWriteMask);
  } else {
    glDisable(GL_STENCIL_TEST);
  }
}

void Context::ApplyViewports() {
  for (UINT i = 0; i < state_.viewportCount; ++i) {
    const D3D11_VIEWPORT& v = state_.viewports[i];
    // The upper-left clip origin lets Direct3D's top-left coordinates go through as they are, with
    // no flip by the target's height.
    glViewportIndexedf(i, v.TopLeftX, v.TopLeftY, v.Width, v.Height);
    glDepthRangeIndexed(i, v.MinDepth, v.MaxDepth);
  }
  for (UINT i = 0; i < state_.scissorCount; ++i) {
    const D3D11_RECT& r = state_.scissors[i];
    // GL rejects a negative size, so an inverted rectangle becomes an empty one: left 10 and right
    // 4 give a width of 0 and cut everything away.
    glScissorIndexed(i, r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top));
  }
  // Direct3D scissors away everything when scissoring has no rectangle.
  if (state_.scissorCount == 0) glScissorIndexed(0, 0, 0, 0, 0);
}

// Walks what the shader declares and not the slots that are filled, so bindings the shader does
// not use cost no GL calls. The slot numbers index the arrays unchecked and must have been
// validated when the shader was created.
void Context::ApplyStage(VnshStage stage) {
  StageBindings& s = state_.stages[stage];
  ShaderBase* shader = s.shader.get();
  if (!shader) return;
  for (const VnshConstantBuffer& cb : shader->info.constantBuffers) {
    Buffer* b = s.constantBuffers[cb.slot].get();
    if (b && b->glName)
      glBindBufferRange(GL_UNIFORM_BUFFER, cb.binding, b->glName, 0, b->width);
  }
  for (const VnshSampler& sm : shader->info.samplers) {
    ShaderResourceView* v = s.resources[sm.textureSlot].get();
    // Texture 0 unbinds the unit, so an empty slot does not go on showing what an earlier draw
    // left there. One texture slot may feed several units, each with its own sampler slot.
    glBindTextureUnit(sm.binding, v ? v->texture : 0);
    SamplerState* st = s.samplers[sm.samplerSlot].get();
    glBindSampler(sm.binding, st ? st->sampler : device_->defaultSampler());
  }
}

void Context::ApplyVertexInput() {
  InputLayout* layout = state_.inputLayout.get();
  GLuint vao = layout ? layout->vao : 0;
  // A core profile context draws nothing without a vertex array bound, even when the vertex shader
  // makes its positions from the vertex number alone. An empty one is created the first time it is
  // needed.
  if (!vao) {
    if (!emptyVao_) glCreateVertexArrays(1, &emptyVao_);
    vao = emptyVao_;
  }
  if (vao != boundVao_) {
    glBindVertexArray(vao);
    boundVao_ = vao;
  }
  if (layout) {
    for (UINT slot = 0; slot < 32; ++slot) {
      // The mask names the slots the layout's elements read from; the other vertex buffers are not
      // sent.
      if (!(layout->slotMask & (1u << slot))) continue;
      Buffer* b = state_.vertexBuffers[slot].get();
      // Buffers are attached to the layout's own vertex array, which keeps them. Two draws with
      // one layout and different buffers therefore need this step in between, even though the
      // bound array does not change.
      glVertexArrayVertexBuffer(vao, slot, b ? b->glName : 0, state_.offsets[slot], GLsizei(state_.strides[slot]));
    }
  }
  Buffer* ib = state_.indexBuffer.get();
  // The index buffer is also part of the vertex array, so it has to be set again after a change of
  // layout.
  glVertexArrayElementBuffer(vao, ib ? ib->glName : 0);
}

// Brings GL in line with the recorded state and tells whether the draw may go ahead; the GL
// context must be current. Each group is sent only when its flag is set, and the flag falls after
// the group is applied, so a draw refused early leaves the remaining changes for the next one.
bool Context::PrepareDraw() {
  // Deferred contexts record state only; nothing executes them.
  if (!immediate() || device_->lost()) return false;
  // A pixel shader is not required: drawing with a vertex shader alone fills just the depth
  // buffer.
  if (!state_.stages[kVnshVertex].shader) return false;
  // Must come ahead of the draw, which could otherwise change texels that the pending copy has yet
  // to read or overwrite.
  if (deferredDst_) SettleDeferredCopyForDraw();
  if (GlTopology(state_.topology) == GL_INVALID_ENUM) return false;
  if (framebufferDirty_) {
    ApplyFramebuffer();
    framebufferDirty_ = false;
  }
  if (!hasTargets_) return false;
  if (programDirty_) {
    // Indexed by VnshStage, so the order has to be vertex, pixel, geometry.
    static const GLbitfield kBits[] = {GL_VERTEX_SHADER_BIT, GL_FRAGMENT_SHADER_BIT, GL_GEOMETRY_SHADER_BIT};
    for (int s = 0; s < 3; ++s) {
      ShaderBase* shader = state_.stages[s].shader.get();
      GLuint program = shader ? shader->Program() : 0;
      // The flag says that a shader was set, not that the program differs: going from A to B and
      // back to A between two draws ends here without a GL call. Program 0 takes the stage out of
      // the pipeline.
      if (program != stagePrograms_[s]) {
        glUseProgramStages(pipeline_, kBits[s], program);
        stagePrograms_[s] = program;
      }
    }
    programDirty_ = false;
  }
  for (int s = 0; s < 3; ++s)
    if (stageDirty_[s]) {
      ApplyStage(VnshStage(s));
      stageDirty_[s] = false;
    }
  if (rasterizerDirty_) {
    ApplyRasterizer();
    rasterizerDirty_ = false;
  }
  if (blendDirty_) {
    ApplyBlend();
    blendDirty_ = false;
  }
  if (depthDirty_) {
    ApplyDepthStencil();
    depthDirty_ = false;
  }
  if (viewportsDirty_) {
    ApplyViewports();
    viewportsDirty_ = false;
  }
  if (inputDirty_) {
    ApplyVertexInput();
    inputDirty_ = false;
  }
  // Direct3D rasterizes nothing without a viewport. The check comes last, so the other state has
  // been applied by then and its flags are clear.
  return state_.viewportCount > 0;
}

// ---- draws -----------------------------------------------------------------------

void Context::Draw(UINT vertexCount, UINT startVertex) {
  if (!immediate() || vertexCount == 0) return;
  GlScope scope(device_);
  // The scope is checked first because PrepareDraw already issues GL calls, and the scope has to
  // last until the draw itself is made.
  if (!scope.ok() || !PrepareDraw()) return;
  glDrawArrays(GlTopology(state_.topology), GLint(startVertex), GLsizei(vertexCount));
}

void Context::DrawIndexed(UINT indexCount, UINT startIndex, int baseVertex) {
  if (!immediate() || indexCount == 0) return;
  // Formats other than the two index formats give a size of 0, which drops the draw before the GL
  // context is taken.
  const UINT size = state_.indexFormat == DXGI_FORMAT_R16_UINT ? 2 : state_.indexFormat == DXGI_FORMAT_R32_UINT ? 4 : 0;
  if (!size || !state_.indexBuffer) return;
  GlScope scope(device_);
  if (!scope.ok() || !PrepareDraw()) return;
  // GL wants a byte offset into the index buffer where Direct3D has a start index: a buffer offset
  // of 100 and start index 6 with 16-bit indices give 100 + 6 * 2 = 112.
  const uintptr_t offset = state_.indexOffset + uintptr_t(startIndex) * size;
  glDrawElementsBaseVertex(GlTopology(state_.topology), GLsizei(indexCount),
                           size == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, reinterpret_cast<const void*>(offset),
                           baseVertex);
}

// ---- clears ----------------------------------------------------------------------

void Context::ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) {
  RenderTargetView* v = Cast<RenderTargetView>(view);
  if (!immediate() || !v || !color) return;
  GlScope scope(device_);
  if (!scope.ok()) return;
  // Has to come before the framebuffer is chosen, because an exchange puts another storage behind
  // the view. If no exchange takes place, the pending copy is settled before the clear destroys
  // the texels it needs.
  if (!ExchangeForClear(v)) SettleDeferredCopy(v->resource());
  GLint drawBuffer = 0;
  const GLuint fbo = ClearFramebufferFor(v, nullptr, &drawBuffer);
  // Clears ignore the scissor and the write mask, as in Direct3D.
  glDisable(GL_SCISSOR_TEST);
  glColorMaski(GLuint(drawBuffer), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // GL leaves the result undefined when the clear call does not match the kind of format, so
  // integer targets get converted values. For an unsigned target -3.0 becomes 0 and 2.7 becomes 2.
  if (v->format->kind == kUint) {
    GLuint c[4];
    for (int i = 0; i < 4; ++i) c[i] = GLuint(std::max(0.0f, color[i]));
    glClearNamedFramebufferuiv(fbo, GL_COLOR, drawBuffer, c);
  } else if (v->format->kind == kSint) {
    GLint c[4];
    for (int i = 0; i < 4; ++i) c[i] = GLint(color[i]);
    glClearNamedFramebufferiv(fbo, GL_COLOR, drawBuffer, c);
  } else {
    glClearNamedFramebufferfv(fbo, GL_COLOR, drawBuffer, color);
  }
  // The scissor test and colour mask were changed behind the cached state, so both groups have to
  // be sent again before the next draw.
  rasterizerDirty_ = blendDirty_ = true;
  ForgetAppliedBlend();
}

void Context::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, UINT8 stencil) {
  DepthStencilView* v = Cast<DepthStencilView>(view);
  if (!immediate() || !v || !(flags & (D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL))) return;
  GlScope scope(device_);
  if (!scope.ok()) return;
  SettleDeferredCopy(v->resource());
  GLint unused = 0;
  const GLuint fbo = ClearFramebufferFor(nullptr, v, &unused);
  glDisable(GL_SCISSOR_TEST);
  // Depth and stencil clears obey the write masks, which may have been left closed by the last
  // draw, so they are opened first.
  glDepthMask(GL_TRUE);
  glStencilMaskSeparate(GL_FRONT_AND_BACK, 0xff);
  // On a view without stencil a request for both clears the depth alone, and a request for stencil
  // alone does nothing.
  const bool hasStencil = v->attachment == GL_DEPTH_STENCIL_ATTACHMENT;
  if ((flags & D3D11_CLEAR_DEPTH) && (flags & D3D11_CLEAR_STENCIL) && hasStencil) {
    // One call for both values, so the driver can clear a packed depth-stencil buffer as a whole.
    glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, depth, stencil);
  } else if (flags & D3D11_CLEAR_DEPTH) {
    glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &depth);
  } else if (hasStencil) {
    const GLint s = stencil;
    glClearNamedFramebufferiv(fbo, GL_STENCIL, 0, &s);
  }
  rasterizerDirty_ = depthDirty_ = true;
}

// Clearing a colour target and then the depth buffer through two framebuffers
// of their own makes a software rasterizer finish the first clear before it
// starts the second (about 2 ms a frame at 1280 x 720 on llvmpipe, where
// each clear alone is deferred). A bound view is cleared through the bound
// framebuffer instead, when its attachments are all of one size, so that the
// clear touches nothing else.
GLuint Context::ClearFramebufferFor(RenderTargetView* colour, DepthStencilView* depthView, GLint* drawBuffer) {
  const ViewBase* view = colour ? static_cast<const ViewBase*>(colour) : depthView;
  RenderTargetView* targets[8];
  UINT count = 0;
  // Stays -1 when the view is not bound as a colour target. For a depth clear colour is null and
  // empty slots are skipped, so no slot can match.
  int slot = -1;
  for (UINT i = 0; i < 8; ++i) {
    targets[i] = state_.renderTargets[i].get();
    if (!targets[i]) continue;
    count = i + 1;
    if (targets[i] == colour) slot = int(i);
  }
  DepthStencilView* depth = state_.depthStencil.get();
  *drawBuffer = slot >= 0 ? slot : 0;
  if (slot >= 0 || (depthView && depth == depthView)) {
    auto extentOf = [](const ViewBase* v) { return std::pair<UINT, UINT>(v->width, v->height); };
    const std::pair<UINT, UINT> extent = extentOf(view);
    // GL limits a framebuffer to the area its attachments have in common. With a 1280 x 720 depth
    // buffer beside a 1920 x 1080 target, a clear through the bound set would miss the target's
    // right and lower parts.
    bool sameSize = !depth || extentOf(depth) == extent;
    for (UINT i = 0; i < count && sameSize; ++i) sameSize = !targets[i] || extentOf(targets[i]) == extent;
    // These are the arguments ApplyFramebuffer builds from the same state, so clear and draw ask
    // for the same set of attachments.
    if (sameSize) return device_->FramebufferFor(targets, count, depth);
  }
  *drawBuffer = 0;
  // Here the view is the sole attachment, so its draw buffer is 0 whatever slot it may be bound
  // to.
  if (colour) return device_->FramebufferFor(&colour, 1, nullptr);
  return device_->FramebufferFor(nullptr, 0, depthView);
}

// ---- resource access ---------------------------------------------------------------

HRESULT Context::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                     D3D11_MAPPED_SUBRESOURCE* mapped) {
  // Zeroed before the checks, so a failed call leaves a null pointer and not the caller's old
  // values.
  if (mapped) *mapped = {};
  Resource* r = ToResource(resource);
  if (!r || !mapped) return E_INVALIDARG;
  if (!immediate()) return DXGI_ERROR_INVALID_CALL;
  // The do-not-wait flag is accepted but has no effect on what follows; other flags are refused.
  if (flags & ~UINT(D3D11_MAP_FLAG_DO_NOT_WAIT)) return E_INVALIDARG;
  // A resource has one mapping at a time, and -1 marks it as free; a second Map fails even for
  // another subresource.
  if (subresource >= r->SubresourceCount() || r->mappedSubresource >= 0) return E_INVALIDARG;
  const bool wantsRead = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
  const bool wantsWrite = type != D3D11_MAP_READ;
  switch (type) {
    case D3D11_MAP_WRITE_DISCARD:
    case D3D11_MAP_WRITE_NO_OVERWRITE:
      if (r->usage != D3D11_USAGE_DYNAMIC) return E_INVALIDARG;
      // Textures are mapped through a CPU copy and sent as a whole by Unmap, so no-overwrite is
      // offered for buffers alone.
      if (type == D3D11_MAP_WRITE_NO_OVERWRITE && r->IsTexture()) return E_INVALIDARG;
      break;
    case D3D11_MAP_READ:
    case D3D11_MAP_WRITE:
    case D3D11_MAP_READ_WRITE:
      if (r->usage != D3D11_USAGE_STAGING) return E_INVALIDARG;
      // The access asked for must have been declared at creation. Reading and writing together
      // needs both flags.
      if ((wantsRead && !(r->cpuAccess & D3D11_CPU_ACCESS_READ)) ||
          (wantsWrite && !(r->cpuAccess & D3D11_CPU_ACCESS_WRITE)))
        return E_INVALIDARG;
      break;
    default:
      return E_INVALIDARG;
  }
  // Once the pointer is out the application may change the contents, so a pending copy has to be
  // dealt with first.
  SettleDeferredCopy(r);
  if (!r->IsTexture()) {
    if (r->usage == D3D11_USAGE_STAGING) {
      mapped->pData = r->cpu.data();
    } else {
      GlScope scope(device_);
      if (!scope.ok()) return E_FAIL;
      // Discard orphans the storage, so the GPU keeps reading the old data;
      // no-overwrite promises not to touch what is in flight.
      const GLbitfield access = GL_MAP_WRITE_BIT | (type == D3D11_MAP_WRITE_DISCARD ? GL_MAP_INVALIDATE_BUFFER_BIT
                                                                                   : GL_MAP_UNSYNCHRONIZED_BIT);
      // The whole buffer is mapped, and discard invalidates all of it: the application must
      // rewrite everything it still needs.
      mapped->pData = glMapNamedBufferRange(r->glName, 0, r->width, access);
      if (!mapped->pData) return E_OUTOFMEMORY;
    }
    mapped->RowPitch = mapped->DepthPitch = r->width;
  } else {
    // Subresources count through the mips of one layer before the next: with 3 mips, number 7 is
    // mip 1 of layer 2. The pointer leads into the CPU copy at that place.
    const UINT mip = subresource % r->mipLevels;
    mapped->pData = r->cpu.data() + r->CpuOffset(subresource);
    mapped->RowPitch = r->CpuRowPitch(mip);
    mapped->DepthPitch = r->CpuDepthPitch(mip);
  }
  // Recorded last, so a Map that failed on the way leaves the resource free to be mapped again.
  r->mappedSubresource = int(subresource);
  r->mappedType = type;
  return S_OK;
}

void Context::Unmap(ID3D11Resource* resource, UINT subresource) {
  Resource* r = ToResource(resource);
  if (!r || r->mappedSubresource != int(subresource)) return;
  r->mappedSubresource = -1;
  // Staging resources were mapped in their CPU memory, so the writes are already where they
  // belong.
  if (r->usage != D3D11_USAGE_DYNAMIC) return;
  GlScope scope(device_);
  if (!scope.ok()) return;
  // A copy recorded while the resource was mapped must still see the old texels, so it is settled
  // ahead of the upload.
  SettleDeferredCopy(r);
  if (!r->IsTexture()) {
    glUnmapNamedBuffer(r->glName);
  } else {
    const UINT mip = subresource % r->mipLevels;
    device_->UploadSubresource(r, subresource, nullptr, r->cpu.data() + r->CpuOffset(subresource), r->CpuRowPitch(mip),
                               r->CpuDepthPitch(mip));
  }
}

void Context::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                                UINT rowPitch, UINT depthPitch) {
  Resource* r = ToResource(resource);
  // Usages other than default are turned away: dynamic and staging resources are written through
  // Map, and immutable ones do not change.
  if (!immediate() || !r || !data || r->usage != D3D11_USAGE_DEFAULT) return;
  if (subresource >= r->SubresourceCount() || r->samples > 1) return;
  if (r->bindFlags & D3D11_BIND_DEPTH_STENCIL) return;
  GlScope scope(device_);
  if (!scope.ok()) return;
  SettleDeferredCopy(r);
  if (!r->IsTexture()) {
    UINT begin = 0, end = r->width;
    if (box) {
      // For a buffer the box counts bytes: left 16 and right 80 write 64 bytes at offset 16. An
      // empty or overlong range drops the whole call.
      begin = box->left, end = box->right;
      if (end <= begin || end > r->width) return;
    }
    glNamedBufferSubData(r->glName, begin, end - begin, data);
    return;
  }
  device_->UploadSubresource(r, subresource, box, data, rowPitch, depthPitch);
}

// Either side may live in GL or in CPU memory, which gives four cases. Three go one subresource at
// a time here, and GL to GL is left to the second loop. CopyResource has made sure that both sides
// share one layout, so a single subresource number and byte count serve both.
void Context::CopyTextures(Resource* dst, Resource* src) {
  for (UINT layer = 0; layer < src->arraySize; ++layer)
    for (UINT mip = 0; mip < src->mipLevels; ++mip) {
      const UINT sub = layer * src->mipLevels + mip;
      const size_t bytes = size_t(src->CpuDepthPitch(mip)) * src->MipDepth(mip);
      if (src->glName && dst->glName) {
        // Whole layers of a mip go at once below.
        continue;
      } else if (src->glName) {
        device_->DownloadSubresource(src, sub, dst->cpu.data() + dst->CpuOffset(sub), bytes);
      } else if (dst->glName) {
        device_->UploadSubresource(dst, sub, nullptr, src->cpu.data() + src->CpuOffset(sub), src->CpuRowPitch(mip),
                                   src->CpuDepthPitch(mip));
      } else {
        std::memcpy(dst->cpu.data() + dst->CpuOffset(sub), src->cpu.data() + src->CpuOffset(sub), bytes);
      }
    }
  if (src->glName && dst->glName) {
    for (UINT mip = 0; mip < src->mipLevels; ++mip) {
      GLsizei w = src->MipWidth(mip), h = src->MipHeight(mip), d = src->MipDepth(mip);
      // GL counts the layers of a 1D array as rows and those of other arrays as depth, while a 3D
      // texture keeps its real depth. A 256 x 256 array of 6 layers is copied as one 256 x 256 x 6
      // block per mip.
      if (src->glTarget == GL_TEXTURE_1D_ARRAY) h = src->arraySize;
      else if (src->glTarget != GL_TEXTURE_3D) d = src->arraySize;
      glCopyImageSubData(src->glName, src->glTarget, mip, 0, 0, 0, dst->glName, dst->glTarget, mip, 0, 0, 0, w, h, d);
    }
  }
}

void Context::CopySubresourceRegion(ID3D11Resource* dstResource, UINT dstSub, UINT dstX, UINT dstY, UINT dstZ,
                                    ID3D11Resource* srcResource, UINT srcSub, const D3D11_BOX* srcBox) {
  Resource* dst = ToResource(dstResource);
  Resource* src = ToResource(srcResource);
  // Texture to texture on the device side, single-sampled, of one texel size;
  // anything else is an invalid call, which Direct3D drops.
  if (!immediate() || !dst || !src || !dst->IsTexture() || !src->IsTexture() || !dst->glName || !src->glName ||
      dst->dimension != src->dimension || dst->samples != 1 || src->samples != 1 ||
      dst->usage == D3D11_USAGE_IMMUTABLE || dst->format->bytes != src->format->bytes ||
      (dst->format->flags & kFmtCompressed) || (src->format->flags & kFmtCompressed))
    return;
  if (dstSub >= dst->SubresourceCount() || srcSub >= src->SubresourceCount()) return;
  if (dst == src && dstSub == srcSub) return;  // overlapping copies are undefined
  const UINT srcMip = srcSub % src->mipLevels, srcLayer = srcSub / src->mipLevels;
  const UINT dstMip = dstSub % dst->mipLevels, dstLayer = dstSub / dst->mipLevels;
  const UINT srcW = src->MipWidth(srcMip), srcH = src->MipHeight(srcMip), srcD = src->MipDepth(srcMip);
  D3D11_BOX box = srcBox ? *srcBox : D3D11_BOX{0, 0, 0, srcW, srcH, srcD};
  // Rejecting empty and inverted boxes here also keeps the unsigned subtractions below from
  // wrapping round.
  if (box.right > srcW || box.bottom > srcH || box.back > srcD || box.left >= box.right || box.top >= box.bottom ||
      box.front >= box.back)
    return;
  const UINT w = box.right - box.left, h = box.bottom - box.top, d = box.back - box.front;
  // The room left is computed by subtraction, since dstX + w could overflow and pass. In a mip 256
  // wide with dstX 200 there is room for 56 texels, so a width of 57 is dropped.
  if (dstX > dst->MipWidth(dstMip) || w > dst->MipWidth(dstMip) - dstX || dstY > dst->MipHeight(dstMip) ||
      h > dst->MipHeight(dstMip) - dstY || dstZ > dst->MipDepth(dstMip) || d > dst->MipDepth(dstMip) - dstZ)
    return;
  GlScope scope(device_);
  if (!scope.ok()) return;
  if (DefersCopy(dst, src, dstSub, srcSub, dstX, dstY, dstZ, &box)) {
    // A copy deferred into another buffer is made first; one into this
    // buffer is overwritten by this one as a whole.
    if (deferredDst_ && deferredDst_.get() != dst) SettleDeferredCopy();
    // The references keep both textures alive until the copy is settled, even if the application
    // releases them meanwhile. Bytes held for an earlier copy are given up, as this one replaces
    // it.
    deferredDst_.reset(dst);
    deferredSrc_.reset(src);
    deferredBytes_ = nullptr;
    return;
  }
  // The copy below runs at once, so a pending one that involves either texture has to come first
  // to keep the order in which they were issued.
  SettleDeferredCopy(dst);
  SettleDeferredCopy(src);
  // GL addresses array layers as the z coordinate (y for 1D arrays).
  auto origin = [](const Resource* r, UINT layer, UINT y, UINT z, GLint* oy, GLint* oz) {
    *oy = GLint(y), *oz = GLint(z);
    if (r->glTarget == GL_TEXTURE_1D_ARRAY) *oy = GLint(layer);
    else if (r->glTarget != GL_TEXTURE_3D && r->arraySize > 1) *oz = GLint(layer);
  };
  GLint sy, sz, dy, dz;
  origin(src, srcLayer, box.top, box.front, &sy, &sz);
  origin(dst, dstLayer, dstY, dstZ, &dy, &dz);
  glCopyImageSubData(src->glName, src->glTarget, GLint(srcMip), GLint(box.left), sy, sz, dst->glName, dst->glTarget,
                     GLint(dstMip), GLint(dstX), dy, dz, GLsizei(w), GLsizei(h), GLsizei(d));
}

void Context::CopyResource(ID3D11Resource* dstResource, ID3D11Resource* srcResource) {
  Resource* dst = ToResource(dstResource);
  Resource* src = ToResource(srcResource);
  // Copying a resource onto itself would change nothing and is dropped.
  if (!immediate() || !dst || !src || dst == src) return;
  // Both must have the same kind, size and layout of subresources.
  if (dst->dimension != src->dimension || dst->width != src->width || dst->height != src->height ||
      dst->depth != src->depth || dst->mipLevels != src->mipLevels || dst->arraySize != src->arraySize ||
      dst->samples != src->samples || dst->usage == D3D11_USAGE_IMMUTABLE)
    return;
  if (dst->IsTexture() && (dst->format->bytes != src->format->bytes ||
                           (dst->format->flags & kFmtCompressed) != (src->format->flags & kFmtCompressed)))
    return;
  GlScope scope(device_);
  if (!scope.ok()) return;
  // Whole-resource copies are carried out at once and not deferred, so earlier pending work on
  // either side goes first.
  SettleDeferredCopy(dst);
  SettleDeferredCopy(src);
  if (!dst->IsTexture()) {
    // A buffer without a GL name lives in CPU memory alone; the four branches cover each pairing
    // of the two places.
    if (src->glName && dst->glName)
      glCopyNamedBufferSubData(src->glName, dst->glName, 0, 0, src->width);
    else if (src->glName)
      glGetNamedBufferSubData(src->glName, 0, src->width, dst->cpu.data());
    else if (dst->glName)
      glNamedBufferSubData(dst->glName, 0, src->width, src->cpu.data());
    else
      std::memcpy(dst->cpu.data(), src->cpu.data(), src->width);
    return;
  }
  CopyTextures(dst, src);
}

void Context::ResolveSubresource(ID3D11Resource* dstResource, UINT dstSub, ID3D11Resource* srcResource, UINT srcSub,
                                 DXGI_FORMAT format) {
  Resource* dst = ToResource(dstResource);
  Resource* src = ToResource(srcResource);
  if (!immediate() || !dst || !src || src->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D ||
      dst->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D || src->samples <= 1 || dst->samples != 1 || !dst->glName)
    return;
  if (srcSub >= src->SubresourceCount() || dstSub >= dst->SubresourceCount()) return;
  const FormatInfo* f = FindFormat(format);
  // Resolving averages the samples, which has no meaning for integer formats, so these are
  // refused. The given format must suit both textures.
  if (!f || f->kind != kFloatLike || !FormatsCompatible(*src->format, *f) || !FormatsCompatible(*dst->format, *f)) return;
  const UINT dstMip = dstSub % dst->mipLevels, dstLayer = dstSub / dst->mipLevels;
  // The source is resolved at full size without scaling, so the chosen destination mip must have
  // exactly its width and height.
  if (dst->MipWidth(dstMip) != src->width || dst->MipHeight(dstMip) != src->height) return;
  GlScope scope(device_);
  if (!scope.ok()) return;
  SettleDeferredCopy(dst);
  SettleDeferredCopy(src);
  GLuint fbos[2];
  glCreateFramebuffers(2, fbos);
  // A multisampled texture has a single mip, so its subresource number is the layer itself.
  if (src->arraySize > 1)
    glNamedFramebufferTextureLayer(fbos[0], GL_COLOR_ATTACHMENT0, src->glName, 0, srcSub);
  else
    glNamedFramebufferTexture(fbos[0], GL_COLOR_ATTACHMENT0, src->glName, 0);
  if (dst->arraySize > 1)
    glNamedFramebufferTextureLayer(fbos[1], GL_COLOR_ATTACHMENT0, dst->glName, dstMip, dstLayer);
  else
    glNamedFramebufferTexture(fbos[1], GL_COLOR_ATTACHMENT0, dst->glName, dstMip);
  glNamedFramebufferReadBuffer(fbos[0], GL_COLOR_ATTACHMENT0);
  const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
  glNamedFramebufferDrawBuffers(fbos[1], 1, &drawBuffer);
  // The scissor test also cuts blits, and a rectangle left by the last draw would leave part of
  // the destination unresolved.
  glDisable(GL_SCISSOR_TEST);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBlitNamedFramebuffer(fbos[0], fbos[1], 0, 0, src->width, src->height, 0, 0, src->width, src->height,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Both framebuffers were used by name and not bound, so boundFramebuffer_ still tells the truth.
  glDeleteFramebuffers(2, fbos);
  rasterizerDirty_ = blendDirty_ = true;
  ForgetAppliedBlend();
}

// ---- the deferred copy into a back buffer -----------------------------------------

// Only a whole-texture copy between single-level 2D textures of one storage
// format: reading the source then gives exactly the bytes the copy would.
bool Context::DefersCopy(Resource* dst, Resource* src, UINT dstSub, UINT srcSub, UINT dstX, UINT dstY, UINT dstZ,
                         const D3D11_BOX* box) const {
  // The caller has already checked the box and sample counts. A 1280 x 720 frame copied in full to
  // the origin of a back buffer of that size qualifies; a box starting at left 1 does not, since
  // the rest of the buffer would have to survive.
  return dst->swapChainBuffer && dst != src && dst->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D &&
         src->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D && dst->glTarget == GL_TEXTURE_2D &&
         src->glTarget == GL_TEXTURE_2D && dst->glInternal == src->glInternal && dst->mipLevels == 1 &&
         src->mipLevels == 1 && dst->arraySize == 1 && src->arraySize == 1 && dst->width == src->width &&
         dst->height == src->height && dstSub == 0 && srcSub == 0 && dstX == 0 && dstY == 0 && dstZ == 0 &&
         box->left == 0 && box->top == 0 && box->right == src->width && box->bottom == src->height;
}

Resource* Context::DeferredCopySource(const Resource* backBuffer) const {
  // Null also when the frame is held as bytes, because the source has been let go by then and may
  // contain something newer.
  return deferredDst_.get() == backBuffer && !deferredBytes_ ? deferredSrc_.get() : nullptr;
}

bool Context::DeferredCopyHeldIn(const Resource* backBuffer, const unsigned char* bytes) const {
  // Null bytes ask whether the copy is held in memory at all; otherwise it must be held in that
  // very buffer.
  return deferredDst_.get() == backBuffer && deferredBytes_ && (!bytes || bytes == deferredBytes_);
}

// The bytes were read from the source as B, G, R, A: uploading them back is
// exact for 8-bit unsigned storage only; anything else keeps the source.
void Context::HoldDeferredCopyIn(const Resource* backBuffer, const unsigned char* bgra) {
  if (deferredDst_.get() != backBuffer || !bgra || backBuffer->glInternal != GL_RGBA8) return;
  // With the source released, drawing into it no longer forces the copy. The bytes are not owned
  // here: they must stay valid and unchanged until the copy is settled or forgotten.
  deferredSrc_.reset();
  deferredBytes_ = bgra;
}

void Context::SettleDeferredCopy() {
  if (!deferredDst_) return;
  Resource* dst = deferredDst_.get();
  GlScope scope(device_);
  if (scope.ok()) {
    if (deferredBytes_)
      glTextureSubImage2D(dst->glName, 0, 0, 0, GLsizei(dst->width), GLsizei(dst->height), GL_BGRA, GL_UNSIGNED_BYTE,
                          deferredBytes_);
    else
      glCopyImageSubData(deferredSrc_->glName, GL_TEXTURE_2D, 0, 0, 0, 0, dst->glName, GL_TEXTURE_2D, 0, 0, 0, 0,
                         GLsizei(dst->width), GLsizei(dst->height), 1);
    // Counts both ways of making the copy, the upload of held bytes as well as the copy from the
    // source.
    ++dst->deferredCopiesMade;
  }
  // Forgotten even when the GL context could not be had, so the copy is not tried again later.
  ForgetDeferredCopy();
}

// A clear of the whole source overwrites everything the copy would have
// read: instead of copying, the back buffer takes the source's storage (the
// finished frame) and the source the back buffer's, which the clear then
// overwrites. So the frame is never copied, and nothing waits here for the
// rasterizer to finish it. The GL context must be current.
bool Context::ExchangeForClear(const RenderTargetView* view) {
  // The source is null once the frame is held as bytes, and then there is no storage to exchange.
  Resource* src = deferredSrc_.get();
  Resource* dst = deferredDst_.get();
  if (!dst || !src || deferredBytes_ || view->resource() != src || !StorageExchangeable(dst, src)) return false;
  // Direct3D clears the whole view whatever the viewport and scissor say:
  // a view of the one level and layer covers every texel.
  if (view->level != 0 || view->layer > 0 || view->width != src->width || view->height != src->height) return false;
  // On failure the pending copy is still in place, and ClearRenderTargetView settles it in the
  // ordinary way.
  if (!ExchangeTextureStorage(dst, src)) return false;
  ++dst->storageExchanges;
  ForgetDeferredCopy();
  // Texture units and the framebuffer may still name the old storages.
  for (bool& d : stageDirty_) d = true;
  framebufferDirty_ = true;
  // The framebuffer may keep its name while its attachment changes, so the cached name is dropped
  // to force a new bind.
  boundFramebuffer_ = GLuint(-1);
  return true;
}

// A draw that reads or writes either texture needs the copy made.
void Context::SettleDeferredCopyForDraw() {
  // A texture bound for output is taken as touched whether or not the draw will really write it.
  bool touched = state_.depthStencil && state_.depthStencil->resource() == deferredDst_.get();
  for (auto& rt : state_.renderTargets)
    touched |= rt && (rt->resource() == deferredDst_.get() || rt->resource() == deferredSrc_.get());
  // Shader views are compared with the destination alone: reading the source leaves its texels as
  // they are, so the copy can wait.
  for (const StageBindings& stage : state_.stages)
    for (auto& srv : stage.resources) touched |= srv && srv->resource() == deferredDst_.get();
  if (touched) SettleDeferredCopy();
}

// Drops the references and the bytes without making the copy, so it is right only after the copy
// was made, replaced by an exchange or deliberately given up.
void Context::ForgetDeferredCopy() {
  deferredDst_.reset();
  deferredSrc_.reset();
  deferredBytes_ = nullptr;
}

}  // namespace vn::d3d
