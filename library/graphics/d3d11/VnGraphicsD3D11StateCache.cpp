// The state object tables of the sampler, rasterizer and depth-stencil
// kinds: which descriptions they index, and creation on first use.
#include <cfloat>

#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

namespace {

// The filters the sampler table indexes, in table order.
const int kSamplerFilters[18] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x55,
                                 0x80, 0x81, 0x84, 0x85, 0x90, 0x91, 0x94, 0x95, 0xD5};

// True when stencil operations leave the buffer untouched and the comparison passes. Stencil
// descriptions differing from this have no slot in the depth-stencil table.
bool FaceIsDefault(const D3D11_DEPTH_STENCILOP_DESC& face) {
  return face.StencilFailOp == D3D11_STENCIL_OP_KEEP && face.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
         face.StencilPassOp == D3D11_STENCIL_OP_KEEP && face.StencilFunc == D3D11_COMPARISON_ALWAYS;
}

// Accepts 1 to 5. Each address mode becomes one base-6 digit of the sampler index, so a value
// outside that range would run into a neighbouring slot.
bool ValidAddress(int mode) { return mode >= D3D11_TEXTURE_ADDRESS_WRAP && mode <= D3D11_TEXTURE_ADDRESS_MIRROR_ONCE; }

// Returns the object in a table slot, creating it on first use. The slot keeps the reference, so
// callers must not release the result. The counter moves on a creation, not on a hit, and a failed
// creation is logged and gives null.
template <typename T, typename Desc>
T* Cached(T*& entry, const Desc& desc, HRESULT (*create)(const Desc*, T**), int& creates, const char16_t* failure) {
  if (!entry) {
    if (FAILED(create(&desc, &entry))) {
      LogText(failure);
      return nullptr;
    }
    creates++;
  }
  return entry;
}

// Creates an object for a description without a table slot. No table keeps it, so the caller holds
// the reference, and owned becomes 1 only once the object exists.
template <typename T, typename Desc>
T* Owned(const Desc& desc, HRESULT (*create)(const Desc*, T**), int& creates, const char16_t* failure, int* owned) {
  T* object = nullptr;
  if (FAILED(create(&desc, &object))) {
    LogText(failure);
    return nullptr;
  }
  creates++;
  *owned = 1;
  return object;
}

}  // namespace

// Gives the table slot for a description, or -1 when a field has a value the index cannot express.
// Each field left out of the index must be tested here, or two different samplers would share one
// slot.
int SamplerCacheIndex(const D3D11_SAMPLER_DESC& desc) {
  if (desc.MipLODBias != 0.0f || desc.ComparisonFunc != D3D11_COMPARISON_ALWAYS) return -1;
  if (desc.BorderColor[0] != 0.0f || desc.BorderColor[1] != 0.0f || desc.BorderColor[2] != 0.0f ||
      desc.BorderColor[3] != 0.0f)
    return -1;
  if (desc.MinLOD != -FLT_MAX || desc.MaxLOD != FLT_MAX) return -1;
  int anisotropy;
  switch (desc.MaxAnisotropy) {
    case 1: anisotropy = 0; break;
    case 2: anisotropy = 1; break;
    case 16: anisotropy = 2; break;
    default: return -1;
  }
  int filter = -1;
  for (int i = 0; i < 18 && filter < 0; ++i)
    if (kSamplerFilters[i] == desc.Filter) filter = i;
  if (filter < 0 || !ValidAddress(desc.AddressU) || !ValidAddress(desc.AddressV) || !ValidAddress(desc.AddressW))
    return -1;
  // Packs the fields as mixed-radix digits. Filter 0x15 is entry 7, so with clamp (3) on all axes
  // and anisotropy 1 the slot is ((7*6+3)*6+3)*6+3 = 1641, times 3, giving 4923. The highest slot
  // is 11663.
  return (((filter * 6 + desc.AddressU) * 6 + desc.AddressV) * 6 + desc.AddressW) * 3 + anisotropy;
}

