// The model shaders by key over the model package, the input layouts per
// (normal map, vertex kind), and the white texture that stands in for a
// material without one.
#include <cstring>

#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"
#include "model/d3d11/VnModelD3D11.h"
#include "model/d3d11/VnModelD3D11Vertex.h"

// Turns a set of shader keys into the bound vertex shader, pixel shader and input layout.
// MV1_D3D11_ShaderSetup maps the keys to a group and an index, fetches both shaders through the
// helpers, and asks InputLayout for a layout checked against that vertex shader's bytecode.
// Layouts and the white texture live in this shared state, start as null and are created on first
// use. MV1_D3D11_EndDeviceResources releases them and sets them back to null, so a later draw
// builds them anew.
struct ModelD3D11ShaderState {
  ID3D11InputLayout* layouts[2][MV1_VERTEX_KIND_COUNT];  // [normal map][vertex kind]
  ID3D11Texture2D* whiteTexture;
  ID3D11ShaderResourceView* whiteView;
};
ModelD3D11ShaderState ModelD3D11Shaders;

namespace {

constexpr DXGI_FORMAT kColor = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr D3D11_INPUT_CLASSIFICATION kVertex = D3D11_INPUT_PER_VERTEX_DATA;

ID3D11VertexShader* VertexShader(int group, int index, const D3D11ShaderEntry** entry);
ID3D11PixelShader* PixelShader(int group, int index);
ID3D11InputLayout* InputLayout(int normalMap, int kind, const D3D11ShaderEntry& vertexCode);

}  // namespace

// Nothing to prepare, as everything here is made when first needed.
int MV1_D3D11_StartDeviceResources() { return 0; }

void MV1_D3D11_EndDeviceResources() {
  for (auto& row : ModelD3D11Shaders.layouts)
    for (ID3D11InputLayout*& layout : row) {
      // Comes before the release, while the pointer still names a live object.
      if (layout) ForgetBoundObject(layout);
      D3D11Release(layout);
      layout = nullptr;
    }
  // Only the view is ever bound, so the texture needs no such call.
  if (ModelD3D11Shaders.whiteView) ForgetBoundObject(ModelD3D11Shaders.whiteView);
  D3D11Release(ModelD3D11Shaders.whiteView);
  D3D11Release(ModelD3D11Shaders.whiteTexture);
  ModelD3D11Shaders.whiteView = nullptr;
  ModelD3D11Shaders.whiteTexture = nullptr;
  MV1_D3D11_ReleaseWorkBuffer();
}

// Made on first use, as the backend's model part only ends with it.
ID3D11ShaderResourceView* ModelWhiteTextureView() {
  // Returns the cached view, or null without a device. A failed creation leaves the cache null, so
  // the next call tries again.
  if (ModelD3D11Shaders.whiteView != nullptr || D3D11.device == nullptr) return ModelD3D11Shaders.whiteView;
  // Untextured materials sample white, so every model pixel shader samples.
  const uint32_t white = 0xFFFFFFFFu;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = desc.Height = 1;
  desc.MipLevels = desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // One texel of four bytes, so the row pitch is 4. All bytes are 0xFF, which makes it opaque
  // white in any channel order.
  D3D11_SUBRESOURCE_DATA data{&white, 4, 4};
  if (FAILED(D3D11Device_CreateTexture2D(&desc, &data, &ModelD3D11Shaders.whiteTexture))) {
    ModelD3D11Shaders.whiteTexture = nullptr;
    return nullptr;
  }
  // Without a description the view takes format and mip range from the texture. If it fails, the
  // texture is released too, or the next call would overwrite the pointer and leak it.
  if (FAILED(D3D11Device_CreateShaderResourceView(ModelD3D11Shaders.whiteTexture, nullptr,
                                                  &ModelD3D11Shaders.whiteView))) {
    D3D11Release(ModelD3D11Shaders.whiteTexture);
    ModelD3D11Shaders.whiteTexture = nullptr;
    ModelD3D11Shaders.whiteView = nullptr;
  }
  return ModelD3D11Shaders.whiteView;
}

