// Buffers, textures and their views.
#include <cstring>

#include "internal.h"

using namespace vngl;

namespace vn::d3d {

namespace {

// Ends a creation call by passing the object's creation reference to the caller. There is no
// AddRef here, so the creating function must not release the object afterwards.
template <typename T>
HRESULT Hand(T* object, T** out) {
  if (!out) {
    // A null out pointer asks only whether the description is valid.
    object->Release();
    // S_FALSE still passes a SUCCEEDED test, so a caller that sent no out pointer can tell a valid
    // description from a refused one without owning anything.
    return S_FALSE;
  }
  *out = object;
  return S_OK;
}

bool IsDepthStorage(GLenum internal) {
  return internal == GL_DEPTH_COMPONENT16 || internal == GL_DEPTH_COMPONENT32F || internal == GL_DEPTH24_STENCIL8 ||
         internal == GL_DEPTH32F_STENCIL8;
}

bool HasStencil(GLenum internal) { return internal == GL_DEPTH24_STENCIL8 || internal == GL_DEPTH32F_STENCIL8; }

// A GL texture view of `storage` as the view describes it; 0 when GL refuses.
GLuint MakeTextureView(const ViewBase& view, GLuint storage) {
  // Errors left by earlier GL calls are cleared first; otherwise the glGetError below could blame
  // this view for them and refuse it.
  DrainGlErrors();
  GLuint name = 0;
  // glTextureView wants a name that has been reserved but never bound or given a target.
  // glCreateTextures would fix the target at once and make the view call fail.
  glGenTextures(1, &name);
  glTextureView(name, view.viewTarget, storage, view.viewInternal, view.firstMip, view.mipCount, view.firstLayer,
                view.layerCount);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return 0;
  }
  // A texture view carries its own sampling parameters, so the alpha swizzle set on the storage
  // texture has to be set again here. Formats with this flag then read alpha as 1.
  if (view.format->flags & kFmtAlphaOne) glTextureParameteri(name, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  // Sampling a combined depth-stencil texture yields one aspect at a time. The view's format picks
  // it: X24_TYPELESS_G8_UINT and X32_TYPELESS_G8X24_UINT read stencil, other formats read depth.
  if (HasStencil(view.viewInternal)) {
    const DXGI_FORMAT f = view.format->format;
    const bool stencil = f == DXGI_FORMAT_X24_TYPELESS_G8_UINT || f == DXGI_FORMAT_X32_TYPELESS_G8X24_UINT;
    glTextureParameteri(name, GL_DEPTH_STENCIL_TEXTURE_MODE, stencil ? GL_STENCIL_INDEX : GL_DEPTH_COMPONENT);
  }
  return name;
}

// Texture views made alike show their storages alike, so two of them can
// trade storages by trading names.
bool SameTextureView(const ViewBase& a, const ViewBase& b) {
  // Both views need a texture of their own. A view with ownView 0 uses the resource's name
  // directly and has nothing to trade. Base mip, mip count and layer range must match too, because
  // a GL view fixes them when it is made.
  return a.ownView && b.ownView && a.format == b.format && a.viewTarget == b.viewTarget &&
         a.viewInternal == b.viewInternal && a.firstMip == b.firstMip && a.mipCount == b.mipCount &&
         a.firstLayer == b.firstLayer && a.layerCount == b.layerCount;
}

// Client layout of a texture's pixels for uploads and read-back.
void PixelTransfer(const Resource* tex, GLenum* pf, GLenum* pt) {
  // Depth storage is recognised by its GL internal format, because the resource's own format may
  // be typeless and say nothing of depth. Other textures take the pair from the format table.
  switch (tex->glInternal) {
    case GL_DEPTH_COMPONENT16: *pf = GL_DEPTH_COMPONENT; *pt = GL_UNSIGNED_SHORT; return;
    case GL_DEPTH_COMPONENT32F: *pf = GL_DEPTH_COMPONENT; *pt = GL_FLOAT; return;
    case GL_DEPTH24_STENCIL8: *pf = GL_DEPTH_STENCIL; *pt = GL_UNSIGNED_INT_24_8; return;
    case GL_DEPTH32F_STENCIL8: *pf = GL_DEPTH_STENCIL; *pt = GL_FLOAT_32_UNSIGNED_INT_24_8_REV; return;
    default: *pf = tex->format->pixelFormat; *pt = tex->format->pixelType; return;
  }
}

// Direct3D keeps depth in the low 24 bits and stencil in the top 8; GL the
// other way round.
void D3dToGlDepthStencil(uint32_t* p, size_t count) {
  // The word is rotated left by 8 bits. Stencil 0xAB over depth 0x123456 comes in as 0xAB123456
  // and leaves as 0x123456AB.
  for (size_t i = 0; i < count; ++i) p[i] = (p[i] << 8) | (p[i] >> 24);
}
void GlToD3dDepthStencil(uint32_t* p, size_t count) {
  // The inverse rotation, right by 8 bits: 0x123456AB becomes 0xAB123456 again, so an upload
  // followed by a read-back gives the same words.
  for (size_t i = 0; i < count; ++i) p[i] = (p[i] >> 8) | (p[i] << 24);
}

// Counts the halvings of the largest side down to 1, plus the base level. 256 x 64 gives 9 levels,
// 5 x 1 gives 3 (5, 2, 1), and 1 x 1 gives 1.
UINT FullMipCount(UINT w, UINT h, UINT d) {
  UINT largest = std::max(w, std::max(h, d)), count = 1;
  while (largest > 1) {
    largest >>= 1;
    ++count;
  }
  return count;
}

// Usage, CPU access and bind flags that Direct3D accepts together.
bool UsageValid(D3D11_USAGE usage, UINT bind, UINT cpu) {
  // Bits other than CPU read and write are refused first, so the comparisons below deal with known
  // flags alone.
  if (cpu & ~UINT(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) return false;
  switch (usage) {
    case D3D11_USAGE_DEFAULT:
    case D3D11_USAGE_IMMUTABLE: return cpu == 0;
    // Dynamic resources must ask for write access and nothing else; read together with write is
    // refused.
    case D3D11_USAGE_DYNAMIC: return cpu == D3D11_CPU_ACCESS_WRITE;
    // Staging resources cannot be bound to the pipeline but must allow some CPU access: read,
    // write or both. View creation relies on this, since a resource with a bind flag is thereby
    // never a staging one.
    case D3D11_USAGE_STAGING: return bind == 0 && cpu != 0;
    default: return false;
  }
}

// Bind flags outside this set, such as stream output and unordered access, make buffer and texture
// creation fail with E_INVALIDARG.
constexpr UINT kKnownBindFlags = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                                 D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL;

}  // namespace

// Finds the implementation object behind an interface pointer. The pointer must come from this
// implementation, because the casts trust the reported dimension and check nothing else.
Resource* ToResource(ID3D11Resource* resource) {
  if (!resource) return nullptr;
  D3D11_RESOURCE_DIMENSION d;
  resource->GetType(&d);
  switch (d) {
    // The cast goes down to the concrete class first and converts to Resource on return, which
    // lets the compiler adjust the pointer between the two bases. Reinterpreting the interface
    // pointer directly could yield a wrong address.
    case D3D11_RESOURCE_DIMENSION_BUFFER: return static_cast<Buffer*>(static_cast<ID3D11Buffer*>(resource));
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D: return static_cast<Texture1D*>(static_cast<ID3D11Texture1D*>(resource));
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D: return static_cast<Texture2D*>(static_cast<ID3D11Texture2D*>(resource));
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D: return static_cast<Texture3D*>(static_cast<ID3D11Texture3D*>(resource));
    default: return nullptr;
  }
}

// Tells whether two textures can trade GL names without a visible difference in shape or format.
// Both must be distinct, unmapped, default-usage 2D textures with one mip, one layer and one
// sample, with equal size, format and GL storage.
bool StorageExchangeable(const Resource* a, const Resource* b) {
  auto plain = [](const Resource* r) {
    // A mappedSubresource below zero means nothing is mapped. The name test excludes textures
    // without GL storage.
    return r->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D && r->glTarget == GL_TEXTURE_2D && r->glName != 0 &&
           r->usage == D3D11_USAGE_DEFAULT && r->mipLevels == 1 && r->arraySize == 1 && r->samples == 1 &&
           r->mappedSubresource < 0;
  };
  return a != b && plain(a) && plain(b) && a->format == b->format && a->glInternal == b->glInternal &&
         a->width == b->width && a->height == b->height;
}

// Swaps the GL storage of two resources while their interface objects and views stay the same for
// the caller. Returns false with nothing changed if GL refuses a new view. It does not compare
// sizes or formats itself, so the pair should already satisfy StorageExchangeable.
bool ExchangeTextureStorage(Resource* a, Resource* b) {
  // Texture views made alike on both sides trade names; the others are made
  // over their new storage first, so that a refusal leaves both sides whole.
  std::vector<std::pair<ViewBase*, ViewBase*>> pairs;
  // Holds each view with the replacement texture made for it. The replacements stay apart from the
  // views until no further refusal is possible.
  std::vector<std::pair<ViewBase*, GLuint>> remade;
  // A view may belong to one pair at most; a second trade would undo or mix up the first. The list
  // is scanned linearly.
  auto paired = [&](const ViewBase* v) {
    for (const auto& p : pairs)
      if (p.first == v || p.second == v) return true;
    return false;
  };
  for (ViewBase* va : a->views)
    for (ViewBase* vb : b->views)
      if (!paired(va) && !paired(vb) && SameTextureView(*va, *vb)) pairs.emplace_back(va, vb);
  bool refused = false;
  for (Resource* r : {a, b}) {
    // The name this resource will own after the swap. Replacement views have to be made over it
    // now, while the old names are still in place.
    const GLuint future = r == a ? b->glName : a->glName;
    for (ViewBase* v : r->views) {
      // Views without their own texture need no replacement, since they pick up the resource's new
      // name in the last loop. After one refusal the remaining views are skipped as well.
      if (!v->ownView || paired(v) || refused) continue;
      const GLuint fresh = MakeTextureView(*v, future);
      if (fresh)
        remade.emplace_back(v, fresh);
      else
        refused = true;
    }
  }
  if (refused) {
    // Only the replacements are deleted. The resources and their views have not been touched yet,
    // so both sides remain usable as they were.
    for (auto& [view, fresh] : remade) glDeleteTextures(1, &fresh);
    return false;
  }
  // From here on nothing can be refused, so the changes are made directly on the objects.
  std::swap(a->glName, b->glName);
  // A view's texture stays tied to the storage it was made over. The storage behind va now belongs
  // to b, so va's texture goes to vb and the reverse.
  for (auto& [va, vb] : pairs) std::swap(va->ownView, vb->ownView);
  for (auto& [view, fresh] : remade) {
    // The old view texture still shows the storage that has just moved to the other resource, so
    // it is deleted before its replacement takes its place.
    glDeleteTextures(1, &view->ownView);
    view->ownView = fresh;
  }
  for (Resource* r : {a, b})
    for (ViewBase* v : r->views) {
      // This runs for every view of both resources, since even one without its own texture holds a
      // copy of the resource's name, and that name has just changed.
      v->texture = v->ownView ? v->ownView : r->glName;
      // Cached framebuffers hold the old attachments: made again on next use.
      r->device()->ForgetView(v->uniqueId());
    }
  return true;
}

Resource::~Resource() {
  // Staging resources keep their bytes in CPU memory and have no GL name, so they leave without
  // needing a GL context. Objects released after a failed creation also end here.
  if (!glName) return;
  GlScope scope(device());
  if (dimension == D3D11_RESOURCE_DIMENSION_BUFFER)
    glDeleteBuffers(1, &glName);
  else
    glDeleteTextures(1, &glName);
}

// ---- interface boilerplate ---------------------------------------------------

#define VN_CHILD_GET_DEVICE(cls)                               \
  void cls::GetDevice(ID3D11Device** out) {                    \
    if (!out) return;                                          \
    device()->AddRef();                                        \
    *out = device();                                           \
  }

// One static_cast to the leaf interface serves each listed IID, because IUnknown,
// ID3D11DeviceChild and the resource or view interface are its single-inheritance bases and share
// its address. On success the caller owns a new reference; on a miss the out pointer is set to
// null.
#define VN_QUERY(cls, iface, ...)                                             \
  HRESULT cls::QueryInterface(REFIID riid, void** ppv) {                      \
    if (!ppv) return E_POINTER;                                               \
    for (const GUID* g : {&IID_IUnknown, &IID_ID3D11DeviceChild, __VA_ARGS__}) \
      if (riid == *g) {                                                       \
        *ppv = static_cast<iface*>(this);                                     \
        AddRef();                                                             \
        return S_OK;                                                          \
      }                                                                       \
    *ppv = nullptr;                                                           \
    return E_NOINTERFACE;                                                     \
  }

// The trailing IIDs in each VN_QUERY line are the ones that class answers to beyond IUnknown and
// ID3D11DeviceChild. An interface missing from the list is reported as E_NOINTERFACE.
VN_CHILD_GET_DEVICE(Buffer)
VN_CHILD_GET_DEVICE(Texture1D)
VN_CHILD_GET_DEVICE(Texture2D)
VN_CHILD_GET_DEVICE(Texture3D)
VN_CHILD_GET_DEVICE(ShaderResourceView)
VN_CHILD_GET_DEVICE(RenderTargetView)
VN_CHILD_GET_DEVICE(DepthStencilView)
VN_QUERY(Buffer, ID3D11Buffer, &IID_ID3D11Resource, &IID_ID3D11Buffer)
VN_QUERY(Texture1D, ID3D11Texture1D, &IID_ID3D11Resource, &IID_ID3D11Texture1D)
VN_QUERY(Texture2D, ID3D11Texture2D, &IID_ID3D11Resource, &IID_ID3D11Texture2D)
VN_QUERY(Texture3D, ID3D11Texture3D, &IID_ID3D11Resource, &IID_ID3D11Texture3D)
VN_QUERY(ShaderResourceView, ID3D11ShaderResourceView, &IID_ID3D11View, &IID_ID3D11ShaderResourceView)
VN_QUERY(RenderTargetView, ID3D11RenderTargetView, &IID_ID3D11View, &IID_ID3D11RenderTargetView)
VN_QUERY(DepthStencilView, ID3D11DepthStencilView, &IID_ID3D11View, &IID_ID3D11DepthStencilView)

void Buffer::GetDesc(D3D11_BUFFER_DESC* d) {
  *d = {width, usage, bindFlags, cpuAccess, miscFlags, structureStride};
}
// In this and the other texture descriptions mipLevels is the resolved count, not the requested
// one. A 256-texel texture created with MipLevels 0 reports 9.
void Texture1D::GetDesc(D3D11_TEXTURE1D_DESC* d) {
  *d = {width, mipLevels, arraySize, format->format, usage, bindFlags, cpuAccess, miscFlags};
}
void Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* d) {
  *d = {width, height, mipLevels, arraySize, format->format, {samples, sampleQuality}, usage, bindFlags, cpuAccess,
        miscFlags};
}
void Texture3D::GetDesc(D3D11_TEXTURE3D_DESC* d) {
  *d = {width, height, depth, mipLevels, format->format, usage, bindFlags, cpuAccess, miscFlags};
}

ViewBase::ViewBase(Device* device, Resource* resource) : DeviceChildBase(device) {
  resource_.reset(resource);
  // The resource keeps a plain list of its views so that ExchangeTextureStorage can repoint them.
  // The destructor must take the entry out again, or the list would hold a dangling pointer.
  if (resource) resource->views.push_back(this);
}
ViewBase::~ViewBase() {
  // Members are destroyed after this body has run, so resource_ still refers to the resource here
  // and its list can be edited.
  if (Resource* r = resource_.get()) std::erase(r->views, this);
  GlScope scope(device());
  // Cached framebuffers that use this view are dropped before its texture is deleted, so none is
  // left holding a dead attachment.
  device()->ForgetView(uniqueId());
  if (ownView) glDeleteTextures(1, &ownView);
}

// The reverse of ToResource: it casts down to the concrete class, which then converts to its
// interface. The resource is dereferenced without a test, so the view must have been created with
// one.
ID3D11Resource* ViewBase::resourceInterface() const {
  Resource* r = resource_.get();
  switch (r->dimension) {
    case D3D11_RESOURCE_DIMENSION_BUFFER: return static_cast<Buffer*>(r);
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D: return static_cast<Texture1D*>(r);
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D: return static_cast<Texture2D*>(r);
    default: return static_cast<Texture3D*>(r);
  }
}

// The caller receives its own reference and has to release it, as with GetDevice.
#define VN_VIEW_GET_RESOURCE(cls)                 \
  void cls::GetResource(ID3D11Resource** out) {   \
    if (!out) return;                             \
    *out = resourceInterface();                   \
    (*out)->AddRef();                             \
  }
VN_VIEW_GET_RESOURCE(ShaderResourceView)
VN_VIEW_GET_RESOURCE(RenderTargetView)
VN_VIEW_GET_RESOURCE(DepthStencilView)

// ---- buffers -----------------------------------------------------------------

HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* init, ID3D11Buffer** out) {
  // The out pointer is cleared before the checks, so a failed call leaves the caller with null and
  // not with an old value.
  if (out) *out = nullptr;
  if (!desc || desc->ByteWidth == 0) return E_INVALIDARG;
  if (desc->BindFlags & ~kKnownBindFlags) return E_INVALIDARG;
  if (desc->BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE))
    return E_INVALIDARG;  // buffer views are not offered
  if (!UsageValid(desc->Usage, desc->BindFlags, desc->CPUAccessFlags)) return E_INVALIDARG;
  // Immutable contents cannot be supplied later, so they must come with the creation call.
  if (desc->Usage == D3D11_USAGE_IMMUTABLE && (!init || !init->pSysMem)) return E_INVALIDARG;
  // 65536 bytes divided by 16 per register gives the limit of 4096. A ByteWidth of 20 is refused
  // because it is not a multiple of 16, and so is a constant buffer that also asks for vertex
  // binding.
  if (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) {
    // Whole float4 registers, at most 4096 of them, and nothing else bound.
    if (desc->ByteWidth % 16 || desc->ByteWidth > 65536 || desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER)
      return E_INVALIDARG;
  }
  if (init && !init->pSysMem) return E_INVALIDARG;
  GlScope scope(this);
  if (!scope.ok()) return E_FAIL;
  auto* buffer = new Buffer(this);
  buffer->usage = desc->Usage;
  buffer->bindFlags = desc->BindFlags;
  buffer->cpuAccess = desc->CPUAccessFlags;
  buffer->miscFlags = desc->MiscFlags;
  buffer->structureStride = desc->StructureByteStride;
  buffer->width = desc->ByteWidth;
  // A staging buffer lives in CPU memory alone, filled with zeros when no data is given. Its
  // glName is not set here, and ~Resource then has nothing to delete.
  if (desc->Usage == D3D11_USAGE_STAGING) {
    buffer->cpu.assign(desc->ByteWidth, 0);
    if (init) std::memcpy(buffer->cpu.data(), init->pSysMem, desc->ByteWidth);
  } else {
    DrainGlErrors();
    glCreateBuffers(1, &buffer->glName);
    // A null pointer allocates the storage and leaves its contents undefined. The usage argument
    // is a hint to the driver: stream for dynamic buffers that are rewritten often, static for the
    // rest.
    glNamedBufferData(buffer->glName, desc->ByteWidth, init ? init->pSysMem : nullptr,
                      desc->Usage == D3D11_USAGE_DYNAMIC ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    if (glGetError() != GL_NO_ERROR) {
      // Releasing the creation reference runs ~Resource, which deletes the GL name, so no separate
      // cleanup is needed.
      buffer->Release();
      return E_OUTOFMEMORY;
    }
  }
  return Hand(static_cast<ID3D11Buffer*>(buffer), out);
}

