// Live Direct3D 11 objects per kind. Every object the backend creates goes
// through a creation wrapper here and every release through the matching
// release wrapper, so that a clean shutdown counts zero and a leak shows in
// the log.
#pragma once

#include <d3d11.h>

enum D3D11ObjectKind {
  D3D11_OBJECT_BUFFER,
  D3D11_OBJECT_TEXTURE1D,
  D3D11_OBJECT_TEXTURE2D,
  D3D11_OBJECT_TEXTURE3D,
  D3D11_OBJECT_SHADER_RESOURCE_VIEW,
  D3D11_OBJECT_RENDER_TARGET_VIEW,
  D3D11_OBJECT_DEPTH_STENCIL_VIEW,
  D3D11_OBJECT_INPUT_LAYOUT,
  D3D11_OBJECT_VERTEX_SHADER,
  D3D11_OBJECT_GEOMETRY_SHADER,
  D3D11_OBJECT_PIXEL_SHADER,
  D3D11_OBJECT_BLEND_STATE,
  D3D11_OBJECT_DEPTH_STENCIL_STATE,
  D3D11_OBJECT_RASTERIZER_STATE,
  D3D11_OBJECT_SAMPLER_STATE,
  D3D11_OBJECT_KIND_COUNT
};

struct D3D11ObjectCounters {
  int live[D3D11_OBJECT_KIND_COUNT];
};
extern D3D11ObjectCounters D3D11Objects;

// Writes the count of every kind with live objects and their total.
int LogD3D11ObjectCounts();
// The total LogD3D11ObjectCounts reports.
int D3D11ObjectTotal();

// Creation on the backend's device; a failure counts nothing and leaves null.
HRESULT D3D11Device_CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** out);
HRESULT D3D11Device_CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                    ID3D11Texture1D** out);
HRESULT D3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                    ID3D11Texture2D** out);
HRESULT D3D11Device_CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                    ID3D11Texture3D** out);
HRESULT D3D11Device_CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** out);
HRESULT D3D11Device_CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** out);
HRESULT D3D11Device_CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** out);
HRESULT D3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                      SIZE_T bytecodeLength, ID3D11InputLayout** out);
HRESULT D3D11Device_CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11VertexShader** out);
HRESULT D3D11Device_CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11GeometryShader** out);
HRESULT D3D11Device_CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11PixelShader** out);
HRESULT D3D11Device_CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out);
HRESULT D3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** out);
HRESULT D3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out);
HRESULT D3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out);

// Release and forget: the pointer becomes null, the kind's count drops, and
// the pipeline record stops naming the object. Null pointers are ignored.
void D3D11Release(ID3D11Buffer*& object);
void D3D11Release(ID3D11Texture1D*& object);
void D3D11Release(ID3D11Texture2D*& object);
void D3D11Release(ID3D11Texture3D*& object);
void D3D11Release(ID3D11ShaderResourceView*& object);
void D3D11Release(ID3D11RenderTargetView*& object);
void D3D11Release(ID3D11DepthStencilView*& object);
void D3D11Release(ID3D11InputLayout*& object);
void D3D11Release(ID3D11VertexShader*& object);
void D3D11Release(ID3D11GeometryShader*& object);
void D3D11Release(ID3D11PixelShader*& object);
void D3D11Release(ID3D11BlendState*& object);
void D3D11Release(ID3D11DepthStencilState*& object);
void D3D11Release(ID3D11RasterizerState*& object);
void D3D11Release(ID3D11SamplerState*& object);