// Looks up all objects before binding any, so a failure logs, returns -1 and leaves the earlier
// bindings in place. Callers must skip their draw then.
int MV1_D3D11_ShaderSetup(const ModelShaderKeys& keys) {
  // The texts differ only in their final digit, which tells from the log whether per-pixel or
  // per-vertex lighting was asked for.
  const char16_t* vertexFailure = keys.perPixel ? u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１"
                                                : u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２";
  const char16_t* pixelFailure = keys.perPixel ? u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１"
                                               : u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２";
  // The shader groups read below come out of this package, so it has to be expanded first.
  if (ExpandModelShaderPackage() != 0) {
    LogFormat(vertexFailure);
    return -1;
  }
  // Vertices blended on the CPU are drawn as rigid ones. Batching exists for the rigid type alone,
  // so the flag is ignored for skinned types.
  const int vertexType = keys.vertexType == MV1_VERTEX_SKINFREE ? MV1_VERTEX_RIGID : keys.vertexType;
  const int kind = keys.batched && vertexType == MV1_VERTEX_RIGID ? MV1_VERTEX_KIND_BATCHED : vertexType;
  // Reduced to exactly 0 or 1, because the values go into index calculations and normalMap also
  // subscripts the layout table.
  const int normalMap = keys.normalMap ? 1 : 0, specular = keys.specular ? 1 : 0;
  const int alpha = keys.alphaTestVariant ? 1 : 0;
  // Tested only where the light combination is part of the shader index; per-pixel vertex shaders
  // and the outline do without it.
  const bool lightsValid = keys.lights >= 0 && keys.lights < kModelLightCombinations;
  const bool familyDrawn = keys.family == 0 || keys.family == 1;

  // Vertex shader: the outline and shadow passes share the per-pixel group.
  const D3D11ShaderEntry* vertexCode = nullptr;
  ID3D11VertexShader* vertexShader = nullptr;
  // Keeps kind and pass inside their tables, including the layout table used further down.
  if (kind >= 0 && kind < MV1_VERTEX_KIND_COUNT && keys.pass >= 0 && keys.pass < MV1_PASS_COUNT) {
    if (keys.perPixel || keys.pass != MV1_PASS_NORMAL)
      vertexShader = VertexShader(MV1_SHADER_GROUP_PIXEL_LIT_VS, ModelPixelLitVertexIndex(keys.pass, kind, normalMap),
                                  &vertexCode);
    else if (lightsValid)
      vertexShader = VertexShader(MV1_SHADER_GROUP_VERTEX_LIT_VS,
                                  ModelVertexLitVertexIndex(normalMap, kind, keys.lights, specular), &vertexCode);
  }
  // Past this point vertexCode is set too, since VertexShader fills it before it returns a shader.
  if (vertexShader == nullptr) {
    LogFormat(vertexFailure);
    return -1;
  }

  ID3D11PixelShader* pixelShader = nullptr;
  // The order matters: the outline shader depends on neither family nor lights, so its pass is
  // tested first, and a multi-texture blend takes precedence over the lighting mode.
  if (keys.pass == MV1_PASS_OUTLINE)
    pixelShader = PixelShader(MV1_SHADER_GROUP_OUTLINE_PS, ModelOutlinePixelIndex(alpha));
  else if (keys.pass == MV1_PASS_SHADOW || !familyDrawn)
    pixelShader = nullptr;  // no shadow maps and no further material families yet
  else if (keys.multiTextureBlend > 0)
    pixelShader = PixelShader(MV1_SHADER_GROUP_MULTITEX_PS,
                              ModelMultiTexturePixelIndex(keys.multiTextureBlend, keys.perPixel ? 1 : 0, alpha));
  else if (keys.perPixel && lightsValid)
    pixelShader = PixelShader(MV1_SHADER_GROUP_PIXEL_LIT_PS,
                              ModelPixelLitPixelIndex(keys.family, keys.lights, specular, normalMap, alpha));
  else if (!keys.perPixel)
    pixelShader = PixelShader(MV1_SHADER_GROUP_VERTEX_LIT_PS, ModelVertexLitPixelIndex(keys.family, specular, alpha));
  // Also reached when no branch applies, such as per-pixel lighting with a light index out of
  // range.
  if (pixelShader == nullptr) {
    LogFormat(pixelFailure);
    return -1;
  }

  ID3D11InputLayout* layout = InputLayout(normalMap, kind, *vertexCode);
  if (layout == nullptr) {
    LogFormat(u"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました");
    return -1;
  }
  BindVertexShader(vertexShader);
  BindPixelShader(pixelShader);
  // Model draws use no geometry stage, so one bound by another path is taken off.
  BindGeometryShader(nullptr);
  BindInputLayout(layout);
  return 0;
}

