// What the primitive path takes from the shader packages and the constant
// buffers: the standard vertex shader and input layout of each 2D/3D
// layout, the untextured and textured 2D pixel shaders by variant index,
// and the fields of the constant buffers it writes before a draw.
#pragma once

#include <d3d11.h>

// Null when the layout or the variant does not exist (or no device runs).
ID3D11InputLayout* PrimitiveInputLayout(int layout);
ID3D11VertexShader* PrimitiveVertexShader(int layout);
ID3D11PixelShader* PrimitiveUntexturedPixelShader(int index);  // class x 2 + alpha-test index
ID3D11PixelShader* PrimitiveTexturedPixelShader(int index);    // sub-block x 56 + variant

// Constant-buffer fields; each marks its buffer changed when the value moves.
void SetPrimitiveAntiViewportMatrix(const float rowMajor[4][4]);
void SetPrimitiveMulSpecularColor(float value);
void SetPrimitiveFactorColor(const float factor[4]);
void SetPrimitiveAlphaTest(int function, int reference);
void SetPrimitiveIgnoreTextureColor(int ignore);
// Uploads the changed constant buffers before a draw, in the order common,
// vertex base, other matrices, local world matrices, pixel base, shadow
// map, pixel slot 3.
void UploadPrimitiveConstantBuffers();
