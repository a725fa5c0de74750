// Objects behind the Direct3D 11 / DXGI interfaces and what they share.
#pragma once

#include <d3d11.h>
#include <dxgi1_6.h>
#include <vnsh_format.h>

// Xlib's macros (None, Bool, ...) must stay out: only handles cross here.
#ifndef EGL_NO_X11
#define EGL_NO_X11
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats.h"
#include "gl_api.h"

namespace vn::d3d {

class Device;
class Context;
class ViewBase;

// Public references come from the API; internal ones from bindings and
// children, so that a released object stays alive while the pipeline uses it.
class RefCounted {
 public:
  ULONG AddRefPublic() { return ++publicRefs_; }
  ULONG ReleasePublic() {
    ULONG left = --publicRefs_;
    if (left == 0 && internalRefs_ == 0) delete this;
    return left;
  }
  void AddRefInternal() { ++internalRefs_; }
  void ReleaseInternal() {
    if (--internalRefs_ == 0 && publicRefs_ == 0) delete this;
  }
  ULONG publicRefCount() const { return publicRefs_; }
  ULONG internalRefCount() const { return internalRefs_; }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> publicRefs_{1};
  std::atomic<ULONG> internalRefs_{0};
};

#define VN_REFCOUNT_METHODS                                               \
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }    \
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }

// Internal strong reference used by the pipeline state.
template <typename T>
class Bound {
 public:
  Bound() = default;
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  ~Bound() { reset(); }
  void reset(T* p = nullptr) {
    if (p) p->AddRefInternal();
    if (ptr_) ptr_->ReleaseInternal();
    ptr_ = p;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Makes the device's GL context current for the scope of an API call and
// drops GL errors at its end, so that none leaks to the next call.
class GlScope {
 public:
  explicit GlScope(Device* device);
  ~GlScope();
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Common part of device children: the device they came from.
class DeviceChildBase : public RefCounted {
 public:
  explicit DeviceChildBase(Device* device);
  ~DeviceChildBase() override;
  Device* device() const { return device_; }
  uint64_t uniqueId() const { return id_; }

 private:
  Device* device_;
  uint64_t id_;
};

#define VN_DEVICE_CHILD_METHODS \
  VN_REFCOUNT_METHODS           \
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;

// ---- resources -------------------------------------------------------------

class Resource : public DeviceChildBase {
 public:
  Resource(Device* device, D3D11_RESOURCE_DIMENSION dimension) : DeviceChildBase(device), dimension(dimension) {}
  ~Resource() override;

  UINT SubresourceCount() const { return mipLevels * arraySize; }
  UINT MipWidth(UINT mip) const { return std::max(1u, width >> mip); }
  UINT MipHeight(UINT mip) const { return std::max(1u, height >> mip); }
  UINT MipDepth(UINT mip) const { return dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? std::max(1u, depth >> mip) : 1u; }
  // Byte offset of a subresource in the CPU copy of staging and dynamic textures.
  size_t CpuOffset(UINT subresource) const { return cpuOffsets[subresource]; }
  UINT CpuRowPitch(UINT mip) const { return RowPitchOf(*format, MipWidth(mip)); }
  UINT CpuDepthPitch(UINT mip) const { return CpuRowPitch(mip) * RowCountOf(*format, MipHeight(mip)); }
  bool IsTexture() const { return dimension != D3D11_RESOURCE_DIMENSION_BUFFER; }

  D3D11_RESOURCE_DIMENSION dimension;
  D3D11_USAGE usage = D3D11_USAGE_DEFAULT;
  UINT bindFlags = 0, cpuAccess = 0, miscFlags = 0;
  // Buffers: byte width in width. Textures: sizes, mips, array slices, samples.
  UINT width = 0, height = 1, depth = 1, mipLevels = 1, arraySize = 1, samples = 1, sampleQuality = 0;
  UINT structureStride = 0;
  const FormatInfo* format = nullptr;
  GLuint glName = 0;     // GL buffer or texture; 0 for staging resources
  GLenum glTarget = 0;   // texture target
  GLenum glInternal = 0; // texture storage format
  std::vector<uint8_t> cpu;  // staging memory, dynamic-texture upload memory
  std::vector<size_t> cpuOffsets;
  int mappedSubresource = -1;
  D3D11_MAP mappedType = D3D11_MAP_READ;
  bool swapChainBuffer = false;  // a swap chain's back buffer: whole copies into it may be deferred
  // How the deferred copies into this back buffer ended: made, or replaced
  // by taking over the source's storage (tests read these).
  UINT deferredCopiesMade = 0, storageExchanges = 0;
  std::vector<ViewBase*> views;  // every live view of the resource, to follow its storage
};

class Buffer final : public ID3D11Buffer, public Resource {
 public:
  explicit Buffer(Device* device) : Resource(device, D3D11_RESOURCE_DIMENSION_BUFFER) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = dimension; }
  void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) override;
};

class Texture1D final : public ID3D11Texture1D, public Resource {
 public:
  explicit Texture1D(Device* device) : Resource(device, D3D11_RESOURCE_DIMENSION_TEXTURE1D) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = dimension; }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE1D_DESC* desc) override;
};

