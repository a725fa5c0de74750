// How the draw settings of the screen layer become device state for the
// primitive path: depth, culling and sampling per draw kind, the blend row,
// the alpha test and the 2D pixel-shader variant, the blend texture with the
// cross-fade constants, and the cached vertex colour.
#include <cfloat>

#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Primitive.h"
#include "graphics/d3d11/VnGraphicsD3D11PrimitiveShaders.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

D3D11DrawSettingsRecord D3D11DrawSettings;

namespace {

constexpr int kTexturedSubBlock = 56;
constexpr int kNoAlphaTest = 0;

uint32_t VertexColorOf(const GraphicsDrawInput& input, int red, int green, int blue);
void SetupBlendTexture(const GraphicsDrawInput& input);
void SetupSamplers(const GraphicsDrawInput& input, int flags);

}  // namespace

// ---- Draw input from the screen layer

void Graphics_D3D11_SetDrawInput(const GraphicsDrawInput& input, int colourOnly) {
  D3D11DrawSettingsRecord& s = D3D11DrawSettings;
  if (!colourOnly) {
    // The batch was built for the old settings.
    FlushPrimitiveBatch(-1);
    s.inputChanged = 1;
  }
  s.input = input;
  D3D11Batch.vertexColor = VertexColorOf(input, 255, 255, 255);
}

uint32_t PrimitiveVertexColor(int red, int green, int blue) {
  return VertexColorOf(D3D11DrawSettings.input, red, green, blue);
}

// ---- Settings before a draw

int ApplyDrawSettings(int flags) {
  D3D11DrawSettingsRecord& s = D3D11DrawSettings;
  if (D3D11.device == nullptr) return -1;
  if (!D3D11State.pipelineChanged && !s.inputChanged && s.lastFlagsValid && flags == s.lastFlags) return 0;
  const GraphicsDrawInput& in = s.input;

  // Lighting belongs to the 3D shaders; the 2D path only records it.
  s.lighting = (flags & VN_DRAWFLAG_LIGHTING) != 0;

  int enable, write, function, bias;
  if (flags & VN_DRAWFLAG_DEPTH_3D) {
    enable = in.depthEnable3D, write = in.depthWrite3D, function = in.depthFunction3D, bias = in.depthBias3D;
  } else {
    enable = in.depthEnable2D, write = in.depthWrite2D, function = D3D11_COMPARISON_LESS_EQUAL, bias = 0;
  }
  if (function < D3D11_COMPARISON_NEVER || function > D3D11_COMPARISON_ALWAYS) function = D3D11_COMPARISON_LESS_EQUAL;
  SetDepthEnable(enable ? 1 : 0);
  SetDepthWrite(enable && write ? 1 : 0);
  SetDepthFunction(function);
  SetDepthBias(bias);

  SetFillMode(D3D11_FILL_SOLID);
  // No fog state exists yet: fog stays off whatever 0x80 asks.
  SetPrimitiveMulSpecularColor((flags & VN_DRAWFLAG_MUL_SPECULAR) ? 1.0f : 0.0f);
  const int cull = in.cullMode >= D3D11_CULL_NONE && in.cullMode <= D3D11_CULL_BACK ? in.cullMode : D3D11_CULL_NONE;
  SetCullMode((flags & VN_DRAWFLAG_CULLING) ? cull : D3D11_CULL_NONE);

  if (!(flags & VN_DRAWFLAG_NO_2D_SHADER)) {
    const bool textured = (flags & VN_DRAWFLAG_TEXTURE) != 0;
    const bool channel = (flags & VN_DRAWFLAG_ALPHA_CHANNEL) != 0;
    s.textureAlphaUsed = textured && channel && (flags & VN_DRAWFLAG_TEXTURE_ALPHA) ? 1 : 0;
    // An alpha-test texture only counts where nothing blends its alpha.
    s.alphaTestTexture = textured && channel && (flags & VN_DRAWFLAG_TEXTURE_ALPHATEST) &&
                                 (in.blendMode == 0 || in.blendMode == 8)
                             ? 1
                             : 0;
    SetPrimitiveIgnoreTextureColor(in.ignoreTextureColor);
    SetKeepDestinationAlpha(in.keepDestinationAlpha ? 1 : 0);
    if (SetupFixedFunctionShader() != 0) return -1;
  }
  SetupSamplers(in, flags);

  s.lastFlags = flags;
  s.lastFlagsValid = 1;
  s.inputChanged = 0;
  D3D11State.pipelineChanged = 0;
  return 0;
}