// ---- textures ----------------------------------------------------------------

HRESULT Device::InitTexture(Resource* tex, const D3D11_SUBRESOURCE_DATA* init) {
  // Expects the fields set by FillResource, as sizes, usage and format are read from the object.
  // On failure it may leave a GL name behind in the object; NewTexture releases the object, and
  // that deletes the name.
  const FormatInfo& f = *tex->format;
  if (tex->usage == D3D11_USAGE_IMMUTABLE && !init) return E_INVALIDARG;
  // The data pointers for all subresources are checked before anything is allocated, so a bad
  // array cannot leave a half-filled texture.
  if (init)
    for (UINT i = 0; i < tex->SubresourceCount(); ++i)
      if (!init[i].pSysMem) return E_INVALIDARG;
  if (tex->usage == D3D11_USAGE_STAGING || tex->usage == D3D11_USAGE_DYNAMIC) {
    size_t total = 0;
    for (UINT layer = 0; layer < tex->arraySize; ++layer)
      for (UINT mip = 0; mip < tex->mipLevels; ++mip) {
        // Layers form the outer loop and mips the inner one, so entry number mip + layer *
        // mipLevels matches Direct3D's subresource index. With 3 mips and 2 layers, entry 4 is mip
        // 1 of layer 1.
        tex->cpuOffsets.push_back(total);
        total += size_t(tex->CpuDepthPitch(mip)) * tex->MipDepth(mip);
      }
    tex->cpu.assign(total, 0);
  }
  // Staging textures stop at CPU memory. Dynamic textures passed through the block above too and
  // so have both CPU memory and a GL texture.
  if (tex->usage != D3D11_USAGE_STAGING) {
    GLenum target;
    switch (tex->dimension) {
      case D3D11_RESOURCE_DIMENSION_TEXTURE1D: target = tex->arraySize > 1 ? GL_TEXTURE_1D_ARRAY : GL_TEXTURE_1D; break;
      case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
        if (tex->samples > 1)
          target = tex->arraySize > 1 ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_MULTISAMPLE;
        else
          target = tex->arraySize > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
        break;
      default: target = GL_TEXTURE_3D; break;
    }
    // Target and internal format are stored on the resource because view creation, uploads and
    // read-back choose their GL calls by them.
    tex->glTarget = target;
    tex->glInternal = StorageFormat(f, tex->bindFlags);
    DrainGlErrors();
    glCreateTextures(target, 1, &tex->glName);
    switch (target) {
      case GL_TEXTURE_1D: glTextureStorage1D(tex->glName, tex->mipLevels, tex->glInternal, tex->width); break;
      // GL treats a 1D array as a 2D image whose height is the number of layers, so arraySize
      // takes the place of the height.
      case GL_TEXTURE_1D_ARRAY:
      case GL_TEXTURE_2D: glTextureStorage2D(tex->glName, tex->mipLevels, tex->glInternal, tex->width,
                                             target == GL_TEXTURE_2D ? tex->height : tex->arraySize); break;
      case GL_TEXTURE_2D_ARRAY:
        glTextureStorage3D(tex->glName, tex->mipLevels, tex->glInternal, tex->width, tex->height, tex->arraySize);
        break;
      case GL_TEXTURE_3D:
        glTextureStorage3D(tex->glName, tex->mipLevels, tex->glInternal, tex->width, tex->height, tex->depth);
        break;
      case GL_TEXTURE_2D_MULTISAMPLE:
        // GL_TRUE asks for fixed sample locations, the same for each texel and not dependent on
        // the internal format. Multisample storage has no mip argument; validation has already
        // demanded a single level.
        glTextureStorage2DMultisample(tex->glName, tex->samples, tex->glInternal, tex->width, tex->height, GL_TRUE);
        break;
      default:
        glTextureStorage3DMultisample(tex->glName, tex->samples, tex->glInternal, tex->width, tex->height,
                                      tex->arraySize, GL_TRUE);
        break;
    }
    if (glGetError() != GL_NO_ERROR) return E_OUTOFMEMORY;
    if (f.flags & kFmtAlphaOne) glTextureParameteri(tex->glName, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  }
  // The entries of init follow the subresource order, all mips of layer 0 and then those of layer
  // 1. A null box means the whole subresource.
  if (init)
    for (UINT i = 0; i < tex->SubresourceCount(); ++i)
      UploadSubresource(tex, i, nullptr, init[i].pSysMem, init[i].SysMemPitch, init[i].SysMemSlicePitch);
  // Catches errors raised by the uploads, since the earlier check covered the allocation. Without
  // a GL name the uploads were plain memory copies and there is no GL error to ask for.
  if (tex->glName && glGetError() != GL_NO_ERROR) return E_INVALIDARG;
  return S_OK;
}

namespace {
// Brings the three texture descriptions into one form, so they share validation and setup.
// Dimensions a kind lacks are passed as 1, and maxSize holds the size limit for that kind.
struct TextureRequest {
  UINT width, height, depth, mips, arraySize, samples, quality;
  DXGI_FORMAT format;
  D3D11_USAGE usage;
  UINT bind, cpu, misc;
  UINT maxSize;
};

// Checks a request before anything is allocated. The format and the resolved mip count are written
// only on success, so a caller must not read them after a failure.
HRESULT ValidateTexture(Device* device, const TextureRequest& r, const FormatInfo** formatOut, UINT* mipsOut) {
  const FormatInfo* f = FindFormat(r.format);
  if (!f || !(f->flags & kFmtTexture) || !device->supports(f->flags)) return E_INVALIDARG;
  if (r.width == 0 || r.height == 0 || r.depth == 0 || r.arraySize == 0) return E_INVALIDARG;
  if (r.width > r.maxSize || r.height > r.maxSize || r.depth > r.maxSize || r.arraySize > 2048) return E_INVALIDARG;
  if (r.bind & ~kKnownBindFlags) return E_INVALIDARG;
  if (r.bind & (D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER)) return E_INVALIDARG;
  if (!UsageValid(r.usage, r.bind, r.cpu)) return E_INVALIDARG;
  if (r.misc & D3D11_RESOURCE_MISC_TEXTURECUBE) return E_INVALIDARG;  // cube maps are not offered
  // GL storage is chosen from the format and the bind flags together, so the question whether this
  // texture holds depth is asked with the flags of this request. The R32 and R16 typeless formats
  // count as family members either way.
  const bool depthFamily = IsDepthStorage(StorageFormat(*f, r.bind)) || f->format == DXGI_FORMAT_R32_TYPELESS ||
                           f->format == DXGI_FORMAT_R16_TYPELESS;
  const bool depthFormat = f->kind == kDepth || f->kind == kDepthStencil;
  if (r.bind & D3D11_BIND_DEPTH_STENCIL) {
    if (!depthFamily || !IsDepthStorage(StorageFormat(*f, r.bind))) return E_INVALIDARG;
    // One texture cannot be a depth buffer and a colour target at once.
    if (r.bind & D3D11_BIND_RENDER_TARGET) return E_INVALIDARG;
  }
  // A depth format proper cannot be sampled: that takes its typeless family.
  if ((r.bind & D3D11_BIND_SHADER_RESOURCE) && depthFormat && f->kind != kTypeless &&
      (f->format == DXGI_FORMAT_D16_UNORM || f->format == DXGI_FORMAT_D32_FLOAT ||
       f->format == DXGI_FORMAT_D24_UNORM_S8_UINT || f->format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT))
    return E_INVALIDARG;
  // A typeless format passes here without the render flag, because its render-target view will
  // name a concrete format, and CreateRenderTargetView tests that one.
  if ((r.bind & D3D11_BIND_RENDER_TARGET) && !(f->flags & kFmtRender) && f->kind != kTypeless) return E_INVALIDARG;
  if ((r.bind & D3D11_BIND_RENDER_TARGET) && (f->flags & kFmtCompressed)) return E_INVALIDARG;
  // Compressed formats are stored in 4 x 4 blocks, so both sides must be multiples of 4: 128 x 64
  // passes, 130 x 64 does not. A 1D texture has height 1 and can therefore never be compressed.
  if ((f->flags & kFmtCompressed) && (r.width % 4 || r.height % 4)) return E_INVALIDARG;
  if (depthFamily && IsDepthStorage(StorageFormat(*f, r.bind)) && r.depth > 1) return E_INVALIDARG;
  UINT full = FullMipCount(r.width, r.height, r.depth);
  // Zero asks for the full chain. For 256 x 64 that is 9 levels, and an explicit request for 10 is
  // refused below.
  UINT mips = r.mips == 0 ? full : r.mips;
  if (mips > full) return E_INVALIDARG;
  if (r.samples == 0) return E_INVALIDARG;
  if (r.samples > 1) {
    // Starting from 0 makes an unsupported sample count fail by itself: if the query reports no
    // levels, even quality 0 is not below the count.
    UINT levels = 0;
    device->CheckMultisampleQualityLevels(r.format, r.samples, &levels);
    if (r.quality >= levels || mips != 1 || r.usage != D3D11_USAGE_DEFAULT) return E_INVALIDARG;
  } else if (r.quality != 0) {
    return E_INVALIDARG;
  }
  // A dynamic texture is limited to a single subresource, and so to one block of CPU memory.
  if (r.usage == D3D11_USAGE_DYNAMIC && (mips != 1 || r.arraySize != 1)) return E_INVALIDARG;
  *formatOut = f;
  *mipsOut = mips;
  return S_OK;
}

// Must run before InitTexture, which works from these fields. mips is the resolved count from
// ValidateTexture, not r.mips, which may still be 0.
template <typename Tex>
void FillResource(Tex* tex, const TextureRequest& r, const FormatInfo* f, UINT mips) {
  tex->usage = r.usage;
  tex->bindFlags = r.bind;
  tex->cpuAccess = r.cpu;
  tex->miscFlags = r.misc;
  tex->width = r.width;
  tex->height = r.height;
  tex->depth = r.depth;
  tex->arraySize = r.arraySize;
  tex->mipLevels = mips;
  tex->samples = r.samples;
  tex->sampleQuality = r.quality;
  tex->format = f;
}

// Render-target and depth views name their slices alike, under dimension
// numbers of their own; both are read through these tables.
enum class ViewSlices { Tex1D, Tex1DArray, Tex2D, Tex2DArray, Tex2DMS, Tex2DMSArray, Tex3D, None };
using enum ViewSlices;

// The index is the number of the D3D11_RTV_DIMENSION value, so 4 (TEXTURE2D) gives Tex2D. Unknown
// and buffer views map to None, which ReadSlices refuses.
constexpr ViewSlices kRenderTargetSlices[] = {None, None, Tex1D, Tex1DArray, Tex2D, Tex2DArray, Tex2DMS, Tex2DMSArray, Tex3D};
// Depth views have no buffer entry, so their numbers are one lower: TEXTURE2D is 3 here. There is
// no volume entry either.
constexpr ViewSlices kDepthStencilSlices[] = {None, Tex1D, Tex1DArray, Tex2D, Tex2DArray, Tex2DMS, Tex2DMSArray};

// The dimension comes from the caller's description and may be any number. One outside the table
// becomes None and is never used as an index.
template <size_t N>
ViewSlices SlicesOf(const ViewSlices (&table)[N], int dimension) {
  return dimension >= 0 && size_t(dimension) < N ? table[dimension] : None;
}

// A view without a description covers the whole resource from its first mip.
template <class Desc, size_t N>
HRESULT WholeResourceView(const Resource& res, const ViewSlices (&table)[N], Desc* d) {
  // A typeless format does not say how its bits are to be read, so a view of it needs an explicit
  // description.
  if (res.format->kind == kTypeless) return E_INVALIDARG;
  d->Format = res.format->format;
  const bool array = res.arraySize > 1;
  ViewSlices whole;
  if (res.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D)
    whole = array ? Tex1DArray : Tex1D;
  else if (res.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D)
    whole = Tex3D;
  else if (res.samples > 1)
    whole = array ? Tex2DMSArray : Tex2DMS;
  else
    whole = array ? Tex2DArray : Tex2D;
  // Looks the table up backwards to turn the slice kind into this view type's own number. A plain
  // 2D texture stops at 4 for render targets and at 3 for depth. A volume is not in the depth
  // table, so the search reaches N and fails.
  size_t dimension = 0;
  while (dimension < N && table[dimension] != whole) ++dimension;
  if (dimension == N) return E_INVALIDARG;
  d->ViewDimension = static_cast<decltype(d->ViewDimension)>(dimension);
  // Kinds without a case here need no values, because callers pass a zeroed description and mip 0
  // is what the whole view starts from.
  switch (whole) {
    case Tex1DArray: d->Texture1DArray = {0, 0, res.arraySize}; break;
    case Tex2DArray: d->Texture2DArray = {0, 0, res.arraySize}; break;
    case Tex2DMSArray: d->Texture2DMSArray = {0, res.arraySize}; break;
    // The depth-view description has no Texture3D member. The requires test removes the assignment
    // for that type, which would otherwise fail to compile.
    case Tex3D:
      if constexpr (requires { d->Texture3D; }) d->Texture3D = {0, 0, res.depth};
      break;
    default: break;
  }
  return S_OK;
}

// The defaults describe mip 0 and a single layer, so ReadSlices can leave alone what a dimension
// does not specify.
struct SliceRange {
  UINT mip = 0, firstLayer = 0, layers = 1;
};

// The mip and layers a render-target or depth view writes; false for a
// dimension that does not fit the resource.
template <class Desc>
bool ReadSlices(const Desc& d, ViewSlices slices, const Resource& res, SliceRange* r) {
  // Multisample textures accept only the MS dimensions among the 2D ones, and single-sample
  // textures only the others.
  const bool ms = res.samples > 1;
  switch (slices) {
    case Tex1D: r->mip = d.Texture1D.MipSlice; return true;
    case Tex1DArray:
      r->mip = d.Texture1DArray.MipSlice, r->firstLayer = d.Texture1DArray.FirstArraySlice, r->layers = d.Texture1DArray.ArraySize;
      return true;
    case Tex2D:
      if (ms) return false;
      r->mip = d.Texture2D.MipSlice;
      return true;
    case Tex2DArray:
      if (ms) return false;
      r->mip = d.Texture2DArray.MipSlice, r->firstLayer = d.Texture2DArray.FirstArraySlice, r->layers = d.Texture2DArray.ArraySize;
      return true;
    case Tex2DMS: return ms;
    case Tex2DMSArray:
      if (!ms) return false;
      r->firstLayer = d.Texture2DMSArray.FirstArraySlice, r->layers = d.Texture2DMSArray.ArraySize;
      return true;
    case Tex3D:
      if constexpr (requires { d.Texture3D; }) {
        r->mip = d.Texture3D.MipSlice, r->firstLayer = d.Texture3D.FirstWSlice;
        const UINT depth = res.MipDepth(r->mip);
        // A WSize of -1 means all slices from the first one on. Starting at slice 3 of a mip with
        // depth 8 gives 5. The min keeps the subtraction from wrapping: a start of 10 gives 0
        // layers, which CreateViewCommon refuses.
        r->layers = d.Texture3D.WSize == UINT(-1) ? depth - std::min(r->firstLayer, depth) : d.Texture3D.WSize;
        return true;
      }
      return false;
    default: return false;
  }
}

// The resource of a render-target or depth view, its description (the whole
// resource when none is given) and the slices it writes; null when they do not
// fit. Clears the caller's out pointer first.
template <class Desc, size_t N, class View>
Resource* ReadTargetView(ID3D11Resource* resource, UINT bind, const Desc* pDesc, const ViewSlices (&table)[N], Desc* d,
                         SliceRange* range, View** out) {
  if (out) *out = nullptr;
  Resource* res = ToResource(resource);
  // The resource must have been created with the bind flag that belongs to this kind of view.
  // Buffers are turned away as well.
  if (!res || !res->IsTexture() || !(res->bindFlags & bind)) return nullptr;
  if (pDesc)
    *d = *pDesc;
  else if (FAILED(WholeResourceView(*res, table, d)))
    return nullptr;
  return ReadSlices(*d, SlicesOf(table, d->ViewDimension), *res, range) ? res : nullptr;
}

}  // namespace

template <class Tex, class Request>
HRESULT Device::NewTexture(const Request& r, const D3D11_SUBRESOURCE_DATA* init, Tex** out) {
  *out = nullptr;
  const FormatInfo* f;
  UINT mips;
  // Validation comes first because it needs no GL context, and a refused request then costs no
  // allocation.
  if (HRESULT hr = ValidateTexture(this, r, &f, &mips); FAILED(hr)) return hr;
  GlScope scope(this);
  if (!scope.ok()) return E_FAIL;
  auto* tex = new Tex(this);
  FillResource(tex, r, f, mips);
  // Releasing the half-built texture also frees whatever GL storage InitTexture had created. The
  // caller's out pointer has stayed null since the first line.
  if (HRESULT hr = InitTexture(tex, init); FAILED(hr)) {
    tex->Release();
    return hr;
  }
  *out = tex;
  return S_OK;
}

HRESULT Device::CreateTexture1D(const D3D11_TEXTURE1D_DESC* d, const D3D11_SUBRESOURCE_DATA* init, ID3D11Texture1D** out) {
  if (out) *out = nullptr;
  if (!d) return E_INVALIDARG;
  // Height, depth and sample count are 1 and the quality is 0, so the shared checks pass trivially
  // for what a 1D description cannot express.
  TextureRequest r{d->Width, 1, 1, d->MipLevels, d->ArraySize, 1, 0, d->Format, d->Usage,
                   d->BindFlags, d->CPUAccessFlags, d->MiscFlags, D3D11_REQ_TEXTURE1D_U_DIMENSION};
  // Needs no initial value, as NewTexture writes null to it before anything can fail.
  Texture1D* tex;
  if (HRESULT hr = NewTexture(r, init, &tex); FAILED(hr)) return hr;
  return Hand(static_cast<ID3D11Texture1D*>(tex), out);
}

// Returns the concrete class instead of the interface, for callers inside the implementation.
// Unlike the public function it requires a non-null out pointer, which it writes at once.
HRESULT Device::CreateTexture2DInternal(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA* init, Texture2D** out) {
  *out = nullptr;
  if (!d) return E_INVALIDARG;
  TextureRequest r{d->Width, d->Height, 1, d->MipLevels, d->ArraySize, d->SampleDesc.Count, d->SampleDesc.Quality,
                   d->Format, d->Usage, d->BindFlags, d->CPUAccessFlags, d->MiscFlags,
                   D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION};
  return NewTexture(r, init, out);
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA* init, ID3D11Texture2D** out) {
  if (out) *out = nullptr;
  Texture2D* tex = nullptr;
  HRESULT hr = CreateTexture2DInternal(d, init, &tex);
  if (FAILED(hr)) return hr;
  return Hand(static_cast<ID3D11Texture2D*>(tex), out);
}

HRESULT Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* d, const D3D11_SUBRESOURCE_DATA* init, ID3D11Texture3D** out) {
  if (out) *out = nullptr;
  if (!d) return E_INVALIDARG;
  // Volumes have no layers or multisampling, so arraySize and samples are 1. The one size limit is
  // applied to width, height and depth alike.
  TextureRequest r{d->Width, d->Height, d->Depth, d->MipLevels, 1, 1, 0, d->Format, d->Usage,
                   d->BindFlags, d->CPUAccessFlags, d->MiscFlags, D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION};
  // Refused here because the shared validation would accept a depth binding on a volume that is
  // one slice deep.
  if (d->BindFlags & D3D11_BIND_DEPTH_STENCIL) return E_INVALIDARG;
  // Volumes hold no depth.
  const FormatInfo* f = FindFormat(d->Format);
  if (f && (f->kind == kDepth || f->kind == kDepthStencil)) return E_INVALIDARG;
  Texture3D* tex;
  if (HRESULT hr = NewTexture(r, init, &tex); FAILED(hr)) return hr;
  return Hand(static_cast<ID3D11Texture3D*>(tex), out);
}