class Texture2D final : public ID3D11Texture2D, public Resource {
 public:
  explicit Texture2D(Device* device) : Resource(device, D3D11_RESOURCE_DIMENSION_TEXTURE2D) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = dimension; }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;
};

class Texture3D final : public ID3D11Texture3D, public Resource {
 public:
  explicit Texture3D(Device* device) : Resource(device, D3D11_RESOURCE_DIMENSION_TEXTURE3D) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = dimension; }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE3D_DESC* desc) override;
};

// The implementation object behind any resource interface pointer.
Resource* ToResource(ID3D11Resource* resource);

// Two textures whose GL storages can trade places without anything that
// reads them seeing a difference but the texels: single-level, single-layer,
// single-sampled 2D textures of one format, size and storage.
bool StorageExchangeable(const Resource* a, const Resource* b);
// Trades the storages, and points every view (and so every cached
// framebuffer) of either at its resource's new storage; false, with nothing
// changed, when GL refuses a view. The GL context must be current; texture
// units bound to the views must be bound again.
bool ExchangeTextureStorage(Resource* a, Resource* b);

// ---- views -------------------------------------------------------------------

class ViewBase : public DeviceChildBase {
 public:
  ViewBase(Device* device, Resource* resource);
  ~ViewBase() override;
  Resource* resource() const { return resource_.get(); }
  ID3D11Resource* resourceInterface() const;

  const FormatInfo* format = nullptr;
  GLuint texture = 0;       // the texture attached or sampled (resource's or ownView)
  GLuint ownView = 0;       // a texture view created for this view
  GLenum target = 0;
  GLint level = 0;
  GLint layer = -1;         // -1: the whole texture (not layered)
  UINT width = 0, height = 0;  // of the mip a target view shows
  // What ownView was made from, to make it again over other storage.
  GLenum viewTarget = 0, viewInternal = 0;
  UINT firstMip = 0, mipCount = 1, firstLayer = 0, layerCount = 1;

 private:
  Bound<Resource> resource_;
};

class ShaderResourceView final : public ID3D11ShaderResourceView, public ViewBase {
 public:
  using ViewBase::ViewBase;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* d) override { *d = desc; }
  D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
};

class RenderTargetView final : public ID3D11RenderTargetView, public ViewBase {
 public:
  using ViewBase::ViewBase;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* d) override { *d = desc; }
  D3D11_RENDER_TARGET_VIEW_DESC desc{};
};

class DepthStencilView final : public ID3D11DepthStencilView, public ViewBase {
 public:
  using ViewBase::ViewBase;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* d) override { *d = desc; }
  D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
  GLenum attachment = GL_DEPTH_ATTACHMENT;
};

// ---- shaders and input layouts -----------------------------------------------

// A parsed VNSH blob; the vectors hold copies, so nothing points into the
// caller's bytes once parsing returned.
struct ShaderInfo {
  VnshStage stage = kVnshVertex;
  std::vector<VnshInput> inputs;
  std::vector<VnshConstantBuffer> constantBuffers;
  std::vector<VnshSampler> samplers;
  std::vector<uint32_t> spirv;
};

// Never reads outside [bytes, bytes + length); false for anything malformed.
bool ParseVnsh(const void* bytes, size_t length, ShaderInfo* out);

