// The primitive path's view of the shader packages and constant buffers:
// which device shader and layout a draw binds, and the constant-buffer
// fields it writes, each marking its buffer changed only when it moves.
#include "graphics/d3d11/VnGraphicsD3D11PrimitiveShaders.h"

#include <cstring>

#include "graphics/d3d11/VnGraphicsD3D11Shader.h"


namespace {

// Looks up the standard shaders by index and keeps the CPU copies of two constant buffers up to
// date. A setter fetches its buffer through VertexBase or PixelBase, gives up quietly if there is
// none, compares the new value with the stored one and marks the buffer changed only when they
// differ. Nothing reaches the device until UploadPrimitiveConstantBuffers, which must therefore
// run between the setters and the draw.
D3D11VertexBaseConstants* VertexBase(D3D11ConstantBuffer** record);
D3D11PixelBaseConstants* PixelBase(D3D11ConstantBuffer** record);
template <typename T>
void Store(D3D11ConstantBuffer* record, T& field, const T& value);

}  // namespace

ID3D11InputLayout* PrimitiveInputLayout(int layout) { return Graphics_D3D11_StandardInputLayout(layout); }

// A plain lookup that creates nothing: the result is null until CreateBaseShaders has filled the
// standard group.
ID3D11VertexShader* PrimitiveVertexShader(int layout) { return Graphics_D3D11_StandardVertexShader(layout); }

ID3D11PixelShader* PrimitiveUntexturedPixelShader(int index) { return Graphics_D3D11_UntexturedPixelShader(index); }

ID3D11PixelShader* PrimitiveTexturedPixelShader(int index) { return Graphics_D3D11_TexturedPixelShader(index); }

void SetPrimitiveAntiViewportMatrix(const float rowMajor[4][4]) {
  D3D11ConstantBuffer* record = nullptr;
  D3D11VertexBaseConstants* base = VertexBase(&record);
  if (base == nullptr) return;
  // The shaders take each column of the row-vector matrix as one row.
  float columns[4][4];
  // Transposes the matrix: a translation held in rowMajor[3][0] ends up in columns[0][3].
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) columns[i][k] = rowMajor[k][i];
  if (std::memcmp(columns, base->AntiViewportMatrix, sizeof columns) == 0) return;
  std::memcpy(base->AntiViewportMatrix, columns, sizeof columns);
  record->changed = 1;
}

void SetPrimitiveMulSpecularColor(float value) {
  D3D11ConstantBuffer* record = nullptr;
  D3D11VertexBaseConstants* base = VertexBase(&record);
  if (base != nullptr) Store(record, base->MulSpecularColor, value);
}

void SetPrimitiveFactorColor(const float factor[4]) {
  D3D11ConstantBuffer* record = nullptr;
  D3D11PixelBaseConstants* base = PixelBase(&record);
  // Compares bytes, so 0.0 and -0.0 count as different; that costs one more upload and does no
  // harm.
  if (base == nullptr || std::memcmp(base->FactorColor, factor, sizeof base->FactorColor) == 0) return;
  std::memcpy(base->FactorColor, factor, sizeof base->FactorColor);
  record->changed = 1;
}

void SetPrimitiveAlphaTest(int function, int reference) {
  D3D11ConstantBuffer* record = nullptr;
  D3D11PixelBaseConstants* base = PixelBase(&record);
  if (base == nullptr) return;
  // Without a test the reference goes below 0, so that variant 0 passes all.
  const float ref = function == 0 ? -1.0f / 255.0f : static_cast<float>(reference) / 255.0f;
  Store(record, base->AlphaTestRef, ref);
  // Store deduces one type from both arguments, so the cast has to yield the field's own type.
  Store(record, base->AlphaTestCmpMode, static_cast<int32_t>(function == 0 ? D3D11_COMPARISON_ALWAYS : function));
}

void SetPrimitiveIgnoreTextureColor(int ignore) {
  D3D11ConstantBuffer* record = nullptr;
  D3D11PixelBaseConstants* base = PixelBase(&record);
  if (base == nullptr) return;
  const float value = ignore ? 1.0f : 0.0f;
  for (float& channel : base->IgnoreTextureColor) {
    // The fourth element is left as it is.
    if (&channel == &base->IgnoreTextureColor[3]) break;  // (1, 1, 1) or (0, 0, 0)
    Store(record, channel, value);
  }
}

void UploadPrimitiveConstantBuffers() { Graphics_D3D11_UpdateConstantBuffers(); }

// ---- Internal helpers

namespace {

// Sets record even when it returns null, so callers test the returned pointer before they touch
// either.
D3D11VertexBaseConstants* VertexBase(D3D11ConstantBuffer** record) {
  *record = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE);
  return *record != nullptr ? static_cast<D3D11VertexBaseConstants*>((*record)->cpu) : nullptr;
}

D3D11PixelBaseConstants* PixelBase(D3D11ConstantBuffer** record) {
  *record = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_PS_BASE);
  return *record != nullptr ? static_cast<D3D11PixelBaseConstants*>((*record)->cpu) : nullptr;
}

// Needs a record that is not null, which the callers ensure by checking the base pointer first. A
// NaN never equals itself and would mark the buffer changed on each call.
template <typename T>
void Store(D3D11ConstantBuffer* record, T& field, const T& value) {
  if (field == value) return;
  field = value;
  record->changed = 1;
}

}  // namespace