// ---- pixel transfer ----------------------------------------------------------

void Device::UploadSubresource(Resource* tex, UINT subresource, const D3D11_BOX* box, const void* data, UINT rowPitch,
                               UINT depthPitch) {
  const FormatInfo& f = *tex->format;
  // Direct3D numbers the mips of layer 0 first, then those of layer 1. With 3 mips, subresource 5
  // is mip 2 of layer 1.
  const UINT mip = subresource % tex->mipLevels, layer = subresource / tex->mipLevels;
  UINT x = 0, y = 0, z = 0, w = tex->MipWidth(mip), h = tex->MipHeight(mip), d = tex->MipDepth(mip);
  if (box) {
    // The right, bottom and back edges are exclusive, so equal edges mean an empty box. Empty,
    // inverted or oversized boxes are dropped silently; the function has no way to report them.
    if (box->right <= box->left || box->bottom <= box->top || box->back <= box->front) return;
    if (box->right > w || box->bottom > h || box->back > d) return;
    x = box->left, y = box->top, z = box->front;
    w = box->right - box->left, h = box->bottom - box->top, d = box->back - box->front;
    // A compressed update has to start on a block corner, that is at multiples of 4.
    if ((f.flags & kFmtCompressed) && (x % 4 || y % 4)) return;
  }
  const UINT tightRow = RowPitchOf(f, w), rows = RowCountOf(f, h);
  // With a single row the row pitch is never used for stepping, so the caller's value is replaced
  // by the tight one; the same goes for the depth pitch of a single slice. Zero means tightly
  // packed.
  if (rowPitch == 0 || rows == 1) rowPitch = tightRow;
  if (depthPitch == 0 || d == 1) depthPitch = rowPitch * rows;
  // The last row of a slice need not be padded to the full pitch. With a tight row of 200 bytes, a
  // pitch of 256 and 4 rows, 3 * 256 + 200 = 968 bytes per slice are enough.
  if (rowPitch < tightRow || depthPitch < rowPitch * (rows - 1) + tightRow) return;

  if (!tex->glName) {
    // Staging memory keeps Direct3D's own layout.
    uint8_t* base = tex->cpu.data() + tex->CpuOffset(subresource);
    const UINT dstRow = tex->CpuRowPitch(mip), dstSlice = tex->CpuDepthPitch(mip);
    // Compressed memory is addressed in blocks, so texel offsets are divided by 4 and f.bytes
    // counts per block. x = 8 becomes block column 2.
    const UINT bx = (f.flags & kFmtCompressed) ? x / 4 : x, by = (f.flags & kFmtCompressed) ? y / 4 : y;
    for (UINT s = 0; s < d; ++s)
      for (UINT r = 0; r < rows; ++r)
        std::memcpy(base + size_t(z + s) * dstSlice + size_t(by + r) * dstRow + size_t(bx) * f.bytes,
                    static_cast<const uint8_t*>(data) + size_t(s) * depthPitch + size_t(r) * rowPitch, tightRow);
    return;
  }
  // GL has no call to upload texels into multisample storage, so the data is ignored.
  if (tex->samples > 1) return;

  // Repack into tight rows; GL then needs no row-length state.
  std::vector<uint8_t> tight(size_t(tightRow) * rows * d);
  for (UINT s = 0; s < d; ++s)
    for (UINT r = 0; r < rows; ++r)
      std::memcpy(tight.data() + (size_t(s) * rows + r) * tightRow,
                  static_cast<const uint8_t*>(data) + size_t(s) * depthPitch + size_t(r) * rowPitch, tightRow);
  // The conversion works on the repacked copy, so the caller's data is never modified.
  if (tex->glInternal == GL_DEPTH24_STENCIL8)
    D3dToGlDepthStencil(reinterpret_cast<uint32_t*>(tight.data()), tight.size() / 4);

  GLenum pf, pt;
  PixelTransfer(tex, &pf, &pt);
  const GLuint name = tex->glName;
  if (f.flags & kFmtCompressed) {
    const GLsizei size = GLsizei(tight.size());
    // Compressed arrays and volumes share the 3D call. The third offset is the layer for an array
    // and the box's front slice for a volume.
    if (tex->glTarget == GL_TEXTURE_2D)
      glCompressedTextureSubImage2D(name, mip, x, y, w, h, tex->glInternal, size, tight.data());
    else
      glCompressedTextureSubImage3D(name, mip, x, y, tex->glTarget == GL_TEXTURE_3D ? z : layer, w, h, d,
                                    tex->glInternal, size, tight.data());
    return;
  }
  switch (tex->glTarget) {
    case GL_TEXTURE_1D: glTextureSubImage1D(name, mip, x, w, pf, pt, tight.data()); break;
    // The layer goes into the y offset and the height is 1, because GL addresses a 1D array as
    // rows of a 2D image.
    case GL_TEXTURE_1D_ARRAY: glTextureSubImage2D(name, mip, x, layer, w, 1, pf, pt, tight.data()); break;
    case GL_TEXTURE_2D: glTextureSubImage2D(name, mip, x, y, w, h, pf, pt, tight.data()); break;
    case GL_TEXTURE_2D_ARRAY: glTextureSubImage3D(name, mip, x, y, layer, w, h, 1, pf, pt, tight.data()); break;
    default: glTextureSubImage3D(name, mip, x, y, z, w, h, d, pf, pt, tight.data()); break;
  }
}