class ShaderBase : public DeviceChildBase {
 public:
  ShaderBase(Device* device, ShaderInfo info) : DeviceChildBase(device), info(std::move(info)) {}
  ~ShaderBase() override;
  ShaderInfo info;
  // The separable program of this stage, linked at its first draw: a
  // package creates hundreds of shaders that a run mostly never draws with,
  // and the link is where the driver's compiler runs. 0 when it failed.
  GLuint Program();
  GLuint shader = 0;  // the specialized module, until linked

 private:
  GLuint program_ = 0;
  bool linked_ = false;
};

template <typename Iface>
class Shader final : public Iface, public ShaderBase {
 public:
  using ShaderBase::ShaderBase;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
};
using VertexShader = Shader<ID3D11VertexShader>;
using PixelShader = Shader<ID3D11PixelShader>;
using GeometryShader = Shader<ID3D11GeometryShader>;

struct VertexAttribute {
  GLuint location;
  UINT slot;
  UINT offset;
  const FormatInfo* format;
  bool perInstance;
  UINT stepRate;
};

class InputLayout final : public ID3D11InputLayout, public DeviceChildBase {
 public:
  explicit InputLayout(Device* device) : DeviceChildBase(device) {}
  ~InputLayout() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
  std::vector<VertexAttribute> attributes;
  uint32_t slotMask = 0;  // vertex-buffer slots the layout reads
  GLuint vao = 0;
};

// ---- state objects -----------------------------------------------------------

template <typename Iface, typename Desc>
class StateObject final : public Iface, public DeviceChildBase {
 public:
  StateObject(Device* device, const Desc& desc) : DeviceChildBase(device), desc(desc) {}
  ~StateObject() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_DEVICE_CHILD_METHODS
  void STDMETHODCALLTYPE GetDesc(Desc* d) override { *d = desc; }
  Desc desc;
  GLuint sampler = 0;  // sampler objects only
};
using BlendState = StateObject<ID3D11BlendState, D3D11_BLEND_DESC>;
using DepthStencilState = StateObject<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;
using RasterizerState = StateObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
using SamplerState = StateObject<ID3D11SamplerState, D3D11_SAMPLER_DESC>;

// ---- device context ----------------------------------------------------------

struct StageBindings {
  Bound<ShaderBase> shader;
  std::array<Bound<Buffer>, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT> constantBuffers;
  std::array<Bound<ShaderResourceView>, kVnshTextureUnitsPerStage> resources;
  std::array<Bound<SamplerState>, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT> samplers;
};

struct PipelineState {
  StageBindings stages[3];  // indexed by VnshStage
  Bound<InputLayout> inputLayout;
  std::array<Bound<Buffer>, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> vertexBuffers;
  std::array<UINT, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> strides{}, offsets{};
  Bound<Buffer> indexBuffer;
  DXGI_FORMAT indexFormat = DXGI_FORMAT_UNKNOWN;
  UINT indexOffset = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  std::array<Bound<RenderTargetView>, 8> renderTargets;
  Bound<DepthStencilView> depthStencil;
  Bound<BlendState> blend;
  float blendFactor[4] = {1, 1, 1, 1};
  UINT sampleMask = 0xffffffffu;
  Bound<DepthStencilState> depthStencilState;
  UINT stencilRef = 0;
  Bound<RasterizerState> rasterizer;
  UINT viewportCount = 0;
  D3D11_VIEWPORT viewports[16]{};
  UINT scissorCount = 0;
  D3D11_RECT scissors[16]{};
};

class Context final : public ID3D11DeviceContext, public RefCounted {
 public:
  Context(Device* device, D3D11_DEVICE_CONTEXT_TYPE type);
  ~Context() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;

