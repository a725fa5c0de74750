// Object counters of the Direct3D 11 backend and the creation and release
// wrappers that keep them.
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"

#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

// Keeps a tally of live Direct3D 11 objects by pairing creation and release in one place. A
// creation wrapper clears the caller's pointer, asks the device for the object and hands the
// result to Counted, which raises the kind's entry; D3D11Release goes through ReleaseCounted,
// which lowers it. The two report functions only read the tally. The counters start at zero as
// static storage and are plain ints changed without a lock, so calls must not overlap across
// threads.
D3D11ObjectCounters D3D11Objects;

namespace {

// Log names in counter order. Geometry shaders are counted but the report
// leaves them out, as peers reading the log expect.
const char16_t* const kObjectNames[D3D11_OBJECT_KIND_COUNT] = {
    u"ID3D11Buffer",
    u"ID3D11Texture1D",
    u"ID3D11Texture2D",
    u"ID3D11Texture3D",
    u"ID3D11ShaderResourceView",
    u"ID3D11RenderTargetView",
    u"ID3D11DepthStencilView",
    u"ID3D11InputLayout",
    u"ID3D11VertexShader",
    u"ID3D11GeometryShader",
    u"ID3D11PixelShader",
    u"ID3D11BlendState",
    u"ID3D11DepthStencilState",
    u"ID3D11RasterizerState",
    u"ID3D11SamplerState",
};

// Called with the creation's result and its out pointer, read after the call.
template <typename T>
HRESULT Counted(HRESULT result, T* const* object, D3D11ObjectKind kind) {
  // A success code alone is not enough: the release side ignores null pointers, so counting a null
  // object would leave a count that nothing could take off again.
  if (SUCCEEDED(result) && *object != nullptr) D3D11Objects.live[kind]++;
  return result;
}

// Takes the pointer by reference so that the caller's own variable is cleared. The count drops by
// one per call whatever reference count the object has left, so it tracks successful creations
// given back, not COM references.
template <typename T>
void ReleaseCounted(T*& object, D3D11ObjectKind kind) {
  if (object == nullptr) return;
  // This has to come before Release. Once the object is freed, its address can be given to a new
  // object, which a record still holding that address could not tell from the old one.
  ForgetBoundObject(object);
  object->Release();
  object = nullptr;
  D3D11Objects.live[kind]--;
}

}  // namespace

// With 3 buffers, 2 2D textures and 1 geometry shader alive this writes two kind lines and the
// total 5. With nothing alive the heading and a total of 0 are still written. The result is 0 in
// either case.
int LogD3D11ObjectCounts() {
  LogText(u"Direct3D11 のオブジェクト数を出力\n");
  int total = 0;
  for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; ++kind) {
    // A count can fall below zero when an object that was not created through a wrapper is
    // released through one; such a kind is left out and does not reduce the total.
    if (kind == D3D11_OBJECT_GEOMETRY_SHADER || D3D11Objects.live[kind] <= 0) continue;
    LogFormat(u"%s : %d", kObjectNames[kind], D3D11Objects.live[kind]);
    total += D3D11Objects.live[kind];
  }
  LogFormat(u"Direct3D11 のオブジェクト合計数 : %d", total);
  return 0;
}

// Adds the kinds whose count is above zero, geometry shaders among them, without writing to the
// log. A negative count does not offset another kind.
int D3D11ObjectTotal() {
  int total = 0;
  for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; ++kind)
    if (D3D11Objects.live[kind] > 0) total += D3D11Objects.live[kind];
  return total;
}

HRESULT D3D11Device_CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** out) {
  *out = nullptr;
  // The device pointer is null before CreateD3D11Device succeeds and after
  // ReleaseD3D11DeviceObjects. The caller then gets E_FAIL with its pointer already cleared, so a
  // later D3D11Release on it does nothing.
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateBuffer(desc, data, out), out, D3D11_OBJECT_BUFFER);
}

HRESULT D3D11Device_CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                    ID3D11Texture1D** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateTexture1D(desc, data, out), out, D3D11_OBJECT_TEXTURE1D);
}

// The data array is passed on unchecked and needs one entry per subresource: 6 slices with 4 mip
// levels take 24 entries. Null leaves the contents undefined.
HRESULT D3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                    ID3D11Texture2D** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateTexture2D(desc, data, out), out, D3D11_OBJECT_TEXTURE2D);
}

HRESULT D3D11Device_CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                    ID3D11Texture3D** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateTexture3D(desc, data, out), out, D3D11_OBJECT_TEXTURE3D);
}

// The view holds its own reference to the resource, so both are counted separately and the
// texture's memory stays until both are released. A null description views the whole resource in
// its own format, which a typeless format does not allow.
HRESULT D3D11Device_CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateShaderResourceView(resource, desc, out), out, D3D11_OBJECT_SHADER_RESOURCE_VIEW);
}

