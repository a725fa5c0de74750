// The device: its GL context, resource and view creation, format queries,
// and D3D11CreateDevice.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "window_link.h"

using namespace vngl;

namespace vn::d3d {

// ---- scopes and children -----------------------------------------------------

GlScope::GlScope(Device* device) : ok_(device && device->MakeCurrent()) {}
GlScope::~GlScope() {
  // With no current context no GL call is allowed, not even glGetError, so a scope that failed to
  // open leaves nothing to check.
  if (!ok_) return;
  // Read once per process: setting the variable after the first scope has closed has no effect.
  static const bool report = std::getenv("VN_GL_DEBUG") != nullptr;
  if (report)
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;) std::fprintf(stderr, "vn d3d11: GL error 0x%x\n", e);
  // GL keeps its error flags until they are read, so what this scope raised must not surface in a
  // later one.
  DrainGlErrors();
}

// The internal reference keeps the device alive for as long as any child exists, even after the
// application has released its last public reference.
DeviceChildBase::DeviceChildBase(Device* device) : device_(device), id_(device->NextId()) {
  device_->AddRefInternal();
}
// May delete the device. The derived destructors have already run by now, so they can still use
// it.
DeviceChildBase::~DeviceChildBase() { device_->ReleaseInternal(); }

// ---- device ------------------------------------------------------------------

namespace {
// What this thread last made current through MakeCurrent. EGL's binding is per thread, so one
// process-wide copy would be wrong for a second thread.
thread_local EGLContext tCurrentContext = EGL_NO_CONTEXT;
thread_local EGLSurface tCurrentSurface = EGL_NO_SURFACE;

// A core profile has no single extension string, so the names are walked by index and compared
// whole. Needs a current context and loaded GL functions.
bool HasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
    if (e && std::strcmp(e, name) == 0) return true;
  }
  return false;
}
}  // namespace

Device::Device() = default;

Device::~Device() {
  delete immediate_;
  if (context_ != EGL_NO_CONTEXT) {
    // Framebuffers and samplers can only be deleted with their context current, and the last
    // release may come from a thread that never used it.
    MakeCurrent();
    for (auto& entry : framebuffers_) glDeleteFramebuffers(1, &entry.second);
    if (defaultSampler_) glDeleteSamplers(1, &defaultSampler_);
    DrainGlErrors();
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // A later context may get the same handle value. With the old one still recorded, MakeCurrent
    // would take it for current and skip the real call.
    tCurrentContext = EGL_NO_CONTEXT;
    tCurrentSurface = EGL_NO_SURFACE;
    eglDestroyContext(display_, context_);
  }
  // Comes after the context is destroyed, since the display's last user terminates it. After a
  // failed Initialize it may be EGL_NO_DISPLAY, which ReleaseDisplay ignores.
  ReleaseDisplay(display_);
  if (adapter_) adapter_->ReleaseInternal();
}