  void STDMETHODCALLTYPE VSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override;
  void STDMETHODCALLTYPE PSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override;
  void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader*, ID3D11ClassInstance* const*, UINT) override;
  void STDMETHODCALLTYPE PSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override;
  void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader*, ID3D11ClassInstance* const*, UINT) override;
  void STDMETHODCALLTYPE DrawIndexed(UINT, UINT, int) override;
  void STDMETHODCALLTYPE Draw(UINT, UINT) override;
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource*, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE*) override;
  void STDMETHODCALLTYPE Unmap(ID3D11Resource*, UINT) override;
  void STDMETHODCALLTYPE PSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override;
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout*) override;
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT, UINT, ID3D11Buffer* const*, const UINT*, const UINT*) override;
  void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer*, DXGI_FORMAT, UINT) override;
  void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader*, ID3D11ClassInstance* const*, UINT) override;
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY) override;
  void STDMETHODCALLTYPE VSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override;
  void STDMETHODCALLTYPE VSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override;
  void STDMETHODCALLTYPE GSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override;
  void STDMETHODCALLTYPE GSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override;
  void STDMETHODCALLTYPE GSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override;
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT, ID3D11RenderTargetView* const*, ID3D11DepthStencilView*) override;
  void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState*, const float[4], UINT) override;
  void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState*, UINT) override;
  void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState*) override;
  void STDMETHODCALLTYPE RSSetViewports(UINT, const D3D11_VIEWPORT*) override;
  void STDMETHODCALLTYPE RSSetScissorRects(UINT, const D3D11_RECT*) override;
  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource*, UINT, UINT, UINT, UINT, ID3D11Resource*, UINT,
                                               const D3D11_BOX*) override;
  void STDMETHODCALLTYPE CopyResource(ID3D11Resource*, ID3D11Resource*) override;
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource*, UINT, const D3D11_BOX*, const void*, UINT, UINT) override;
  void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView*, const float[4]) override;
  void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView*, UINT, float, UINT8) override;
  void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource*, UINT, ID3D11Resource*, UINT, DXGI_FORMAT) override;
  void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader*, ID3D11ClassInstance* const*, UINT) override {}
  void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader*, ID3D11ClassInstance* const*, UINT) override {}
  void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader*, ID3D11ClassInstance* const*, UINT) override {}
  void STDMETHODCALLTYPE ClearState() override;
  void STDMETHODCALLTYPE Flush() override;
  D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override { return type_; }
  UINT STDMETHODCALLTYPE GetContextFlags() override { return 0; }

  // Drops every binding (the device's last public reference went away).
  void ReleaseBindings();
  // GL state the context assumes; called after something else touched GL.
  void InvalidateGlState();
  // Unbinds a view from the output-merger (swap-chain resize).
  bool UnbindRenderTarget(ViewBase* view);

  // A whole copy into a swap chain's back buffer is only recorded: the
  // present reads the frame from the copy's source, and the copy is made
  // when anything else touches either texture. After the present the
  // frame may also be held as B, G, R, A bytes (the image put on screen),
  // uploaded when the back buffer is needed. The GL context must be current.
  Resource* DeferredCopySource(const Resource* backBuffer) const;
  bool DeferredCopyHeldIn(const Resource* backBuffer, const unsigned char* bytes) const;
  void HoldDeferredCopyIn(const Resource* backBuffer, const unsigned char* bgra);
  void SettleDeferredCopy();
  void SettleDeferredCopy(const Resource* touched) {
    if (deferredDst_ && (touched == deferredDst_.get() || touched == deferredSrc_.get())) SettleDeferredCopy();
  }

 private:
  bool immediate() const { return type_ == D3D11_DEVICE_CONTEXT_IMMEDIATE; }
  void SetConstantBuffers(VnshStage stage, UINT start, UINT count, ID3D11Buffer* const* buffers);
  void SetResources(VnshStage stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views);
  void SetSamplers(VnshStage stage, UINT start, UINT count, ID3D11SamplerState* const* samplers);
  void SetShader(VnshStage stage, ShaderBase* shader);
  bool PrepareDraw();
  void ApplyFramebuffer();
  void ApplyRasterizer();
  void ApplyBlend();
  void ApplyDepthStencil();
  void ApplyViewports();
  void ApplyStage(VnshStage stage);
  void ApplyVertexInput();
  void CopyTextures(Resource* dst, Resource* src);
  bool DefersCopy(Resource* dst, Resource* src, UINT dstSub, UINT srcSub, UINT dstX, UINT dstY, UINT dstZ,
                  const D3D11_BOX* box) const;
  void SettleDeferredCopyForDraw();
  bool ExchangeForClear(const RenderTargetView* view);
  void ForgetDeferredCopy();
  GLuint ClearFramebufferFor(RenderTargetView* colour, DepthStencilView* depth, GLint* drawBuffer);

  Device* device_;
  D3D11_DEVICE_CONTEXT_TYPE type_;
  PipelineState state_;
  // What is in GL right now.
  bool framebufferDirty_ = true, rasterizerDirty_ = true, blendDirty_ = true, depthDirty_ = true;
  bool viewportsDirty_ = true, inputDirty_ = true, programDirty_ = true;
  GLuint boundFramebuffer_ = 0;
  bool hasTargets_ = false;
  GLuint pipeline_ = 0;
  GLuint stagePrograms_[3] = {};
  GLuint boundVao_ = 0;
  GLuint emptyVao_ = 0;
  struct AppliedBlend {
    bool enable;
    UINT mask;
    GLenum factors[4];
    GLenum equations[2];
  };
  AppliedBlend appliedBlend_[8];
  bool appliedAll_ = false;
  int appliedAlphaToCoverage_ = -1;
  float appliedBlendFactor_[4] = {-1, -1, -1, -1};
  UINT appliedSampleMask_ = 0;
  void ForgetAppliedBlend();
  bool stageDirty_[3] = {true, true, true};
  bool scissorEnabled_ = false;
  // The deferred copy: its target, and its source texture or the bytes holding the frame.
  Bound<Resource> deferredDst_, deferredSrc_;
  const unsigned char* deferredBytes_ = nullptr;
};

