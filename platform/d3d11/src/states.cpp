// Blend, depth-stencil, rasterizer and sampler state objects.
#include "internal.h"
#include "state_mapping.h"

using namespace vngl;

namespace vn::d3d {

template <typename Iface, typename Desc>
StateObject<Iface, Desc>::~StateObject() {
  // Of the create methods below, only CreateSamplerState stores a GL name here. The other three
  // kinds of state have no GL object to delete, so they skip the scope.
  if (sampler) {
    GlScope scope(device());
    glDeleteSamplers(1, &sampler);
  }
}

template <typename Iface, typename Desc>
void StateObject<Iface, Desc>::GetDevice(ID3D11Device** out) {
  if (!out) return;
  // The caller gets a reference of its own and has to release it.
  device()->AddRef();
  *out = device();
}

template <typename Iface, typename Desc>
HRESULT StateObject<Iface, Desc>::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // VnInterfaceIid supplies the IID that belongs to Iface, so this one body answers for all four
  // state interfaces.
  if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == VnInterfaceIid<Iface>::value) {
    *ppv = static_cast<Iface*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The member bodies live in this .cpp, so other sources can link only against the instantiations
// listed here; a further state type needs its own line.
template class StateObject<ID3D11BlendState, D3D11_BLEND_DESC>;
template class StateObject<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;
template class StateObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
template class StateObject<ID3D11SamplerState, D3D11_SAMPLER_DESC>;

namespace {

bool BlendFactorValid(D3D11_BLEND b, bool alpha) {
  switch (b) {
    case D3D11_BLEND_SRC_COLOR: case D3D11_BLEND_INV_SRC_COLOR: case D3D11_BLEND_DEST_COLOR:
    case D3D11_BLEND_INV_DEST_COLOR: case D3D11_BLEND_SRC1_COLOR: case D3D11_BLEND_INV_SRC1_COLOR:
      return !alpha;  // colour factors have no meaning for the alpha channel
    // Everything else is left to the mapping table: a factor is accepted exactly when
    // GlBlendFactor has a GL equivalent for it.
    default:
      return GlBlendFactor(b) != GL_INVALID_ENUM;
  }
}

// The range checks here and below rely on consecutive enumerators. These run from 1 to 8, so the 0
// of a zeroed descriptor is refused.
bool ComparisonValid(D3D11_COMPARISON_FUNC f) { return f >= D3D11_COMPARISON_NEVER && f <= D3D11_COMPARISON_ALWAYS; }
bool StencilOpValid(D3D11_STENCIL_OP op) { return op >= D3D11_STENCIL_OP_KEEP && op <= D3D11_STENCIL_OP_DECR; }
bool FaceValid(const D3D11_DEPTH_STENCILOP_DESC& f) {
  return StencilOpValid(f.StencilFailOp) && StencilOpValid(f.StencilDepthFailOp) && StencilOpValid(f.StencilPassOp) &&
         ComparisonValid(f.StencilFunc);
}
bool AddressValid(D3D11_TEXTURE_ADDRESS_MODE m) {
  return m >= D3D11_TEXTURE_ADDRESS_WRAP && m <= D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
}
// The values are bit patterns that CreateSamplerState takes apart: 0x01 mip, 0x04 mag and 0x10 min
// linear, 0x40 anisotropic, 0x80 comparison. Anisotropic is accepted only with all three linear
// bits, as 0x55 or 0xd5; 0x41 is refused.
bool FilterValid(D3D11_FILTER f) {
  switch (f) {
    case 0x00: case 0x01: case 0x04: case 0x05: case 0x10: case 0x11: case 0x14: case 0x15: case 0x55:
    case 0x80: case 0x81: case 0x84: case 0x85: case 0x90: case 0x91: case 0x94: case 0x95: case 0xd5:
      return true;
    default:
      return false;
  }
}

// Takes over the caller's reference: it either moves to *out or, when out is null, is dropped.
// S_FALSE then tells that the descriptor was valid but no object was returned.
template <typename T>
HRESULT Hand(T* object, T** out) {
  if (!out) {
    object->Release();
    return S_FALSE;
  }
  *out = object;
  return S_OK;
}

}  // namespace

HRESULT Device::CreateBlendState(const D3D11_BLEND_DESC* d, ID3D11BlendState** out) {
  if (out) *out = nullptr;
  if (!d) return E_INVALIDARG;
  // Without independent blending only target 0 is checked, because the other seven are overwritten
  // below and may hold anything.
  const int targets = d->IndependentBlendEnable ? 8 : 1;
  for (int i = 0; i < targets; ++i) {
    const D3D11_RENDER_TARGET_BLEND_DESC& rt = d->RenderTarget[i];
    // One bit per channel, so 15 is all four. The mask applies with blending off too, hence the
    // check before the skip.
    if (rt.RenderTargetWriteMask > 15) return E_INVALIDARG;
    if (!rt.BlendEnable) continue;
    if (!BlendFactorValid(rt.SrcBlend, false) || !BlendFactorValid(rt.DestBlend, false) ||
        !BlendFactorValid(rt.SrcBlendAlpha, true) || !BlendFactorValid(rt.DestBlendAlpha, true) ||
        GlBlendOp(rt.BlendOp) == GL_INVALID_ENUM || GlBlendOp(rt.BlendOpAlpha) == GL_INVALID_ENUM)
      return E_INVALIDARG;
  }
  // The descriptor is const, so the targets are filled in on a copy, and the state object receives
  // that form.
  D3D11_BLEND_DESC copy = *d;
  // Without independent blending every target follows the first.
  if (!copy.IndependentBlendEnable)
    for (int i = 1; i < 8; ++i) copy.RenderTarget[i] = copy.RenderTarget[0];
  return Hand(static_cast<ID3D11BlendState*>(new BlendState(this, copy)), out);
}

HRESULT Device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* d, ID3D11DepthStencilState** out) {
  if (out) *out = nullptr;
  if (!d) return E_INVALIDARG;
  if (d->DepthWriteMask != D3D11_DEPTH_WRITE_MASK_ZERO && d->DepthWriteMask != D3D11_DEPTH_WRITE_MASK_ALL)
    return E_INVALIDARG;
  // Comparison and stencil fields count only while their test is enabled; the write mask above is
  // checked regardless.
  if (d->DepthEnable && !ComparisonValid(d->DepthFunc)) return E_INVALIDARG;
  if (d->StencilEnable && (!FaceValid(d->FrontFace) || !FaceValid(d->BackFace))) return E_INVALIDARG;
  return Hand(static_cast<ID3D11DepthStencilState*>(new DepthStencilState(this, *d)), out);
}