// Reads one whole subresource into out, in Direct3D's layout. capacity is the size of out in
// bytes, which GL uses as a limit: it raises an error instead of writing past it.
void Device::DownloadSubresource(Resource* tex, UINT subresource, void* out, size_t capacity) {
  const FormatInfo& f = *tex->format;
  const UINT mip = subresource % tex->mipLevels, layer = subresource / tex->mipLevels;
  const UINT w = tex->MipWidth(mip), h = tex->MipHeight(mip), d = tex->MipDepth(mip);
  // For a 2D array the layer is the z offset of the read. A volume starts at slice 0, and its
  // depth covers the rest.
  const GLint zOffset = tex->glTarget == GL_TEXTURE_3D ? 0 : GLint(layer);
  GLint yOffset = 0;
  GLsizei height = h;
  // In a 1D array the layer is a row, so it moves to the y offset and a single row is read; z goes
  // back to 0 below.
  if (tex->glTarget == GL_TEXTURE_1D_ARRAY) {
    yOffset = layer;
    height = 1;
  }
  const GLint z = tex->glTarget == GL_TEXTURE_1D_ARRAY ? 0 : zOffset;
  if (f.flags & kFmtCompressed) {
    glGetCompressedTextureSubImage(tex->glName, mip, 0, 0, z, w, h, d, GLsizei(capacity), out);
    return;
  }
  GLenum pf, pt;
  PixelTransfer(tex, &pf, &pt);
  glGetTextureSubImage(tex->glName, mip, 0, yOffset, z, w, height, d, pf, pt, GLsizei(capacity), out);
  // The swap covers capacity / 4 words, not a computed image size, so capacity should match the
  // data read. Words past it would be rotated as well.
  if (tex->glInternal == GL_DEPTH24_STENCIL8) GlToD3dDepthStencil(static_cast<uint32_t*>(out), capacity / 4);
}