// ---- device ------------------------------------------------------------------

class Adapter;

class Device final : public ID3D11Device, public IDXGIDevice1 {
 public:
  Device();
  ~Device();
  HRESULT Initialize(Adapter* adapter, D3D_FEATURE_LEVEL level, UINT flags);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++publicRefs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  void AddRefInternal() { ++internalRefs_; }
  void ReleaseInternal();

  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Buffer**) override;
  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture1D**) override;
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**) override;
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture3D**) override;
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC*, ID3D11ShaderResourceView**) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC*, ID3D11RenderTargetView**) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource*, const D3D11_DEPTH_STENCIL_VIEW_DESC*, ID3D11DepthStencilView**) override;
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC*, UINT, const void*, SIZE_T, ID3D11InputLayout**) override;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11VertexShader**) override;
  HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11GeometryShader**) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11PixelShader**) override;
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC*, ID3D11BlendState**) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC*, ID3D11DepthStencilState**) override;
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC*, ID3D11RasterizerState**) override;
  HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC*, ID3D11SamplerState**) override;
  HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT, ID3D11DeviceContext**) override;
  HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT, UINT*) override;
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT, UINT, UINT*) override;
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return featureLevel_; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return lost_ ? DXGI_ERROR_DEVICE_REMOVED : S_OK; }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext**) override;

  // IDXGIDevice1
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;
  HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** ppAdapter) override;
  HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(int priority) override;
  HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(int* priority) override;
  HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT maxLatency) override;
  HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* maxLatency) override;

  // Internal services.
  bool MakeCurrent(EGLSurface surface = EGL_NO_SURFACE);
  EGLDisplay eglDisplay() const { return display_; }
  EGLContext eglContext() const { return context_; }
  Context* immediate() const { return immediate_; }
  UINT maxFrameLatency() const { return maxFrameLatency_; }
  bool supports(uint16_t formatFlags) const;
  // Framebuffer for a set of views, created on first use.
  GLuint FramebufferFor(RenderTargetView* const* targets, UINT count, DepthStencilView* depth);
  void ForgetView(uint64_t viewId);
  uint64_t NextId() { return ++nextId_; }
  GLuint defaultSampler() const { return defaultSampler_; }
  HRESULT CreateTexture2DInternal(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* init, Texture2D** out);
  // Uploads one subresource of a texture from client memory laid out as D3D does.
  void UploadSubresource(Resource* texture, UINT subresource, const D3D11_BOX* box, const void* data, UINT rowPitch,
                         UINT depthPitch);
  // Reads one subresource of a GL texture into client memory laid out as D3D does.
  void DownloadSubresource(Resource* texture, UINT subresource, void* out, size_t capacity);
  void MarkLost() { lost_ = true; }
  bool lost() const { return lost_; }

 private:
  HRESULT InitTexture(Resource* tex, const D3D11_SUBRESOURCE_DATA* init);
  // Validates a texture request and makes the texture with its initial data.
  template <class Tex, class Request>
  HRESULT NewTexture(const Request& request, const D3D11_SUBRESOURCE_DATA* init, Tex** out);
  HRESULT CreateViewCommon(ViewBase* view, Resource* res, DXGI_FORMAT format, GLenum viewTarget, UINT firstMip,
                           UINT mipCount, UINT firstLayer, UINT layerCount, bool needsOwnTexture);
  // A view object over its GL texture view; null, with the failure in *hr, when it cannot be made.
  template <class View, class Desc>
  View* NewView(Resource* res, const Desc& desc, GLenum viewTarget, UINT firstMip, UINT mipCount, UINT firstLayer,
                UINT layerCount, bool needsOwnTexture, HRESULT* hr);

  std::atomic<ULONG> publicRefs_{1};
  std::atomic<ULONG> internalRefs_{0};
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool hasS3tc_ = false, hasBptc_ = false, hasAnisotropy_ = false;
  D3D_FEATURE_LEVEL featureLevel_ = D3D_FEATURE_LEVEL_11_0;
  UINT flags_ = 0;
  UINT maxFrameLatency_ = 3;
  bool lost_ = false;
  Adapter* adapter_ = nullptr;
  Context* immediate_ = nullptr;
  std::atomic<uint64_t> nextId_{0};
  GLuint defaultSampler_ = 0;
  struct FramebufferKey {
    uint64_t ids[9];
    bool operator<(const FramebufferKey& o) const { return std::lexicographical_compare(ids, ids + 9, o.ids, o.ids + 9); }
  };
  std::map<FramebufferKey, GLuint> framebuffers_;
};