HRESULT Device::Initialize(Adapter* adapter, D3D_FEATURE_LEVEL level, UINT flags) {
  featureLevel_ = level;
  flags_ = flags;
  adapter_ = adapter;
  // Taken before anything can fail, so the destructor's release is matched on every path and the
  // caller may drop its own reference whatever the result.
  adapter_->AddRefInternal();

  // Every window, X11 or headless, gets its frames from off-screen buffers,
  // so the context needs no window system: the surfaceless platform.
  display_ = AcquireSurfacelessDisplay();
  if (display_ == EGL_NO_DISPLAY) return E_FAIL;
  if (!eglBindAPI(EGL_OPENGL_API)) return E_FAIL;
  // Acquiring the display above also waits for a driver start in progress and parks its context as
  // the spare, so this must follow it. Taking the spare gives up the spare's hold on the display;
  // the hold acquired above keeps the display initialized.
  context_ = TakeSpareContext(display_);
  if (context_ == EGL_NO_CONTEXT) context_ = CreateCoreContext(display_);
  if (context_ == EGL_NO_CONTEXT) return E_FAIL;
  if (!MakeCurrent() || !LoadGlFunctions()) return E_FAIL;
  // The one extension a device cannot do without. The three below are optional and only recorded.
  if (!HasExtension("GL_ARB_gl_spirv")) return E_FAIL;
  hasS3tc_ = HasExtension("GL_EXT_texture_compression_s3tc");
  hasBptc_ = HasExtension("GL_ARB_texture_compression_bptc");
  hasAnisotropy_ = HasExtension("GL_ARB_texture_filter_anisotropic") || HasExtension("GL_EXT_texture_filter_anisotropic");

  // Direct3D's conventions: top-left origin, depth 0..1, seamless cubes,
  // sRGB targets always encode, strips restart at the all-ones index.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  // GL pads rows to 4 bytes by default. With 1, rows are tight: three one-byte texels take 3
  // bytes, not 4.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // What Direct3D samples with when no sampler is bound.
  glCreateSamplers(1, &defaultSampler_);
  glSamplerParameteri(defaultSampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameteri(defaultSampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    glSamplerParameteri(defaultSampler_, wrap, GL_CLAMP_TO_EDGE);
  const float white[4] = {1, 1, 1, 1};
  glSamplerParameterfv(defaultSampler_, GL_TEXTURE_BORDER_COLOR, white);
  DrainGlErrors();
  // Made last, so a device that failed earlier has no immediate context; Release and ForgetView
  // test for that.
  immediate_ = new Context(this, D3D11_DEVICE_CONTEXT_IMMEDIATE);
  return S_OK;
}

// Skips the EGL call when this thread already has both the context and the surface. That holds
// only while other code on the thread leaves the binding as it found it, as RendererName does by
// restoring the previous one.
bool Device::MakeCurrent(EGLSurface surface) {
  if (tCurrentContext == context_ && tCurrentSurface == surface) return true;
  if (!eglMakeCurrent(display_, surface, surface, context_)) return false;
  tCurrentContext = context_;
  tCurrentSurface = surface;
  return true;
}

ULONG Device::Release() {
  ULONG left = --publicRefs_;
  if (left == 0) {
    // The pipeline's bindings hold their objects, and the objects the device:
    // drop the bindings so that the last child's release ends the device.
    AddRefInternal();
    if (immediate_) immediate_->ReleaseBindings();
    // Deletes the device if nothing else holds it. If the application still has, say, one texture,
    // the count stays above zero and that texture's destructor ends the device later.
    ReleaseInternal();
  }
  // A local copy, because the device may already be deleted here.
  return left;
}

// Both counts must be zero: children going away never end a device that the application still
// holds.
void Device::ReleaseInternal() {
  if (--internalRefs_ == 0 && publicRefs_ == 0) delete this;
}

// The Direct3D and DXGI interfaces are separate bases with different addresses, hence the casts.
// IUnknown always yields the ID3D11Device pointer, as COM identity requires.
HRESULT Device::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ID3D11Device) {
    *ppv = static_cast<ID3D11Device*>(this);
  } else if (riid == IID_IDXGIObject || riid == IID_IDXGIDevice || riid == IID_IDXGIDevice1) {
    *ppv = static_cast<IDXGIDevice1*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

void Device::GetImmediateContext(ID3D11DeviceContext** out) {
  if (!out) return;
  immediate_->AddRef();
  *out = immediate_;
}

HRESULT Device::CreateDeferredContext(UINT flags, ID3D11DeviceContext** out) {
  // No creation flags are defined for deferred contexts. Without an out pointer the call only
  // validates, hence S_FALSE.
  if (flags != 0) return E_INVALIDARG;
  if (!out) return S_FALSE;
  *out = new Context(this, D3D11_DEVICE_CONTEXT_DEFERRED);
  return S_OK;
}

HRESULT Device::GetParent(REFIID riid, void** ppParent) { return adapter_->QueryInterface(riid, ppParent); }
HRESULT Device::GetAdapter(IDXGIAdapter** out) {
  if (!out) return E_INVALIDARG;
  adapter_->AddRef();
  *out = adapter_;
  return S_OK;
}
// Checks the range only; GetGPUThreadPriority reports 0 whatever was passed.
HRESULT Device::SetGPUThreadPriority(int priority) { return (priority < -7 || priority > 7) ? E_INVALIDARG : S_OK; }
HRESULT Device::GetGPUThreadPriority(int* priority) {
  if (!priority) return E_INVALIDARG;
  *priority = 0;
  return S_OK;
}
HRESULT Device::SetMaximumFrameLatency(UINT maxLatency) {
  if (maxLatency > 16) return E_INVALIDARG;
  // Zero restores the default of 3. A value above 16 has been refused before this, leaving the old
  // setting in place.
  maxFrameLatency_ = maxLatency == 0 ? 3 : maxLatency;
  return S_OK;
}
HRESULT Device::GetMaximumFrameLatency(UINT* maxLatency) {
  if (!maxLatency) return E_INVALIDARG;
  *maxLatency = maxFrameLatency_;
  return S_OK;
}

// Only compressed formats depend on an optional extension; a format with neither flag passes.
bool Device::supports(uint16_t formatFlags) const {
  if ((formatFlags & kFmtS3tc) && !hasS3tc_) return false;
  if ((formatFlags & kFmtBptc) && !hasBptc_) return false;
  return true;
}

// ---- format queries ----------------------------------------------------------

HRESULT Device::CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
  if (!support) return E_INVALIDARG;
  *support = 0;
  const FormatInfo* info = FindFormat(format);
  if (!info || !supports(info->flags)) return E_FAIL;
  UINT s = 0;
  const bool depth = info->kind == kDepth || info->kind == kDepthStencil;
  const bool typeless = info->kind == kTypeless;
  if (info->flags & kFmtTexture) {
    s |= D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_MIP | D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
    if (!depth) s |= D3D11_FORMAT_SUPPORT_TEXTURE3D | D3D11_FORMAT_SUPPORT_TEXTURE1D;
    // The four formats excluded here are those that get DEPTH_STENCIL below: they serve depth
    // views, not shader reads. The two lists must stay in step.
    if (!typeless && !(depth && (format == DXGI_FORMAT_D16_UNORM || format == DXGI_FORMAT_D32_FLOAT ||
                                 format == DXGI_FORMAT_D24_UNORM_S8_UINT || format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT))) {
      s |= D3D11_FORMAT_SUPPORT_SHADER_LOAD;
      if (info->kind == kFloatLike || info->kind == kDepth) s |= D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;
      if (info->kind == kDepth) s |= D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_COMPARISON;
    }
  }
  if (info->flags & kFmtRender) {
    s |= D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    if (info->flags & kFmtBlend) s |= D3D11_FORMAT_SUPPORT_BLENDABLE;
    if (info->kind == kFloatLike) s |= D3D11_FORMAT_SUPPORT_MIP_AUTOGEN;
  }
  if (format == DXGI_FORMAT_D16_UNORM || format == DXGI_FORMAT_D32_FLOAT || format == DXGI_FORMAT_D24_UNORM_S8_UINT ||
      format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT)
    s |= D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
  if (info->flags & kFmtVertex) s |= D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER | D3D11_FORMAT_SUPPORT_BUFFER;
  if (info->flags & kFmtIndex) s |= D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER;
  // Reads the DEPTH_STENCIL bit from s, so this must stay below the line that sets it.
  if ((info->flags & kFmtMultisample) && ((info->flags & kFmtRender) || s & D3D11_FORMAT_SUPPORT_DEPTH_STENCIL)) {
    UINT levels = 0;
    // Four samples decide for multisampling as a whole. The result code can be ignored, as levels
    // stays 0 on failure.
    CheckMultisampleQualityLevels(format, 4, &levels);
    if (levels) {
      s |= D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET | D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD;
      if (info->kind == kFloatLike) s |= D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE;
    }
  }
  if (format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM ||
      format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB || format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB)
    s |= D3D11_FORMAT_SUPPORT_DISPLAY;
  *support = s;
  return S_OK;
}

// Reports one quality level or none. S_OK with 0 levels means that the format is known but the
// sample count is not available.
HRESULT Device::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) {
  if (!levels) return E_INVALIDARG;
  *levels = 0;
  const FormatInfo* info = FindFormat(format);
  if (!info || !supports(info->flags)) return E_INVALIDARG;
  if (sampleCount == 0 || sampleCount > 32) return E_FAIL;
  if (sampleCount == 1) {
    *levels = 1;
    return S_OK;
  }
  if (!(info->flags & kFmtMultisample)) return S_OK;
  GlScope scope(this);
  if (!scope.ok()) return E_FAIL;
  GLint count = 0;
  // Asks for the number of counts first, then for the list. If the driver lists 8, 4 and 2, a
  // request for 4 gives one level and a request for 3 gives none.
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, info->internalFormat, GL_NUM_SAMPLE_COUNTS, 1, &count);
  std::vector<GLint> counts(std::max(count, 0));
  if (count > 0) glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, info->internalFormat, GL_SAMPLES, count, counts.data());
  for (GLint c : counts)
    if (static_cast<UINT>(c) == sampleCount) *levels = 1;
  return S_OK;
}