// ---- views -------------------------------------------------------------------

HRESULT Device::CreateViewCommon(ViewBase* view, Resource* res, DXGI_FORMAT format, GLenum viewTarget, UINT firstMip,
                                 UINT mipCount, UINT firstLayer, UINT layerCount, bool needsOwnTexture) {
  // Checks format and ranges, then decides whether the view can use the resource's texture
  // directly or needs a GL view. On failure the caller releases the view object.
  const FormatInfo* f = FindFormat(format);
  if (!f || !FormatsCompatible(*res->format, *f)) return E_INVALIDARG;
  // A mip count of 0 is an error here; callers turn Direct3D's "all remaining" value into a real
  // count beforehand.
  if (firstMip >= res->mipLevels || mipCount == 0 || firstMip + mipCount > res->mipLevels) return E_INVALIDARG;
  // The slices of a volume shrink with the mip, so they are counted at the first mip of the view:
  // depth 16 has 8 slices at mip 1.
  const UINT layers = res->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? res->MipDepth(firstMip) : res->arraySize;
  if (firstLayer >= layers || layerCount == 0 || firstLayer + layerCount > layers) return E_INVALIDARG;
  view->format = f;
  // By default the view refers to the resource's own texture; the block below replaces both values
  // when a separate one is made.
  view->texture = res->glName;
  view->target = res->glTarget;
  // GL cannot view depth storage under another internal format, so a depth resource keeps its own
  // whatever the view's format says. Which aspect gets sampled is set in MakeTextureView.
  const GLenum internal = IsDepthStorage(res->glInternal) ? res->glInternal : StorageFormat(*f, res->bindFlags);
  if (needsOwnTexture || internal != res->glInternal) {
    const bool layered = res->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    view->viewTarget = viewTarget;
    view->viewInternal = internal;
    view->firstMip = firstMip;
    view->mipCount = mipCount;
    // A GL view of a volume covers its full depth and demands a layer count of 1, so the slice
    // range is not passed on.
    view->firstLayer = layered ? firstLayer : 0;
    view->layerCount = layered ? layerCount : 1;
    view->ownView = MakeTextureView(*view, res->glName);
    if (!view->ownView) return E_INVALIDARG;
    view->texture = view->ownView;
    view->target = viewTarget;
  }
  return S_OK;
}

