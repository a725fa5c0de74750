// Device shaders from the package entries: every base shader at backend
// start (the 2D, mask and copy shaders), the 3D and model ones one by one
// on first use. The objects live in the packages' object arrays.
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"

#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"

namespace {

// The failure message of each base group, in the order they are created.
const char16_t* const kBaseGroupFailure[D3D11_BASE_SHADER_GROUP_COUNT] = {
    u"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました",
    u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました",
    u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました",
    u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました",
    u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました",
    u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました",
    u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました",
    u"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました",
    u"テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました",
    u"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました",
};

void ReleaseGroup(D3D11ShaderGroup* group);
bool CreateInGroup(D3D11ShaderGroup* group, int index);
ID3D11PixelShader* BasePixelShader(int group, int index);

}  // namespace

// May run again, since it starts by releasing what exists. On failure the shaders made so far stay
// in their groups until ReleaseBaseShaders.
int CreateBaseShaders() {
  ReleaseBaseShaders();
  LogText(u"シェーダーコード関係の初期化.... ");
  // The entries' code has to be expanded before the loop, as CreateInGroup reads it.
  if (ExpandShaderPackages() != 0) {
    LogText(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  for (int g = 0; g < D3D11_BASE_SHADER_GROUP_COUNT; ++g) {
    D3D11ShaderGroup* group = Graphics_D3D11_BaseShaderGroup(g);
    for (int i = 0; i < group->count; ++i) {
      // An entry without code fails here too, so the base groups have to be complete, while a gap
      // in a lazily filled group shows up only when that shader is asked for.
      if (!CreateInGroup(group, i)) {
        LogFormat(kBaseGroupFailure[g], i);
        return -1;
      }
    }
  }
  LogText(u"成功\n");
  return 0;
}

// Goes beyond the base groups to the filter, 3D and model shaders, so calling CreateBaseShaders
// also drops those made on first use. They are created again when next requested.
void ReleaseBaseShaders() {
  for (int g = 0; g < D3D11_BASE_SHADER_GROUP_COUNT; ++g) ReleaseGroup(Graphics_D3D11_BaseShaderGroup(g));
  ReleaseGroup(Graphics_D3D11_FilterShaderGroup());
  for (int g = 0; g < D3D11_3D_SHADER_GROUP_COUNT; ++g) ReleaseGroup(Graphics_D3D11_3DShaderGroup(g));
  for (int g = 0; g < D3D11_MODEL_SHADER_GROUP_COUNT; ++g) ReleaseGroup(Graphics_D3D11_ModelShaderGroup(g));
}

// The stage is checked because a group fills just the array of its own stage. The group keeps
// ownership of the returned shader, so callers must not release it.
ID3D11VertexShader* Graphics_D3D11_LazyVertexShader(D3D11ShaderGroup* group, int index) {
  if (!group || group->stage != D3D11_SHADER_VERTEX || index < 0 || index >= group->count) return nullptr;
  // A failed creation is not remembered: while the slot is null, the next request tries again.
  if (!group->vertexShaders[index]) CreateInGroup(group, index);
  return group->vertexShaders[index];
}

ID3D11PixelShader* Graphics_D3D11_LazyPixelShader(D3D11ShaderGroup* group, int index) {
  if (!group || group->stage != D3D11_SHADER_PIXEL || index < 0 || index >= group->count) return nullptr;
  if (!group->pixelShaders[index]) CreateInGroup(group, index);
  return group->pixelShaders[index];
}

ID3D11VertexShader* Graphics_D3D11_3DVertexShader(int group, int index) {
  // The entries of the 3D groups come from this package, so it has to be expanded before the
  // lookup. If that fails, the function returns null without the message below.
  if (Expand3DShaderPackage() != 0) return nullptr;
  ID3D11VertexShader* shader = Graphics_D3D11_LazyVertexShader(Graphics_D3D11_3DShaderGroup(group), index);
  if (!shader) LogText(u"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
  return shader;
}

ID3D11PixelShader* Graphics_D3D11_3DPixelShader(int group, int index) {
  if (Expand3DShaderPackage() != 0) return nullptr;
  ID3D11PixelShader* shader = Graphics_D3D11_LazyPixelShader(Graphics_D3D11_3DShaderGroup(group), index);
  if (!shader) LogText(u"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
  return shader;
}

// Unlike the lazy lookups this creates nothing; a null array means the group has not been set up
// yet.
ID3D11VertexShader* Graphics_D3D11_StandardVertexShader(int layout) {
  const D3D11ShaderGroup* group = Graphics_D3D11_BaseShaderGroup(D3D11_BASE_STANDARD_VS);
  if (!group->vertexShaders || layout < 0 || layout >= group->count) return nullptr;
  return group->vertexShaders[layout];
}

ID3D11PixelShader* Graphics_D3D11_UntexturedPixelShader(int index) {
  return BasePixelShader(D3D11_BASE_UNTEXTURED_PS, index);
}

ID3D11PixelShader* Graphics_D3D11_TexturedPixelShader(int index) {
  return BasePixelShader(D3D11_BASE_TEXTURED_PS, index);
}

ID3D11PixelShader* Graphics_D3D11_MaskPixelShader(int inverted, int index) {
  // A negative index selects the single mask shader, entry 0 of its own group; from 0 upward the
  // index picks a variant from the mask group set.
  if (index < 0)
    return BasePixelShader(inverted ? D3D11_BASE_INVERSE_MASK_PS : D3D11_BASE_MASK_PS, 0);
  return BasePixelShader(inverted ? D3D11_BASE_INVERSE_MASK_GROUP_PS : D3D11_BASE_MASK_GROUP_PS, index);
}

ID3D11VertexShader* Graphics_D3D11_CopyVertexShader(int eightCoordinates) {
  const D3D11ShaderGroup* group =
      Graphics_D3D11_BaseShaderGroup(eightCoordinates ? D3D11_BASE_COPY8_VS : D3D11_BASE_COPY_VS);
  return group->vertexShaders ? group->vertexShaders[0] : nullptr;
}

ID3D11PixelShader* Graphics_D3D11_CopyPixelShader() { return BasePixelShader(D3D11_BASE_COPY_PS, 0); }

int Graphics_D3D11_UntexturedShaderIndex(int blendClass, int alphaTestIndex) {
  // The mask test rejects every alpha-test index but 0 and 1, negative ones included. The -1
  // returned here can go straight to the lookup, which answers null.
  if (blendClass < 0 || blendClass >= D3D11_BLEND_CLASS_COUNT || (alphaTestIndex & ~1)) return -1;
  // Two variants per blend class: class 3 with alpha-test index 1 gives 7.
  return blendClass * 2 + alphaTestIndex;
}

int Graphics_D3D11_TexturedShaderIndex(int blendType, int blendClass, int ignoreTextureColor, int alphaOff,
                                       int alphaTestIndex) {
  if (blendType < -1 || blendType > 2 || blendClass < 0 || blendClass >= D3D11_BLEND_CLASS_COUNT ||
      (alphaTestIndex & ~1))
    return -1;
  // Blend type -1 takes the first block. Within a block each class has 8 variants, ordered by
  // ignored colour, alpha off and alpha test: class 2 with colour ignored, alpha kept and test
  // index 1 gives (8 + 2 + 0) x 2 + 1 = 21, which for blend type 0 is added to one block.
  return (blendType + 1) * D3D11_TEXTURED_PS_BLOCK +
         ((blendClass * 4 + (ignoreTextureColor ? 2 : 0) + (alphaOff ? 1 : 0)) * 2 + alphaTestIndex);
}

namespace {

// Accepts a null group and missing arrays, so it can run before anything was created. The group
// and its entries stay, ready to be filled again.
void ReleaseGroup(D3D11ShaderGroup* group) {
  if (!group) return;
  for (int i = 0; i < group->count; ++i) {
    if (group->vertexShaders) D3D11Release(group->vertexShaders[i]);
    if (group->pixelShaders) D3D11Release(group->pixelShaders[i]);
  }
}

// False for an absent entry or a creation the device refused.
bool CreateInGroup(D3D11ShaderGroup* group, int index) {
  // The index is not checked here; callers pass one that is within the group's count.
  const D3D11ShaderEntry& entry = group->entries[index];
  if (!entry.code) return false;
  if (group->stage == D3D11_SHADER_VERTEX)
    return SUCCEEDED(D3D11Device_CreateVertexShader(entry.code, SIZE_T(entry.size), &group->vertexShaders[index]));
  return SUCCEEDED(D3D11Device_CreatePixelShader(entry.code, SIZE_T(entry.size), &group->pixelShaders[index]));
}

// The range check also catches the -1 of the index functions above, turning an invalid combination
// into a null shader.
ID3D11PixelShader* BasePixelShader(int group, int index) {
  const D3D11ShaderGroup* g = Graphics_D3D11_BaseShaderGroup(group);
  if (!g->pixelShaders || index < 0 || index >= g->count) return nullptr;
  return g->pixelShaders[index];
}

}  // namespace