int SetupFixedFunctionShader() {
  D3D11DrawSettingsRecord& s = D3D11DrawSettings;
  const GraphicsDrawInput& in = s.input;
  const bool textured = s.texture != nullptr;
  const bool alphaInUse = s.textureAlphaUsed || s.alphaTestTexture;
  const bool blendTexture = textured && in.blendTexture != nullptr;

  int row = in.blendMode;
  if (row == 0) {
    if (in.blendAlways) {
      row = 14;
    } else if (textured && (alphaInUse || (blendTexture && in.blendType == 1))) {
      row = 1;
    }
  } else if (row == 3) {
    row = 16;  // subtract from the destination: reverse subtract
  }
  const D3D11BlendTableRow* blend = GetBlendTableRow(row);
  if (blend == nullptr) return -1;

  int function = in.alphaTestFunction;
  if (function < 0) function = s.alphaTestTexture || blend->enable == 1 ? D3D11_COMPARISON_GREATER : kNoAlphaTest;
  const int alphaTestIndex = function != kNoAlphaTest && function != D3D11_COMPARISON_GREATER ? 1 : 0;
  SetPrimitiveAlphaTest(function, in.alphaTestFunction < 0 ? 0 : in.alphaTestRef);

  int index;
  if (!textured) {
    index = blend->shaderClass * 2 + alphaTestIndex;
    D3D11Batch.invisible = 0;
  } else {
    const int depthOn = D3D11State.depthStencil.desc.DepthEnable ? 1 : 0;
    const int alphaOff = !alphaInUse && (!depthOn || blendTexture) ? 1 : 0;
    index = (blend->shaderClass * 4 + (in.ignoreTextureColor ? 2 : 0) + alphaOff) * 2 + alphaTestIndex;
    if (blendTexture) {
      index += (in.blendType + 1) * kTexturedSubBlock;
      SetupBlendTexture(in);
    } else {
      D3D11Batch.invisible = 0;
    }
  }

  ID3D11PixelShader* shader = textured ? PrimitiveTexturedPixelShader(index) : PrimitiveUntexturedPixelShader(index);
  if (shader == nullptr) return -1;
  // The row and the shader change together; the batch built so far goes
  // out with the old ones (SetBlendRow flushes only for its own change).
  if (D3D11State.bound.pixelShader != shader) FlushPrimitiveBatch(-1);
  SetBlendRow(row);
  BindPixelShader(shader);
  BindPixelShaderResource(1, blendTexture ? in.blendTexture->view : nullptr);
  s.blendRow = row;
  s.alphaTestFunction = function;
  s.alphaTestIndex = alphaTestIndex;
  s.pixelShaderIndex = index;
  s.pixelShaderTextured = textured ? 1 : 0;
  s.shaderChosen = 1;
  return 0;
}

void BindBatchTexture(ID3D11ShaderResourceView* view) {
  D3D11DrawSettingsRecord& s = D3D11DrawSettings;
  if (s.texture == view && D3D11State.bound.pixelResources[0] == view) return;
  FlushPrimitiveBatch(-1);
  // Textured and untextured draws choose different shader groups.
  if ((s.texture == nullptr) != (view == nullptr)) D3D11State.pipelineChanged = 1;
  s.texture = view;
  BindPixelShaderResource(0, view);
}

// ---- Internal helpers

namespace {

uint32_t VertexColorOf(const GraphicsDrawInput& input, int red, int green, int blue) {
  auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  // Rounded product of colour and bright, exact at 0 and 255.
  auto scale = [&](int c, int bright) { return (clamp(c) * clamp(bright) + 127) / 255; };
  const uint32_t r = scale(red, input.brightRed), g = scale(green, input.brightGreen),
                 b = scale(blue, input.brightBlue);
  const uint32_t a = input.blendMode != 0 || input.paramAlpha ? clamp(input.blendParam) : 255;
  // Bytes in memory: B, G, R, A from feature level 10_0 up, else R, G, B, A.
  if (D3D11.vertexColorBgra || D3D11.device == nullptr) return a << 24 | r << 16 | g << 8 | b;
  return a << 24 | b << 16 | g << 8 | r;
}

// The cross-fade: the shader scales alpha by saturate(t x slope + offset),
// t the blend texture's red. The image shows where t lies below an edge
// that moves from -border (fade 0) to 1 + border (fade 255), with a ramp
// one border wide, so fade 0 hides everything and 255 shows everything.
void SetupBlendTexture(const GraphicsDrawInput& input) {
  float factor[4] = {0, 0, 0, 0};
  D3D11Batch.invisible = 0;
  const int fade = input.blendFade < 0 ? 0 : input.blendFade > 255 ? 255 : input.blendFade;
  if (input.blendType == 1) {
    const int border = input.blendBorder < 1 ? 1 : input.blendBorder > 255 ? 255 : input.blendBorder;
    const float width = static_cast<float>(border) / 255.0f;
    const float edge = static_cast<float>(fade) / 255.0f * (1.0f + width);
    factor[0] = -1.0f / width;
    factor[1] = edge / width;
    if (fade == 0) D3D11Batch.invisible = 1;  // nothing of the image shows
  } else {
    factor[3] = static_cast<float>(fade) / 255.0f;  // how much of the blend image a type-0 draw mixes in
  }
  SetPrimitiveFactorColor(factor);
}

void SetupSamplers(const GraphicsDrawInput& input, int flags) {
  const D3D11_FILTER filter = input.bilinear ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : D3D11_FILTER_MIN_MAG_MIP_POINT;
  for (int stage = 0; stage < 4; ++stage) {
    const D3D11_SAMPLER_DESC* current = GetSamplerState(stage);
    D3D11_SAMPLER_DESC desc = current != nullptr ? *current
                                                 : D3D11_SAMPLER_DESC{filter, D3D11_TEXTURE_ADDRESS_CLAMP,
                                                                      D3D11_TEXTURE_ADDRESS_CLAMP,
                                                                      D3D11_TEXTURE_ADDRESS_CLAMP, 0.0f, 1,
                                                                      D3D11_COMPARISON_ALWAYS, {0, 0, 0, 0},
                                                                      -FLT_MAX, FLT_MAX};
    desc.Filter = filter;
    // Per-stage addressing keeps what the draw state set on the stage.
    if (!(flags & VN_DRAWFLAG_STAGE_ADDRESSING)) {
      desc.AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
      desc.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
    }
    SetSamplerState(stage, desc);
  }
}

}  // namespace