template <class View, class Desc>
View* Device::NewView(Resource* res, const Desc& desc, GLenum viewTarget, UINT firstMip, UINT mipCount, UINT firstLayer,
                      UINT layerCount, bool needsOwnTexture, HRESULT* hr) {
  // The constructor adds the view to the resource's list before it is known to be valid. Releasing
  // it on failure runs ~ViewBase, which removes it again.
  auto* view = new View(this, res);
  view->desc = desc;
  *hr = CreateViewCommon(view, res, desc.Format, viewTarget, firstMip, mipCount, firstLayer, layerCount, needsOwnTexture);
  if (FAILED(*hr)) {
    view->Release();
    return nullptr;
  }
  return view;
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                         ID3D11ShaderResourceView** out) {
  if (out) *out = nullptr;
  Resource* res = ToResource(resource);
  // The bind flag also rules out staging textures, which must have none, so the resource has a GL
  // texture to make the view from.
  if (!res || !res->IsTexture() || !(res->bindFlags & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  if (pDesc) {
    d = *pDesc;
  } else {
    if (res->format->kind == kTypeless) return E_INVALIDARG;
    d.Format = res->format->format;
    // Builds the default description from the GL target, which already tells arrays and
    // multisampling apart: all mips and all layers. The plain multisample case has no fields to
    // set.
    switch (res->glTarget) {
      case GL_TEXTURE_1D: d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1D; d.Texture1D = {0, res->mipLevels}; break;
      case GL_TEXTURE_1D_ARRAY: d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1DARRAY; d.Texture1DArray = {0, res->mipLevels, 0, res->arraySize}; break;
      case GL_TEXTURE_2D: d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D; d.Texture2D = {0, res->mipLevels}; break;
      case GL_TEXTURE_2D_ARRAY: d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY; d.Texture2DArray = {0, res->mipLevels, 0, res->arraySize}; break;
      case GL_TEXTURE_2D_MULTISAMPLE: d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS; break;
      case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY; d.Texture2DMSArray = {0, res->arraySize}; break;
      default: d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D; d.Texture3D = {0, res->mipLevels}; break;
    }
  }
  // A count of -1 means all mips from the first one on: 5 levels starting at 2 give 3. A start
  // past the end gives 0 and not a wrapped number, and CreateViewCommon then refuses it.
  auto mipsFrom = [&](UINT first, UINT count) { return count == UINT(-1) ? (first < res->mipLevels ? res->mipLevels - first : 0) : count; };
  GLenum target;
  UINT firstMip = 0, mips = 1, firstLayer = 0, layers = 1;
  const bool ms = res->samples > 1;
  switch (d.ViewDimension) {
    case D3D11_SRV_DIMENSION_TEXTURE1D:
      if (res->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE1D) return E_INVALIDARG;
      target = GL_TEXTURE_1D, firstMip = d.Texture1D.MostDetailedMip, mips = mipsFrom(firstMip, d.Texture1D.MipLevels);
      break;
    case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
      if (res->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE1D) return E_INVALIDARG;
      target = GL_TEXTURE_1D_ARRAY, firstMip = d.Texture1DArray.MostDetailedMip;
      mips = mipsFrom(firstMip, d.Texture1DArray.MipLevels);
      firstLayer = d.Texture1DArray.FirstArraySlice, layers = d.Texture1DArray.ArraySize;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2D:
      if (res->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D || ms) return E_INVALIDARG;
      target = GL_TEXTURE_2D, firstMip = d.Texture2D.MostDetailedMip, mips = mipsFrom(firstMip, d.Texture2D.MipLevels);
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
      if (res->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D || ms) return E_INVALIDARG;
      target = GL_TEXTURE_2D_ARRAY, firstMip = d.Texture2DArray.MostDetailedMip;
      mips = mipsFrom(firstMip, d.Texture2DArray.MipLevels);
      firstLayer = d.Texture2DArray.FirstArraySlice, layers = d.Texture2DArray.ArraySize;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DMS:
      // Testing the sample count is enough, because the 1D and 3D creation functions always ask
      // for one sample.
      if (!ms) return E_INVALIDARG;
      target = GL_TEXTURE_2D_MULTISAMPLE;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
      if (!ms) return E_INVALIDARG;
      target = GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
      firstLayer = d.Texture2DMSArray.FirstArraySlice, layers = d.Texture2DMSArray.ArraySize;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE3D:
      if (res->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE3D) return E_INVALIDARG;
      target = GL_TEXTURE_3D, firstMip = d.Texture3D.MostDetailedMip, mips = mipsFrom(firstMip, d.Texture3D.MipLevels);
      break;
    default:
      return E_INVALIDARG;
  }
  const FormatInfo* f = FindFormat(d.Format);
  // Sampling needs a concrete interpretation, so a typeless format is refused even when the
  // description names it explicitly.
  if (!f || f->kind == kTypeless) return E_INVALIDARG;
  GlScope scope(this);
  if (!scope.ok()) return E_FAIL;
  // Every shader view is a GL texture view: it fixes the mip and layer range
  // and the format that sampling sees.
  HRESULT hr;
  auto* view = NewView<ShaderResourceView>(res, d, target, firstMip, mips, firstLayer, layers, true, &hr);
  if (!view) return hr;
  return Hand(static_cast<ID3D11ShaderResourceView*>(view), out);
}

HRESULT Device::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                       ID3D11RenderTargetView** out) {
  D3D11_RENDER_TARGET_VIEW_DESC d{};
  SliceRange range;
  Resource* res = ReadTargetView(resource, D3D11_BIND_RENDER_TARGET, pDesc, kRenderTargetSlices, &d, &range, out);
  if (!res) return E_INVALIDARG;
  const UINT mip = range.mip, firstLayer = range.firstLayer, layers = range.layers;
  const FormatInfo* f = FindFormat(d.Format);
  // Tests the view's format, not the resource's. This is where a typeless render target gets the
  // check that ValidateTexture let pass.
  if (!f || !(f->flags & kFmtRender)) return E_INVALIDARG;
  GlScope scope(this);
  if (!scope.ok()) return E_FAIL;
  // A GL view is needed only when the view's format maps to other storage than the texture has.
  // Otherwise the resource's texture is attached directly and level and layer select the part.
  const bool differentFormat = StorageFormat(*f, res->bindFlags) != res->glInternal;
  const GLenum target = res->glTarget;
  HRESULT hr;
  auto* view = NewView<RenderTargetView>(res, d, target, mip, 1, firstLayer, layers, differentFormat, &hr);
  if (!view) return hr;
  const bool arrayTarget = target == GL_TEXTURE_1D_ARRAY || target == GL_TEXTURE_2D_ARRAY ||
                           target == GL_TEXTURE_2D_MULTISAMPLE_ARRAY || target == GL_TEXTURE_3D;
  // The size is that of the chosen mip, not of the whole resource.
  view->width = res->MipWidth(mip);
  view->height = res->MipHeight(mip);
  if (view->ownView) {
    // The view's own texture begins at the chosen mip, so its level 0 is already that mip; passing
    // mip again would count it twice.
    view->level = 0;
    view->layer = arrayTarget && layers == 1 ? 0 : -1;
  } else {
    view->level = mip;
    // Without a texture of its own the view addresses the resource directly: mip 2, layer 5 of an
    // array gives level 2 and layer 5. -1 marks a view that does not pick a single layer.
    view->layer = arrayTarget && layers == 1 ? GLint(firstLayer) : -1;
  }
  return Hand(static_cast<ID3D11RenderTargetView*>(view), out);
}

HRESULT Device::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                       ID3D11DepthStencilView** out) {
  SliceRange range;
  D3D11_DEPTH_STENCIL_VIEW_DESC d{};
  Resource* res = ReadTargetView(resource, D3D11_BIND_DEPTH_STENCIL, pDesc, kDepthStencilSlices, &d, &range, out);
  if (!res) return E_INVALIDARG;
  const FormatInfo* f = FindFormat(d.Format);
  // The view must name one of the four concrete depth formats. Typeless names and those that read
  // a single aspect are for shader views.
  if (!f || (f->kind != kDepth && f->kind != kDepthStencil) ||
      !(d.Format == DXGI_FORMAT_D16_UNORM || d.Format == DXGI_FORMAT_D32_FLOAT ||
        d.Format == DXGI_FORMAT_D24_UNORM_S8_UINT || d.Format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT))
    return E_INVALIDARG;
  if (d.Flags & ~UINT(D3D11_DSV_READ_ONLY_DEPTH | D3D11_DSV_READ_ONLY_STENCIL)) return E_INVALIDARG;
  const UINT mip = range.mip, firstLayer = range.firstLayer, layers = range.layers;
  GlScope scope(this);
  if (!scope.ok()) return E_FAIL;
  HRESULT hr;
  // Passing false suffices for depth: CreateViewCommon keeps the internal format of depth storage,
  // so no separate texture is made. Level and layer below therefore count within the resource
  // itself.
  auto* view = NewView<DepthStencilView>(res, d, res->glTarget, mip, 1, firstLayer, layers, false, &hr);
  if (!view) return hr;
  // Volumes are absent from this test because CreateTexture3D refuses the depth-stencil bind flag.
  const bool arrayTarget = res->glTarget == GL_TEXTURE_1D_ARRAY || res->glTarget == GL_TEXTURE_2D_ARRAY ||
                           res->glTarget == GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
  view->level = mip;
  view->layer = arrayTarget && layers == 1 ? GLint(firstLayer) : -1;
  // The attachment point follows the actual storage. Combined formats must be attached for both
  // aspects, while depth-only storage would make a framebuffer incomplete at the combined point.
  view->attachment = HasStencil(res->glInternal) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
  view->width = res->MipWidth(mip);
  view->height = res->MipHeight(mip);
  return Hand(static_cast<ID3D11DepthStencilView*>(view), out);
}

}  // namespace vn::d3d