// ---- DXGI ------------------------------------------------------------------

// The process-wide surfaceless EGL display, shared by its users: each
// acquire is matched by a release, the last release terminates it.
EGLDisplay AcquireSurfacelessDisplay();
void ReleaseDisplay(EGLDisplay display);
// An OpenGL 4.5 core context on the display, or EGL_NO_CONTEXT.
EGLContext CreateCoreContext(EGLDisplay display);
// The adapter probe's context when it was made on this display and no device
// has taken it yet, else EGL_NO_CONTEXT.
EGLContext TakeSpareContext(EGLDisplay display);
// The GL renderer string of the machine's OpenGL, as the adapter names it.
const std::string& RendererName();
// Waits for the driver loaded ahead of the first device, if one is being
// loaded, and parks its context as the spare.
void SettleDriverStart();
int DriverStartState();

class Output;

class Adapter final : public IDXGIAdapter4, public RefCounted {
 public:
  explicit Adapter(IUnknown* factory);
  ~Adapter() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;
  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** ppOutput) override;
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) override;
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) override;
  HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2* pDesc) override;
  HRESULT STDMETHODCALLTYPE GetDesc3(DXGI_ADAPTER_DESC3* pDesc) override;

 private:
  IUnknown* factory_;
};

// Creates a process adapter whose parent is a fresh factory.
Adapter* CreateDefaultAdapter();

class Output final : public IDXGIOutput6, public RefCounted {
 public:
  Output(Adapter* adapter, HMONITOR monitor, const DXGI_OUTPUT_DESC& desc, int refreshRate);
  ~Output() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  VN_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override;
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* pDesc) override;
  HRESULT STDMETHODCALLTYPE GetDisplayModeList(DXGI_FORMAT, UINT, UINT*, DXGI_MODE_DESC*) override;
  HRESULT STDMETHODCALLTYPE WaitForVBlank() override;
  int refreshRate() const { return refreshRate_; }
  HMONITOR monitor() const { return monitor_; }  // the monitor the output stands for

 private:
  Adapter* adapter_;
  HMONITOR monitor_;
  DXGI_OUTPUT_DESC desc_;
  int refreshRate_;
};

// The outputs of the adapter: one per monitor of the window stand-in.
std::vector<Output*> EnumerateOutputs(Adapter* adapter);

// Vertical-blank clock of a display without one: ticks at the refresh rate
// on the monotonic clock. Returns after the first tick at or after `notBefore`
// (nanoseconds of CLOCK_MONOTONIC), and that tick.
int64_t MonotonicNanoseconds();
int64_t WaitForTick(int refreshRate, int64_t notBefore);
// VN_VSYNC=off turns every vertical-blank wait off.
bool VsyncDisabled();

HRESULT CreateFactory(REFIID riid, void** ppFactory);
HRESULT CreateFactoryWithFlags(UINT flags, REFIID riid, void** ppFactory);
HRESULT CreateSwapChainForWindow(IUnknown* factory, IUnknown* device, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1& desc,
                                 BOOL windowed, UINT refreshNumerator, UINT refreshDenominator, IDXGISwapChain1** out);

}  // namespace vn::d3d