HRESULT Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* d, ID3D11RasterizerState** out) {
  if (out) *out = nullptr;
  if (!d) return E_INVALIDARG;
  if (d->FillMode != D3D11_FILL_SOLID && d->FillMode != D3D11_FILL_WIREFRAME) return E_INVALIDARG;
  if (d->CullMode < D3D11_CULL_NONE || d->CullMode > D3D11_CULL_BACK) return E_INVALIDARG;
  return Hand(static_cast<ID3D11RasterizerState*>(new RasterizerState(this, *d)), out);
}

HRESULT Device::CreateSamplerState(const D3D11_SAMPLER_DESC* d, ID3D11SamplerState** out) {
  if (out) *out = nullptr;
  if (!d) return E_INVALIDARG;
  if (!FilterValid(d->Filter) || !AddressValid(d->AddressU) || !AddressValid(d->AddressV) ||
      !AddressValid(d->AddressW))
    return E_INVALIDARG;
  const bool anisotropic = (d->Filter & 0x40) != 0;
  if (anisotropic && (d->MaxAnisotropy < 1 || d->MaxAnisotropy > 16)) return E_INVALIDARG;
  const bool comparison = (d->Filter & 0x80) != 0;
  if (comparison && !ComparisonValid(d->ComparisonFunc)) return E_INVALIDARG;
  if (d->MinLOD > d->MaxLOD) return E_INVALIDARG;
  // Opened after validation, so a bad descriptor never needs the context, and before the
  // allocation, so failing here leaves nothing to free.
  GlScope scope(this);
  if (!scope.ok()) return E_FAIL;
  auto* state = new SamplerState(this, *d);
  glCreateSamplers(1, &state->sampler);
  const GLuint s = state->sampler;
  // For example, 0x14 sets min and mag but not mip, giving GL_LINEAR_MIPMAP_NEAREST and GL_LINEAR.
  const bool minLinear = d->Filter & 0x10, magLinear = d->Filter & 0x04, mipLinear = d->Filter & 0x01;
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER,
                      minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST));
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GlAddressMode(d->AddressU));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GlAddressMode(d->AddressV));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GlAddressMode(d->AddressW));
  glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d->MipLODBias);
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d->MinLOD);
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, d->MaxLOD);
  glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, d->BorderColor);
  // Without anisotropy support the sampler stays trilinear, since an accepted anisotropic filter
  // carries all three linear bits.
  if (anisotropic && hasAnisotropy_) glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY, float(d->MaxAnisotropy));
  // A new GL sampler has comparison off, so other filters need no call here.
  if (comparison) {
    glSamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glSamplerParameteri(s, GL_TEXTURE_COMPARE_FUNC, GlComparison(d->ComparisonFunc));
  }
  return Hand(static_cast<ID3D11SamplerState*>(state), out);
}

}  // namespace vn::d3d