namespace {

// Finds the entry and creates the shader object on demand. The bytecode is required here because
// the caller needs it again for the input layout.
ID3D11VertexShader* VertexShader(int group, int index, const D3D11ShaderEntry** entry) {
  D3D11ShaderGroup* g = Graphics_D3D11_ModelShaderGroup(group);
  if (g == nullptr || g->entries == nullptr || index < 0 || index >= g->count || g->entries[index].code == nullptr)
    return nullptr;
  *entry = &g->entries[index];
  return Graphics_D3D11_LazyVertexShader(g, index);
}

// Returns null for a missing group or an index out of range, which the caller reports as a failed
// pixel shader.
ID3D11PixelShader* PixelShader(int group, int index) {
  D3D11ShaderGroup* g = Graphics_D3D11_ModelShaderGroup(group);
  if (g == nullptr || index < 0 || index >= g->count) return nullptr;
  return Graphics_D3D11_LazyPixelShader(g, index);
}

// Created against the first vertex shader of its kind: every model vertex
// shader of one kind declares its inputs at the same locations.
ID3D11InputLayout* InputLayout(int normalMap, int kind, const D3D11ShaderEntry& vertexCode) {
  // A reference to the cache slot, so the creation below stores straight into the table. The
  // caller has checked both subscripts.
  ID3D11InputLayout*& layout = ModelD3D11Shaders.layouts[normalMap][kind];
  if (layout != nullptr) return layout;
  // The common part is 64 bytes: two vectors of 12, two colours of 4 and two coordinate sets of
  // 16. Twelve places are just enough for the largest case: 6 common, 2 for normal mapping and 4
  // for eight-weight skinning.
  D3D11_INPUT_ELEMENT_DESC elements[12] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, kVertex, 0},
      {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, kVertex, 0},
      {"COLOR", 0, kColor, 0, 24, kVertex, 0},
      {"COLOR", 1, kColor, 0, 28, kVertex, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 32, kVertex, 0},
      {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 48, kVertex, 0},
  };
  UINT count = 6;
  // Two more vectors at 64 and 76, ending at 88.
  if (normalMap) {
    elements[count++] = {"TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 64, kVertex, 0};
    elements[count++] = {"BINORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 76, kVertex, 0};
  }
  // Blend data follows directly after the base vertex, whose size depends on the form.
  const UINT d = normalMap ? kDeviceVertexNormalMapSize : kDeviceVertexRigidSize;
  switch (kind) {
    case MV1_VERTEX_KIND_RIGID:
      break;
    case MV1_VERTEX_KIND_BATCHED:
      elements[count++] = {"BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, 0, d, kVertex, 0};
      break;
    // The first set of four indices and four weights takes 4 + 16 = 20 bytes, so the second begins
    // at d + 20 with its weights at d + 24. Falling through adds the first set; the element order
    // is free because each one names its offset.
    case MV1_VERTEX_KIND_SKIN8:
      elements[count++] = {"BLENDINDICES", 1, DXGI_FORMAT_R8G8B8A8_UINT, 0, d + 20, kVertex, 0};
      elements[count++] = {"BLENDWEIGHT", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, d + 24, kVertex, 0};
      [[fallthrough]];
    case MV1_VERTEX_KIND_SKIN4:
      elements[count++] = {"BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, 0, d, kVertex, 0};
      elements[count++] = {"BLENDWEIGHT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, d + 4, kVertex, 0};
      break;
    default:
      return nullptr;
  }
  // A failure puts null back in the slot, so it is not taken for a cached layout and the next call
  // tries again.
  if (FAILED(D3D11Device_CreateInputLayout(elements, count, vertexCode.code, SIZE_T(vertexCode.size), &layout)))
    layout = nullptr;
  return layout;
}

}  // namespace