// ---- framebuffers ------------------------------------------------------------

GLuint Device::FramebufferFor(RenderTargetView* const* targets, UINT count, DepthStencilView* depth) {
  // Eight colour ids and the depth id in slot 8. Unused slots stay 0, so one target with count 1
  // and the same target plus a null with count 2 share a framebuffer. Ids are used rather than
  // addresses, which a new view could reuse.
  FramebufferKey key{};
  for (UINT i = 0; i < count && i < 8; ++i) key.ids[i] = targets[i] ? targets[i]->uniqueId() : 0;
  key.ids[8] = depth ? depth->uniqueId() : 0;
  auto found = framebuffers_.find(key);
  if (found != framebuffers_.end()) return found->second;
  GLuint fbo = 0;
  glCreateFramebuffers(1, &fbo);
  GLenum drawBuffers[8];
  // One past the highest bound slot. For targets A, null, B it ends at 3, and the gap is written
  // as GL_NONE so that B keeps output 2.
  UINT last = 0;
  for (UINT i = 0; i < 8; ++i) {
    RenderTargetView* v = i < count ? targets[i] : nullptr;
    drawBuffers[i] = v ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    if (!v) continue;
    last = i + 1;
    // A negative layer attaches the whole level with all its layers; otherwise a single layer is
    // attached.
    if (v->layer >= 0)
      glNamedFramebufferTextureLayer(fbo, GL_COLOR_ATTACHMENT0 + i, v->texture, v->level, v->layer);
    else
      glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0 + i, v->texture, v->level);
  }
  // With depth only, one GL_NONE entry is still passed, to replace the default draw buffer, colour
  // attachment 0.
  glNamedFramebufferDrawBuffers(fbo, last ? last : 1, drawBuffers);
  glNamedFramebufferReadBuffer(fbo, last ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  if (depth) {
    if (depth->layer >= 0)
      glNamedFramebufferTextureLayer(fbo, depth->attachment, depth->texture, depth->level, depth->layer);
    else
      glNamedFramebufferTexture(fbo, depth->attachment, depth->texture, depth->level);
  }
  // The device owns the framebuffer until ForgetView drops one of its views or the device is
  // destroyed.
  framebuffers_[key] = fbo;
  return fbo;
}