int RasterizerCacheIndex(const D3D11_RASTERIZER_DESC& desc) {
  if (desc.FrontCounterClockwise || desc.DepthBias != 0 || desc.DepthBiasClamp != 0.0f ||
      desc.SlopeScaledDepthBias != 0.0f || desc.ScissorEnable || desc.AntialiasedLineEnable)
    return -1;
  if (desc.FillMode != D3D11_FILL_WIREFRAME && desc.FillMode != D3D11_FILL_SOLID) return -1;
  if (desc.CullMode < D3D11_CULL_NONE || desc.CullMode > D3D11_CULL_BACK) return -1;
  // Fill mode (2 or 3) and cull mode (1 to 3) occupy separate bits above the two flags. Solid,
  // back culling, depth clip on and multisampling off give 12 + 48 + 2 = 62; the highest slot is
  // 63.
  return desc.FillMode * 4 + desc.CullMode * 16 + (desc.DepthClipEnable ? 2 : 0) + (desc.MultisampleEnable ? 1 : 0);
}

int DepthStencilCacheIndex(const D3D11_DEPTH_STENCIL_DESC& desc) {
  if (desc.StencilEnable || desc.StencilReadMask != 255 || desc.StencilWriteMask != 255 ||
      !FaceIsDefault(desc.FrontFace) || !FaceIsDefault(desc.BackFace))
    return -1;
  if (desc.DepthFunc < D3D11_COMPARISON_NEVER || desc.DepthFunc > D3D11_COMPARISON_ALWAYS) return -1;
  // The comparison runs from 1 to 8, so steps of 9 and 18 keep the combinations apart. Depth on,
  // writes on and less-equal (4) give 18 + 9 + 4 = 31; the highest slot is 35.
  return (desc.DepthEnable ? 18 : 0) + (desc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 9 : 0) + desc.DepthFunc;
}

// An indexable description gets the shared table object and leaves owned at 0. Another description
// gets a new object on each call, with owned at 1 on success.
ID3D11SamplerState* LookupSamplerState(const D3D11_SAMPLER_DESC& desc, int* owned) {
  *owned = 0;
  int& creates = D3D11State.counters.samplerCreates;
  const int index = SamplerCacheIndex(desc);
  if (index < 0)
    return Owned(desc, &D3D11Device_CreateSamplerState, creates, u"ID3D11SamplerState の作成に失敗しました　箇所１\n",
                 owned);
  return Cached(D3D11State.sampler.cache[index], desc, &D3D11Device_CreateSamplerState, creates,
                u"ID3D11SamplerState の作成に失敗しました　箇所２\n");
}

ID3D11RasterizerState* LookupRasterizerState(const D3D11_RASTERIZER_DESC& desc, int* owned) {
  *owned = 0;
  int& creates = D3D11State.counters.rasterizerCreates;
  const int index = RasterizerCacheIndex(desc);
  if (index < 0)
    return Owned(desc, &D3D11Device_CreateRasterizerState, creates,
                 u"ID3D11RasterizerState の作成に失敗しました　箇所１\n", owned);
  return Cached(D3D11State.rasterizer.cache[index], desc, &D3D11Device_CreateRasterizerState, creates,
                u"ID3D11RasterizerState の作成に失敗しました　箇所２\n");
}

ID3D11DepthStencilState* LookupDepthStencilState(const D3D11_DEPTH_STENCIL_DESC& desc, int* owned) {
  *owned = 0;
  int& creates = D3D11State.counters.depthStencilCreates;
  const int index = DepthStencilCacheIndex(desc);
  if (index < 0)
    return Owned(desc, &D3D11Device_CreateDepthStencilState, creates,
                 u"ID3D11DepthStencilState の作成に失敗しました　箇所１\n", owned);
  return Cached(D3D11State.depthStencil.cache[index], desc, &D3D11Device_CreateDepthStencilState, creates,
                u"ID3D11DepthStencilState の作成に失敗しました　箇所２\n");
}
