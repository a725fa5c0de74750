// The format table: for every role the first candidate the device supports,
// probed once at start-up, and the multisample adjustment.
#include "core/VnFormat.h"
#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"

// Written by SetupD3D11Formats. An entry of DXGI_FORMAT_UNKNOWN marks a role for which the device
// offers nothing usable.
D3D11FormatTable D3D11Formats;

namespace {

// Some rows fill all four places and so have no terminator; a fifth candidate needs a larger value
// here.
constexpr int kMaxCandidates = 4;
// Negative because 0 is a valid role index.
constexpr int kNoFallback = -1;

// A role's candidates in order; fallbackRole names an earlier role whose
// choice is taken when no candidate is usable. unusable roles store their
// only candidate but log that none was usable.
struct FormatRole {
  // Goes into the log text only; it has no part in the choice.
  const char16_t* qualifier;  // "16bit " ...
  const char16_t* noun;       // "カラーフォーマット" ...
  // Places a row leaves out are zero, which is DXGI_FORMAT_UNKNOWN and ends the search.
  DXGI_FORMAT candidates[kMaxCandidates];
  // Must be smaller than the row's own index, since the choice is read while the roles are still
  // being worked through.
  int fallbackRole;
  // When set, the first candidate is stored without asking the device.
  int unusable;
};

// The position of a row is its role: ChooseRoles writes row r to chosen[r], so the rows must keep
// the order of the D3D11_TEX_ constants. Candidates run from most to least wanted; a BC7 texture
// becomes R8G8B8A8 where the device lacks BC7.
const FormatRole kTextureRoles[D3D11_TEXTURE_ROLE_COUNT] = {
    {u"16bit ", u"カラーフォーマット", {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"32bit ", u"カラーフォーマット", {DXGI_FORMAT_B8G8R8X8_UNORM}, D3D11_TEX_COLOR16, 0},
    {u"アルファ付き 16bit ", u"カラーフォーマット", {DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"アルファ付き 32bit ", u"カラーフォーマット", {DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"アルファテスト用 16bit ", u"カラーフォーマット", {DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"アルファテスト用 32bit ", u"カラーフォーマット", {DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"DXT1 ", u"フォーマット", {DXGI_FORMAT_BC1_UNORM}, D3D11_TEX_ALPHATEST16, 0},
    {u"DXT2 ", u"フォーマット", {DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 1},
    {u"DXT3 ", u"フォーマット", {DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"DXT4 ", u"フォーマット", {DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 1},
    {u"DXT5 ", u"フォーマット", {DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"BC7 ", u"フォーマット", {DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"BC7 sRGB ", u"フォーマット", {DXGI_FORMAT_BC7_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"4チャンネル 16bit 整数", u"フォーマット", {DXGI_FORMAT_R16G16B16A16_UNORM}, kNoFallback, 0},
    {u"4チャンネル 16bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R16G16B16A16_FLOAT}, kNoFallback, 0},
    {u"4チャンネル 32bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}, kNoFallback, 0},
    {u"1チャンネル 8bit 整数", u"フォーマット", {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"1チャンネル 16bit 整数", u"フォーマット", {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM}, kNoFallback, 0},
    {u"1チャンネル 16bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT}, kNoFallback, 0},
    {u"1チャンネル 32bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}, kNoFallback, 0},
    {u"2チャンネル 8bit 整数", u"フォーマット", {DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"2チャンネル 16bit 整数", u"フォーマット", {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM}, kNoFallback, 0},
    {u"2チャンネル 16bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT}, kNoFallback, 0},
    {u"2チャンネル 32bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}, kNoFallback, 0},
};

// Ordered by the D3D11_RT_ constants in the same way. No row here has a fallback role, so one
// whose candidates all fail stays DXGI_FORMAT_UNKNOWN.
const FormatRole kRenderTargetRoles[D3D11_RENDER_TARGET_ROLE_COUNT] = {
    {u"16bit ", u"カラーフォーマット", {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"32bit ", u"カラーフォーマット", {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"アルファ付き 32bit ", u"カラーフォーマット", {DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"4チャンネル 16bit 整数", u"フォーマット", {DXGI_FORMAT_R16G16B16A16_UNORM}, kNoFallback, 0},
    {u"4チャンネル 16bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R16G16B16A16_FLOAT}, kNoFallback, 0},
    {u"4チャンネル 32bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}, kNoFallback, 0},
    {u"1チャンネル 8bit 整数", u"フォーマット", {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"1チャンネル 16bit 整数", u"フォーマット", {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM}, kNoFallback, 0},
    {u"1チャンネル 16bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT}, kNoFallback, 0},
    {u"1チャンネル 32bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}, kNoFallback, 0},
    {u"2チャンネル 8bit 整数", u"フォーマット", {DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, kNoFallback, 0},
    {u"2チャンネル 16bit 整数", u"フォーマット", {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM}, kNoFallback, 0},
    {u"2チャンネル 16bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT}, kNoFallback, 0},
    {u"2チャンネル 32bit 浮動小数点", u"フォーマット", {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}, kNoFallback, 0},
};

// Needs a created device. A failed query counts as unsupported, which makes the caller move on to
// its next candidate.
bool Supports(DXGI_FORMAT format, UINT required) {
  UINT support = 0;
  if (FAILED(D3D11.device->CheckFormatSupport(format, &support))) return false;
  // All the required bits must be present: a format that can be sampled but not drawn to fails for
  // a render-target role, where a plain non-zero test would let it through.
  return (support & required) == required;
}

// DXGI_FORMAT_UNKNOWN selects the "none found" message, which is also how an unusable role gets
// logged although a format is stored for it.
void LogChoice(const FormatRole& role, bool renderTarget, DXGI_FORMAT format) {
  char16_t text[256];
  if (format != DXGI_FORMAT_UNKNOWN) {
    WideFormatN(text, 256, u"%s%s%sは %s です", renderTarget ? u"描画用 " : u"", role.qualifier, role.noun,
                D3D11FormatName(format));
    // The finished text is passed as an argument, so that it is not itself read as a format
    // string.
    LogFormat(u"%s", text);
  } else {
    WideFormatN(text, 256, u"使用できる %s%s%sが見つかりませんでした\n", role.qualifier, renderTarget ? u"描画可能" : u"",
                role.noun);
    LogText(text);
  }
}

// Works through the rows in ascending order and fills chosen, which must hold count entries. Each
// role takes its first supported candidate, then its fallback role's choice, then
// DXGI_FORMAT_UNKNOWN.
void ChooseRoles(const FormatRole* roles, int count, bool renderTarget, DXGI_FORMAT* chosen) {
  // Render-target roles must also support sampling as a 2D texture, not just being drawn to.
  const UINT required = D3D11_FORMAT_SUPPORT_TEXTURE2D | (renderTarget ? UINT(D3D11_FORMAT_SUPPORT_RENDER_TARGET) : 0u);
  for (int r = 0; r < count; ++r) {
    const FormatRole& role = roles[r];
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    if (role.unusable) {
      // Stored even though the log reports no usable format, so the role still has a format to
      // create textures with.
      chosen[r] = role.candidates[0];
      LogChoice(role, renderTarget, DXGI_FORMAT_UNKNOWN);
      continue;
    }
    for (int c = 0; c < kMaxCandidates && role.candidates[c] != DXGI_FORMAT_UNKNOWN; ++c)
      if (Supports(role.candidates[c], required)) {
        format = role.candidates[c];
        break;
      }
    // For example, if B8G8R8X8 is not supported, the 32bit colour role takes what the 16bit role
    // chose a moment ago. That choice may itself be unknown, and is then passed on as it is.
    if (format == DXGI_FORMAT_UNKNOWN && role.fallbackRole != kNoFallback) format = chosen[role.fallbackRole];
    chosen[r] = format;
    LogChoice(role, renderTarget, format);
  }
}

// Takes the wanted depth layout if the device can use it as a depth buffer, else a copy of the
// fallback. A bits value other than 24 means 32.
void ChooseDepth(int bits, const D3D11DepthFormat& fallback, D3D11DepthFormat* out) {
  // Three names for one memory layout: the typeless one, the one through which shaders read the
  // depth, and the depth-stencil view, which is the only one queried.
  const D3D11DepthFormat d24 = {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
                                DXGI_FORMAT_D24_UNORM_S8_UINT};
  const D3D11DepthFormat d32 = {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_D32_FLOAT};
  const D3D11DepthFormat& wanted = bits == 24 ? d24 : d32;
  *out = Supports(wanted.depthView, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL) ? wanted : fallback;
  // Names the format really taken, so the line for 32bit may show a 24bit or 16bit one.
  LogFormat(u"%dbit Zバッファフォーマットは %s です", bits, D3D11FormatName(out->depthView));
}

}  // namespace

// Runs after the device exists, since the choices query it, and after the feature level and size
// limits are known, since they are logged here. It returns 0 even when roles end without a format;
// those show only in the table and the log.
int SetupD3D11Formats() {
  D3D11Formats = {};
  D3D11Formats.screen = DXGI_FORMAT_R8G8B8A8_UNORM;
  LogFormat(u"画面のフォーマットは %s です", D3D11FormatName(D3D11Formats.screen));

  // Stored without a query, as the end of the fallback chain below.
  D3D11Formats.depth16 = {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_D16_UNORM};
  LogFormat(u"16bit Zバッファフォーマットは %s です", D3D11FormatName(D3D11Formats.depth16.depthView));
  // The order matters: 24bit falls back to 16bit, and 32bit to whatever 24bit became. On a device
  // with neither, all three entries are D16; with the calls swapped, the 32bit one could copy a
  // still empty entry.
  ChooseDepth(24, D3D11Formats.depth16, &D3D11Formats.depth24);
  ChooseDepth(32, D3D11Formats.depth24, &D3D11Formats.depth32);

  ChooseRoles(kTextureRoles, D3D11_TEXTURE_ROLE_COUNT, false, D3D11Formats.texture);
  ChooseRoles(kRenderTargetRoles, D3D11_RENDER_TARGET_ROLE_COUNT, true, D3D11Formats.renderTarget);
  // Copies a finished choice, so it has to follow the render-target roles. A screen depth other
  // than 32 takes the 16bit role.
  D3D11Formats.screenRenderTarget = D3D11LinkScreenColorBits() == 32 ? D3D11Formats.renderTarget[D3D11_RT_COLOR32]
                                                                     : D3D11Formats.renderTarget[D3D11_RT_COLOR16];

  LogFormat(u"使用する機能レベル:%s", D3D11FeatureLevelName(D3D11.featureLevel));
  LogFormat(u"同時にレンダリングできるバッファの数:%d", D3D11.renderTargetCount);
  LogFormat(u"最大テクスチャサイズ　幅:%d 高さ:%d", D3D11.maxTextureWidth, D3D11.maxTextureHeight);
  D3D11LinkBuildTextureColorTable();
  return 0;
}

// Lowers count and quality in place to what both the colour format and a D16 depth buffer support,
// because the two are bound together and must match in samples. Asked for 8 samples at quality 3,
// with D16 offering one level at 4 samples and none from 5 to 8, it gives count 4 and quality 0.
void AdjustMultiSample(DXGI_FORMAT format, int* count, int* quality) {
  UINT colorLevels = 0, depthLevels = 0;
  auto levels = [](DXGI_FORMAT f, int n) {
    UINT l = 0;
    // Zero levels is Direct3D's answer for an unsupported sample count, so a failed query makes
    // the loops below step down too.
    if (FAILED(D3D11.device->CheckMultisampleQualityLevels(f, UINT(n), &l))) l = 0;
    return l;
  };
  while (*count > 1 && (colorLevels = levels(format, *count)) == 0) --*count;
  while (*count > 1 && (depthLevels = levels(DXGI_FORMAT_D16_UNORM, *count)) == 0) --*count;
  // A count that came in as 1 or less skips both loops and ends in the other branch as 1 sample,
  // quality 0.
  if (*count > 1) {
    // The depth pass may have lowered the count below the colour's level query.
    colorLevels = levels(format, *count);
    depthLevels = levels(DXGI_FORMAT_D16_UNORM, *count);
    // Valid qualities run from 0 to one less than the level count, and the smaller count of the
    // two formats decides.
    const int most = int(colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
    if (*quality > most) *quality = most;
    // Raises a negative request to the lowest quality.
    if (*quality < 0) *quality = 0;
  } else {
    *count = 1;
    *quality = 0;
  }
}

// Returns string literals, so the caller has nothing to free and may keep the pointer.
const char16_t* D3D11FormatName(DXGI_FORMAT format) {
  switch (format) {
// The stringized name is an ordinary literal; joined to the u"" literal beside it, the whole
// becomes UTF-16.
#define VN_FORMAT_NAME(name) \
  case DXGI_FORMAT_##name:   \
    return u"DXGI_FORMAT_" #name;
    VN_FORMAT_NAME(R32G32B32A32_FLOAT)
    VN_FORMAT_NAME(R16G16B16A16_FLOAT)
    VN_FORMAT_NAME(R16G16B16A16_UNORM)
    VN_FORMAT_NAME(R32G32_FLOAT)
    VN_FORMAT_NAME(R8G8B8A8_UNORM)
    VN_FORMAT_NAME(R8G8B8A8_UNORM_SRGB)
    VN_FORMAT_NAME(R16G16_FLOAT)
    VN_FORMAT_NAME(R16G16_UNORM)
    VN_FORMAT_NAME(R32_TYPELESS)
    VN_FORMAT_NAME(D32_FLOAT)
    VN_FORMAT_NAME(R32_FLOAT)
    VN_FORMAT_NAME(R24G8_TYPELESS)
    VN_FORMAT_NAME(D24_UNORM_S8_UINT)
    VN_FORMAT_NAME(R24_UNORM_X8_TYPELESS)
    VN_FORMAT_NAME(R8G8_UNORM)
    VN_FORMAT_NAME(R16_FLOAT)
    VN_FORMAT_NAME(D16_UNORM)
    VN_FORMAT_NAME(R16_UNORM)
    VN_FORMAT_NAME(R8_UNORM)
    VN_FORMAT_NAME(BC1_UNORM)
    VN_FORMAT_NAME(BC2_UNORM)
    VN_FORMAT_NAME(BC3_UNORM)
    VN_FORMAT_NAME(B5G6R5_UNORM)
    VN_FORMAT_NAME(B5G5R5A1_UNORM)
    VN_FORMAT_NAME(B8G8R8A8_UNORM)
    VN_FORMAT_NAME(B8G8R8X8_UNORM)
    VN_FORMAT_NAME(BC7_UNORM)
    VN_FORMAT_NAME(BC7_UNORM_SRGB)
    VN_FORMAT_NAME(B4G4R4A4_UNORM)
#undef VN_FORMAT_NAME
    default:
      // Reached for DXGI_FORMAT_UNKNOWN and also for a real format missing from the list, so a
      // format added to the tables above needs a line here to be logged by name.
      return u"DXGI_FORMAT_UNKNOWN";
  }
}
