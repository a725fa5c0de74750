// The primitive path's view of the shader packages and constant buffers.
#include "graphics/d3d11/VnGraphicsD3D11PrimitiveShaders.h"

#if __has_include("graphics/d3d11/VnGraphicsD3D11Shader.h")
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#define VN_PRIMITIVE_HAS_SHADERS 1
#else
#define VN_PRIMITIVE_HAS_SHADERS 0
#endif

ID3D11InputLayout* PrimitiveInputLayout(int) { return nullptr; }
ID3D11VertexShader* PrimitiveVertexShader(int) { return nullptr; }
ID3D11PixelShader* PrimitiveUntexturedPixelShader(int) { return nullptr; }
ID3D11PixelShader* PrimitiveTexturedPixelShader(int) { return nullptr; }
void SetPrimitiveAntiViewportMatrix(const float[4][4]) {}
void SetPrimitiveMulSpecularColor(float) {}
void SetPrimitiveFactorColor(const float[4]) {}
void SetPrimitiveAlphaTest(int, int) {}
void SetPrimitiveIgnoreTextureColor(int) {}
void UploadPrimitiveConstantBuffers() {}