// Drops every cached framebuffer that uses the view, in any colour slot or as depth.
void Device::ForgetView(uint64_t viewId) {
  for (auto it = framebuffers_.begin(); it != framebuffers_.end();) {
    if (std::find(it->first.ids, it->first.ids + 9, viewId) != it->first.ids + 9) {
      glDeleteFramebuffers(1, &it->second);
      it = framebuffers_.erase(it);
      // Deleting a bound framebuffer resets the binding to 0, and GL may hand out the same name
      // again, so what the context remembers can no longer be relied on.
      if (immediate_) immediate_->InvalidateGlState();
    } else {
      ++it;
    }
  }
}

}  // namespace vn::d3d

// ---- entry point -------------------------------------------------------------

using namespace vn::d3d;

extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                            UINT flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT featureLevels,
                                            UINT sdkVersion, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                            ID3D11DeviceContext** ppImmediateContext) {
  // Cleared before any check, so that a failed call leaves null in both.
  if (ppDevice) *ppDevice = nullptr;
  if (ppImmediateContext) *ppImmediateContext = nullptr;
  if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  // An explicit adapter goes with the unknown driver type and only with it.
  if (pAdapter ? driverType != D3D_DRIVER_TYPE_UNKNOWN : driverType == D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
  if (driverType == D3D_DRIVER_TYPE_SOFTWARE && !software) return E_INVALIDARG;
  if (driverType == D3D_DRIVER_TYPE_NULL) return E_INVALIDARG;
  if (!pFeatureLevels && featureLevels) return E_INVALIDARG;

  // Without a list, the Direct3D 11.0 default list (11_1 only when asked).
  static const D3D_FEATURE_LEVEL kDefault[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                               D3D_FEATURE_LEVEL_9_3, D3D_FEATURE_LEVEL_9_2, D3D_FEATURE_LEVEL_9_1};
  const D3D_FEATURE_LEVEL* levels = pFeatureLevels ? pFeatureLevels : kDefault;
  // 6 is the length of kDefault. A list pointer with a count of 0 selects nothing and fails below
  // with E_INVALIDARG.
  UINT levelCount = pFeatureLevels ? featureLevels : 6;
  D3D_FEATURE_LEVEL chosen = D3D_FEATURE_LEVEL(0);
  // The first offered level in the caller's order wins, not the highest: 12_1, 11_0, 11_1 gives
  // 11_0. Zero can mark "none yet" because no offered level has that value.
  for (UINT i = 0; i < levelCount && !chosen; ++i) {
    switch (levels[i]) {
      case D3D_FEATURE_LEVEL_11_1: case D3D_FEATURE_LEVEL_11_0: case D3D_FEATURE_LEVEL_10_1:
      case D3D_FEATURE_LEVEL_10_0: case D3D_FEATURE_LEVEL_9_3: case D3D_FEATURE_LEVEL_9_2:
      case D3D_FEATURE_LEVEL_9_1:
        chosen = levels[i];
        break;
      default:
        break;  // 12_x and unknown values are not offered
    }
  }
  if (!chosen) return E_INVALIDARG;
  if (pFeatureLevel) *pFeatureLevel = chosen;

  Adapter* adapter = nullptr;
  // Either branch leaves one public reference in adapter, which is released after Initialize.
  if (pAdapter) {
    IDXGIAdapter4* ours = nullptr;
    if (FAILED(pAdapter->QueryInterface(IID_IDXGIAdapter4, reinterpret_cast<void**>(&ours)))) return E_INVALIDARG;
    adapter = static_cast<Adapter*>(ours);
  } else {
    adapter = CreateDefaultAdapter();
    if (!adapter) return E_FAIL;
  }
  auto* device = new Device();
  HRESULT hr = device->Initialize(adapter, chosen, flags);
  adapter->Release();
  if (FAILED(hr)) {
    // Drops the only reference, and the destructor cleans up however far Initialize got.
    device->Release();
    return hr;
  }
  // Without an out pointer the call only checks that a device could be made.
  if (!ppDevice && !ppImmediateContext) {
    device->Release();
    return S_FALSE;
  }
  // Must come before the device's creation reference is dropped below, when the caller wants only
  // the context.
  if (ppImmediateContext) device->GetImmediateContext(ppImmediateContext);
  if (ppDevice)
    *ppDevice = device;
  else
    device->Release();
  return S_OK;
}
