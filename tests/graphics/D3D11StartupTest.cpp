// Start-up of the Direct3D 11 backend: its log lines step by step, the
// feature levels asked for, the capabilities and formats it settles on, and
// the adapter choice by the window's place on the desktop.
#include "D3D11BackendTestSupport.h"
#include "graphics/VnGraphics.h"

namespace d3d11test {
namespace {

// Starts the Direct3D 11 backend under different settings and checks what the start leaves in the
// log and in the D3D11, D3D11Formats and Graphics globals. The fixture cancels the start of the
// base class, so a test can change settings and mark the log first and only then call Start; the
// inherited TearDown still ends a backend that came up. Settings are globals that outlive a test,
// so whoever changes them sets them back. The adapter choice needs no device: it is called
// directly with hand-made output lists.
class D3D11Startup : public Backend {
 protected:
  void SetUp() override {}
};

TEST_F(D3D11Startup, LogsEveryStepOfTheStartInOrder) {
  D3D11.adaptersEnumerated = 0;  // the list is built once per process; this start builds it again
  const size_t mark = LogMark();
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  const std::vector<std::string> log = LogSince(mark);
  // Read after Start, because opening the window refreshes this rectangle. The window is created
  // at (100, 100), but its client area lies inside the frame, so the expected line is built from
  // the measured corners instead of fixed numbers.
  const RECT& c = WindowSystem.clientScreenRect;
  const std::string windowLine = "[ウインドウモード 64x48 ( " + std::to_string(c.left) + ", " + std::to_string(c.top) +
                                 " )-( " + std::to_string(c.right) + ", " + std::to_string(c.bottom) + " )]";
  const std::vector<std::string> expected = {
      "d3d11.dll の読み込み.... 成功",
      "dxgi.dll の読み込み.... 成功",
      "API CreateDXGIFactory2 のアドレスを取得します.... 成功",
      "IDXGIFactory2 を作成します.... 成功",
      "API CreateDXGIFactory6 のアドレスを取得します.... 成功",
      "IDXGIAdapter を列挙",
      "API D3D11CreateDevice のアドレスを取得します.... 成功",
      "IDXGIAdapter を取得します.... 成功",
      "IDXGIAdapter1 を取得します.... 成功",
      "IDXGIAdapter2 を取得します.... 成功",
      "IDXGIAdapter3 を取得します.... 成功",
      "IDXGIAdapter4 を取得します.... 成功",
      "Direct3D 11 FeatureLevel 11_0 以上を対象とします",
      "ID3D11Device オブジェクトを取得します.... 成功",
      "IDXGIDevice1 を取得します.... 成功",
      "IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました",
      "画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です",
      "16bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です",
      "24bit Zバッファフォーマットは DXGI_FORMAT_D24_UNORM_S8_UINT です",
      "32bit Zバッファフォーマットは DXGI_FORMAT_D32_FLOAT です",
      "使用する機能レベル:D3D_FEATURE_LEVEL_11_1",
      "同時にレンダリングできるバッファの数:8",
      "最大テクスチャサイズ　幅:16384 高さ:16384",
      windowLine,
      "IDXGISwapChain2 を作成します.... IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x00000000",
      "IDXGIOutput を取得します.... 成功",
      "画像の単純転送処理の初期化... 成功",
      "深度バッファを作成します.... 成功",
  };
  // One forward pass proves the order: the search never goes back, so a line that comes too early
  // in the log is not found. Other lines may stand between the expected ones. The index stays on
  // the match, so neighbouring entries of the list must differ for each to claim a line of its
  // own.
  size_t at = 0;
  for (const std::string& line : expected) {
    while (at < log.size() && log[at] != line) ++at;
    ASSERT_LT(at, log.size()) << "missing or out of order: " << line;
  }
  // The creation's result line stands alone: the output query follows it.
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    // The ordered search above would accept lines in between; here the very next line is compared.
    if (log[i].find("CreateSwapChainForHwnd の戻り値") != std::string::npos) {
      EXPECT_EQ(log[i + 1], "IDXGIOutput を取得します.... 成功");
    }
  }
  // Only the beginning is compared, since the rest of Mesa's device name depends on the LLVM build
  // and the processor.
  EXPECT_TRUE(HasLineStartingWith(log, "Graphics Device:llvmpipe"));
}

TEST_F(D3D11Startup, ListsTheAdapterAndTheOutputsOfTheDesktop) {
  D3D11.adaptersEnumerated = 0;
  const size_t mark = LogMark();
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  // Tabs are kept here because the indentation is part of what is tested: one tab for an adapter,
  // two for an output below it.
  const std::vector<std::string> log = LogSince(mark, true);
  EXPECT_TRUE(HasLineStartingWith(log, "\tAdapter No.0 Desc:llvmpipe"));
  EXPECT_TRUE(HasLineStartingWith(log, "\t\tOutput Device No.0 Name:"));
  // Both parts must be in the same line: the output's prefix at position 0 and the rectangle
  // anywhere after it. Searching for them separately would also pass when another output had that
  // rectangle.
  bool desktop = false;
  for (const std::string& l : log)
    desktop |= l.find("\t\tOutput Device No.0") == 0 && l.find("( 0, 0 )-( 1920, 1080 )") != std::string::npos;
  EXPECT_TRUE(desktop);
  EXPECT_EQ(D3D11.adapterCount, 1);
  EXPECT_EQ(D3D11.adapters[0].outputCount, 1);
}

// A pair of settings with the log line and the device level they should lead to. The levels are
// D3D_FEATURE_LEVEL values written as numbers: 0xa000 is 10_0, 0xb100 is 11_1.
struct LevelCase {
  int minimum;
  int warp;
  const char* logLine;
  int level;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << "minimum " << c.minimum << ", warp " << c.warp; }

class D3D11StartupLevels : public D3D11Startup, public ::testing::WithParamInterface<LevelCase> {
 protected:
  void TearDown() override {
    // Restored in TearDown and not at the end of the test body, because a failed ASSERT returns
    // from the body at once and the values would then reach the next test.
    D3D11Settings.minimumFeatureLevel = 0;
    D3D11Settings.useWarp = 0;
    Stop();
  }
};

TEST_P(D3D11StartupLevels, AsksForTheLevelsTheSettingsName) {
  const LevelCase& c = GetParam();
  // The settings must be in place before Start, which creates the device from them. The log line
  // shows what was asked for, the feature level what the device gave.
  D3D11Settings.minimumFeatureLevel = c.minimum;
  D3D11Settings.useWarp = c.warp;
  const size_t mark = LogMark();
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  EXPECT_TRUE(HasLine(LogSince(mark), c.logLine));
  EXPECT_EQ(D3D11.featureLevel, c.level);
}

// The setting is a lower bound, not the level wanted: a minimum of 0xa000 still gives 0xb100, the
// highest this device has. Asking for WARP alone, with the minimum left at 0, also changes the
// message to the one for named levels.
INSTANTIATE_TEST_SUITE_P(
    Levels, D3D11StartupLevels,
    ::testing::Values(LevelCase{0, 0, "Direct3D 11 FeatureLevel 11_0 以上を対象とします", 0xb100},
                      LevelCase{0xa000, 0, "指定の Direct3D 11 FeatureLevel 以上を対象とします", 0xb100},
                      LevelCase{0, 1, "指定の Direct3D 11 FeatureLevel 以上を対象とします", 0xb100}));

TEST_F(D3D11Startup, DerivesTheCapabilitiesOfTheLevel) {
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  EXPECT_EQ(D3D11.featureLevel, D3D_FEATURE_LEVEL_11_1);
  EXPECT_EQ(D3D11.maxTextureWidth, 16384);
  EXPECT_EQ(D3D11.maxTextureHeight, 16384);
  EXPECT_EQ(D3D11.renderTargetCount, 8);
  EXPECT_EQ(D3D11.vertexColorBgra, 1);
  EXPECT_NE(D3D11.dxgiDevice1, nullptr);
  // Starts at 0, so the 1 expected below can only come from the query.
  UINT latency = 0;
  EXPECT_EQ(D3D11.dxgiDevice1->GetMaximumFrameLatency(&latency), S_OK);
  EXPECT_EQ(latency, 1u);
  EXPECT_EQ(D3D11.deferredContext, nullptr);
  EXPECT_EQ(Graphics_D3D11_IsRunning(), 1);
  // The adapter's description is published as the device name.
  EXPECT_EQ(std::u16string(Graphics.deviceName).substr(0, 8), u"llvmpipe");
}

struct FlagCase {
  int multiThreaded, bgra;
  UINT flags;
  bool deferred;
};

// Creation flags are fixed for the life of a device, so each combination needs a full start and
// stop. Multi-threading is expressed by leaving a flag out: {1, 0} expects 0, while {0, 0} expects
// SINGLETHREADED. Only the multi-threaded cases own a deferred context.
TEST_F(D3D11Startup, TheThreadingAndBgraSettingsChooseTheCreationFlags) {
  const FlagCase cases[] = {
      {0, 0, D3D11_CREATE_DEVICE_SINGLETHREADED, false},
      {0, 1, D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_BGRA_SUPPORT, false},
      {1, 0, 0, true},
      {1, 1, D3D11_CREATE_DEVICE_BGRA_SUPPORT, true},
  };
  for (const FlagCase& c : cases) {
    D3D11Settings.multiThreaded = c.multiThreaded;
    D3D11Settings.bgraSupport = c.bgra;
    const size_t mark = LogMark();
    ASSERT_EQ(Start(kWidth, kHeight), 0);
    EXPECT_EQ(D3D11.device->GetCreationFlags(), c.flags) << c.multiThreaded << c.bgra;
    EXPECT_EQ(D3D11.deferredContext != nullptr, c.deferred);
    if (c.deferred) {
      EXPECT_EQ(D3D11.deferredContext->GetType(), D3D11_DEVICE_CONTEXT_DEFERRED);
      EXPECT_TRUE(HasLine(LogSince(mark), "ID3D11DeviceContext( DeferredContext ) オブジェクトを取得します.... 成功"));
    }
    Stop();
    EXPECT_EQ(D3D11.deferredContext, nullptr);
    // A total of 0 after each round shows that nothing from this combination is carried into the
    // counts of the next one.
    EXPECT_EQ(D3D11ObjectTotal(), 0);
  }
  // The other tests count on both being 0; the capabilities test, for one, expects no deferred
  // context.
  D3D11Settings.multiThreaded = 0;
  D3D11Settings.bgraSupport = 0;
}

// The role is an index into D3D11Formats.texture or D3D11Formats.renderTarget, depending on which
// of the two lists below holds the case.
struct RoleCase {
  int role;
  DXGI_FORMAT format;
};

TEST_F(D3D11Startup, ChoosesTheFirstUsableFormatOfEveryRole) {
  const size_t mark = LogMark();
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  // Mesa's llvmpipe offers every candidate the roles name first.
  const RoleCase textures[] = {
      {D3D11_TEX_COLOR16, DXGI_FORMAT_B5G6R5_UNORM},     {D3D11_TEX_COLOR32, DXGI_FORMAT_B8G8R8X8_UNORM},
      {D3D11_TEX_ALPHA16, DXGI_FORMAT_B4G4R4A4_UNORM},   {D3D11_TEX_ALPHA32, DXGI_FORMAT_R8G8B8A8_UNORM},
      {D3D11_TEX_ALPHATEST16, DXGI_FORMAT_B5G5R5A1_UNORM}, {D3D11_TEX_ALPHATEST32, DXGI_FORMAT_R8G8B8A8_UNORM},
      {D3D11_TEX_DXT1, DXGI_FORMAT_BC1_UNORM},           {D3D11_TEX_DXT2, DXGI_FORMAT_R8G8B8A8_UNORM},
      {D3D11_TEX_DXT3, DXGI_FORMAT_BC2_UNORM},           {D3D11_TEX_DXT4, DXGI_FORMAT_R8G8B8A8_UNORM},
      {D3D11_TEX_DXT5, DXGI_FORMAT_BC3_UNORM},           {D3D11_TEX_BC7, DXGI_FORMAT_BC7_UNORM},
      {D3D11_TEX_BC7_SRGB, DXGI_FORMAT_BC7_UNORM_SRGB},  {D3D11_TEX_RGBA16I, DXGI_FORMAT_R16G16B16A16_UNORM},
      {D3D11_TEX_RGBA16F, DXGI_FORMAT_R16G16B16A16_FLOAT}, {D3D11_TEX_RGBA32F, DXGI_FORMAT_R32G32B32A32_FLOAT},
      {D3D11_TEX_R8I, DXGI_FORMAT_R8_UNORM},             {D3D11_TEX_R16I, DXGI_FORMAT_R16_UNORM},
      {D3D11_TEX_R16F, DXGI_FORMAT_R16_FLOAT},           {D3D11_TEX_R32F, DXGI_FORMAT_R32_FLOAT},
      {D3D11_TEX_RG8I, DXGI_FORMAT_R8G8_UNORM},          {D3D11_TEX_RG16I, DXGI_FORMAT_R16G16_UNORM},
      {D3D11_TEX_RG16F, DXGI_FORMAT_R16G16_FLOAT},       {D3D11_TEX_RG32F, DXGI_FORMAT_R32G32_FLOAT},
  };
  for (const RoleCase& c : textures) EXPECT_EQ(D3D11Formats.texture[c.role], c.format) << "texture role " << c.role;
  const RoleCase targets[] = {
      {D3D11_RT_COLOR16, DXGI_FORMAT_B5G6R5_UNORM},        {D3D11_RT_COLOR32, DXGI_FORMAT_B8G8R8X8_UNORM},
      {D3D11_RT_ALPHA32, DXGI_FORMAT_R8G8B8A8_UNORM},      {D3D11_RT_RGBA16I, DXGI_FORMAT_R16G16B16A16_UNORM},
      {D3D11_RT_RGBA16F, DXGI_FORMAT_R16G16B16A16_FLOAT},  {D3D11_RT_RGBA32F, DXGI_FORMAT_R32G32B32A32_FLOAT},
      {D3D11_RT_R8I, DXGI_FORMAT_R8_UNORM},                {D3D11_RT_R16I, DXGI_FORMAT_R16_UNORM},
      {D3D11_RT_R16F, DXGI_FORMAT_R16_FLOAT},              {D3D11_RT_R32F, DXGI_FORMAT_R32_FLOAT},
      {D3D11_RT_RG8I, DXGI_FORMAT_R8G8_UNORM},             {D3D11_RT_RG16I, DXGI_FORMAT_R16G16_UNORM},
      {D3D11_RT_RG16F, DXGI_FORMAT_R16G16_FLOAT},          {D3D11_RT_RG32F, DXGI_FORMAT_R32G32_FLOAT},
  };
  for (const RoleCase& c : targets)
    EXPECT_EQ(D3D11Formats.renderTarget[c.role], c.format) << "render-target role " << c.role;
  // The screen is 32-bit, so its render target is the 32-bit one.
  EXPECT_EQ(D3D11Formats.screenRenderTarget, DXGI_FORMAT_B8G8R8X8_UNORM);
  // The depth textures are typeless so that one resource can have both a depth view and a shader
  // view; a texture created as D24_UNORM_S8_UINT could not be read through an
  // R24_UNORM_X8_TYPELESS view.
  EXPECT_EQ(D3D11Formats.depth24.texture, DXGI_FORMAT_R24G8_TYPELESS);
  EXPECT_EQ(D3D11Formats.depth24.shaderView, DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
  EXPECT_EQ(D3D11Formats.depth32.texture, DXGI_FORMAT_R32_TYPELESS);
  EXPECT_EQ(D3D11Formats.depth32.shaderView, DXGI_FORMAT_R32_FLOAT);

  const std::vector<std::string> log = LogSince(mark);
  EXPECT_TRUE(HasLine(log, "16bit カラーフォーマットは DXGI_FORMAT_B5G6R5_UNORM です"));
  EXPECT_TRUE(HasLine(log, "描画用 32bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM です"));
  // The DXT2 and DXT4 roles have no format of their own.
  EXPECT_TRUE(HasLine(log, "使用できる DXT2 フォーマットが見つかりませんでした"));
  // A missing format is logged but does not fail the start: both roles hold R8G8B8A8 in the table
  // above.
  EXPECT_TRUE(HasLine(log, "使用できる DXT4 フォーマットが見つかりませんでした"));
}

TEST_F(D3D11Startup, ASixteenBitScreenDrawsIntoTheSixteenBitTarget) {
  // The steps of Start are repeated by hand because Start sets a 32-bit screen mode, which would
  // replace the 16 bits before the backend reads them.
  SetScreenMode(kWidth, kHeight, 16, 60);
  OpenMainWindow(kWidth, kHeight);
  if (GraphicsDispatch.backend != VN_GRAPHICS_BACKEND_D3D11) Graphics_D3D11_FillDispatch(&GraphicsDispatch);
  ASSERT_EQ(Graphics_D3D11_StartBackend(), 0);
  // Start normally sets this. Without it Stop would close the window but leave the backend
  // running.
  started_ = true;
  EXPECT_EQ(D3D11Formats.screenRenderTarget, DXGI_FORMAT_B5G6R5_UNORM);
}

// ---- The adapter choice

DXGI_OUTPUT_DESC Output(LONG l, LONG t, LONG r, LONG b, BOOL attached = TRUE) {
  DXGI_OUTPUT_DESC d{};
  d.DesktopCoordinates = {l, t, r, b};
  d.AttachedToDesktop = attached;
  return d;
}

// One window position: the adapter index in use before, the window's rectangle on the desktop and
// the index that should be chosen.
struct AdapterCase {
  const char* name;
  int current;
  RECT window;
  int expected;
};

TEST(D3D11AdapterChoice, FollowsTheOutputsThatShowTheWindow) {
  // Adapter 0: the left display. Adapter 1: a display right of it, a mirror
  // of the left one (its last attached output) and a detached one far
  // right. Adapter 2: two displays below, the right one last.
  const DXGI_OUTPUT_DESC a0[] = {Output(0, 0, 1920, 1080)};
  const DXGI_OUTPUT_DESC a1[] = {Output(1920, 0, 3840, 1080), Output(0, 0, 1920, 1080),
                                 Output(3840, 0, 5760, 1080, FALSE)};
  const DXGI_OUTPUT_DESC a2[] = {Output(0, 1080, 1920, 2160), Output(1920, 1080, 3840, 2160)};
  // Each entry pairs an output count with a pointer to one of the arrays above, which therefore
  // have to live until the last call.
  const D3D11AdapterOutputs adapters[] = {{1, a0}, {3, a1}, {2, a2}};
  // Containment is decided first and may use any attached display; overlap counts only when no
  // display holds the whole window, and then only for the last attached one. In the equal-overlap
  // case adapter 1's right display covers 700 x 600 of the window, far more than the 100 x 600 of
  // its mirror, yet it does not count because it is not the last.
  const AdapterCase cases[] = {
      {"inside the current adapter's display", 0, {100, 100, 900, 700}, 0},
      {"kept while the current adapter shows it too", 1, {100, 100, 900, 700}, 1},
      {"else the first adapter that shows it", 2, {100, 100, 900, 700}, 0},
      {"inside another adapter's display", 0, {2000, 100, 2800, 700}, 1},
      {"inside the second display of an adapter", 0, {2000, 1200, 2800, 1900}, 2},
      // No display contains it; the last attached displays of adapters 0
      // and 1 both overlap it 100 x 600: the first of them wins.
      {"equal overlap: the first adapter", 2, {1820, 100, 2620, 700}, 0},
      // Adapter 2's last display overlaps 300 x 200, the others 300 x 100.
      {"largest overlap of the last attached display", 0, {1620, 980, 2220, 1280}, 2},
      {"nothing overlaps: the index stays", 1, {-900, -900, -100, -100}, 1},
  };
  for (const AdapterCase& c : cases)
    EXPECT_EQ(ChooseD3D11Adapter(adapters, 3, c.current, c.window), c.expected) << c.name;
}

}  // namespace
}  // namespace d3d11test