HRESULT D3D11Device_CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateRenderTargetView(resource, desc, out), out, D3D11_OBJECT_RENDER_TARGET_VIEW);
}

HRESULT D3D11Device_CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateDepthStencilView(resource, desc, out), out, D3D11_OBJECT_DEPTH_STENCIL_VIEW);
}

// The bytecode is that of a vertex shader whose input signature the elements are checked against.
// It is needed only during the call, and its length is in bytes.
HRESULT D3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                      SIZE_T bytecodeLength, ID3D11InputLayout** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateInputLayout(elements, count, bytecode, bytecodeLength, out), out,
                 D3D11_OBJECT_INPUT_LAYOUT);
}

// The null argument is the class linkage, so shaders made here cannot use dynamic linking; the
// same holds for the geometry and pixel shader wrappers.
HRESULT D3D11Device_CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11VertexShader** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateVertexShader(bytecode, length, nullptr, out), out, D3D11_OBJECT_VERTEX_SHADER);
}

HRESULT D3D11Device_CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11GeometryShader** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateGeometryShader(bytecode, length, nullptr, out), out,
                 D3D11_OBJECT_GEOMETRY_SHADER);
}

HRESULT D3D11Device_CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11PixelShader** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreatePixelShader(bytecode, length, nullptr, out), out, D3D11_OBJECT_PIXEL_SHADER);
}

// The runtime may return an existing object for an equal description. Two such calls then give the
// same pointer and count 2, and two releases bring the count back to 0. Depth-stencil, rasterizer
// and sampler states behave the same way.
HRESULT D3D11Device_CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateBlendState(desc, out), out, D3D11_OBJECT_BLEND_STATE);
}

HRESULT D3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateDepthStencilState(desc, out), out, D3D11_OBJECT_DEPTH_STENCIL_STATE);
}

HRESULT D3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateRasterizerState(desc, out), out, D3D11_OBJECT_RASTERIZER_STATE);
}

HRESULT D3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) {
  *out = nullptr;
  if (!D3D11.device) return E_FAIL;
  return Counted(D3D11.device->CreateSamplerState(desc, out), out, D3D11_OBJECT_SAMPLER_STATE);
}

// The overload is chosen by pointer type, so a caller cannot name the wrong kind. A new kind needs
// its enum entry, a log name at the same position, a creation wrapper and an overload here.
void D3D11Release(ID3D11Buffer*& object) { ReleaseCounted(object, D3D11_OBJECT_BUFFER); }
void D3D11Release(ID3D11Texture1D*& object) { ReleaseCounted(object, D3D11_OBJECT_TEXTURE1D); }
// A swap chain's back buffer is obtained without being counted, so releasing it here would take
// one off for a texture that was never added.
void D3D11Release(ID3D11Texture2D*& object) { ReleaseCounted(object, D3D11_OBJECT_TEXTURE2D); }
void D3D11Release(ID3D11Texture3D*& object) { ReleaseCounted(object, D3D11_OBJECT_TEXTURE3D); }
void D3D11Release(ID3D11ShaderResourceView*& object) { ReleaseCounted(object, D3D11_OBJECT_SHADER_RESOURCE_VIEW); }
void D3D11Release(ID3D11RenderTargetView*& object) { ReleaseCounted(object, D3D11_OBJECT_RENDER_TARGET_VIEW); }
void D3D11Release(ID3D11DepthStencilView*& object) { ReleaseCounted(object, D3D11_OBJECT_DEPTH_STENCIL_VIEW); }
void D3D11Release(ID3D11InputLayout*& object) { ReleaseCounted(object, D3D11_OBJECT_INPUT_LAYOUT); }
void D3D11Release(ID3D11VertexShader*& object) { ReleaseCounted(object, D3D11_OBJECT_VERTEX_SHADER); }
void D3D11Release(ID3D11GeometryShader*& object) { ReleaseCounted(object, D3D11_OBJECT_GEOMETRY_SHADER); }
void D3D11Release(ID3D11PixelShader*& object) { ReleaseCounted(object, D3D11_OBJECT_PIXEL_SHADER); }
void D3D11Release(ID3D11BlendState*& object) { ReleaseCounted(object, D3D11_OBJECT_BLEND_STATE); }
void D3D11Release(ID3D11DepthStencilState*& object) { ReleaseCounted(object, D3D11_OBJECT_DEPTH_STENCIL_STATE); }
void D3D11Release(ID3D11RasterizerState*& object) { ReleaseCounted(object, D3D11_OBJECT_RASTERIZER_STATE); }
void D3D11Release(ID3D11SamplerState*& object) { ReleaseCounted(object, D3D11_OBJECT_SAMPLER_STATE); }
