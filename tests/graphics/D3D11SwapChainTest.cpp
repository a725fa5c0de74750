// Output windows and swap chains: the main window's record, further
// windows, the present of the sub back buffer into the window (whole,
// letterboxed, cut to the back buffer), resizing and recreating, and the
// multisample adjustment.
#include "D3D11BackendTestSupport.h"
#include "graphics/VnGraphics.h"

namespace d3d11test {
namespace {

// Checks how windows get their swap chains and how the drawn screen reaches a window. The usual
// path is BeginPresent, which reports the size of the window's client area, then drawing into the
// sub back buffer, then PresentSubBackBuffer; the result is read back from the last presented
// frame. Each window has a record in D3D11Outputs, the main window at index 0, and the state cache
// has to follow when a record's back buffer is replaced. The base fixture starts a 64 x 48
// backend, while the full-screen fixture leaves the start to its tests, which choose the mode
// first.
class D3D11SwapChain : public Backend {};

TEST_F(D3D11SwapChain, TheMainWindowHasRecordZeroWithAScreenSizedChain) {
  const D3D11OutputWindow& record = MainOutput();
  EXPECT_EQ(record.inUse, 1);
  EXPECT_EQ(record.window, WindowSystem.mainWindow);
  EXPECT_EQ(record.mainTarget, 1);
  EXPECT_EQ(record.fullScreen, 0);
  EXPECT_EQ(D3D11Outputs.current, 0);
  EXPECT_EQ(record.bufferWidth, kWidth);
  EXPECT_EQ(record.bufferHeight, kHeight);
  const DXGI_SWAP_CHAIN_DESC& d = record.swapChainDesc;
  EXPECT_EQ(d.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  // The rate comes from the 60 that Start passes to SetScreenMode, written as the fraction 60/1.
  EXPECT_EQ(d.BufferDesc.RefreshRate.Numerator, 60u);
  EXPECT_EQ(d.BufferDesc.RefreshRate.Denominator, 1u);
  EXPECT_EQ(d.BufferCount, 2u);
  EXPECT_EQ(d.BufferUsage, DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT);
  // DISCARD is a blit-model effect. The flip-model effects accept only one sample per pixel, so
  // the multisample test further down, which expects a chain with 4 samples, depends on this
  // choice.
  EXPECT_EQ(d.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
  EXPECT_EQ(d.Flags, UINT(DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH));
  EXPECT_EQ(d.Windowed, TRUE);
  EXPECT_EQ(d.SampleDesc.Count, 1u);
  EXPECT_NE(record.swapChain1, nullptr);
  EXPECT_NE(record.output, nullptr);
  EXPECT_NE(record.backBufferTarget, nullptr);
  EXPECT_NE(record.backBufferView, nullptr);
  HWND associated = nullptr;
  D3D11.factory->GetWindowAssociation(&associated);
  EXPECT_EQ(associated, record.window);
  // Before the first present the screen draws straight into the chain.
  EXPECT_EQ(Graphics_D3D11_ScreenTargetView(), record.backBufferTarget);
  // The start itself binds the back buffer together with the depth buffer, so drawing can begin
  // without a separate call to set a target.
  EXPECT_EQ(D3D11State.bound.renderTargets[0], record.backBufferTarget);
  EXPECT_EQ(D3D11State.bound.depthStencil, D3D11DepthBuffer.view);
}

TEST_F(D3D11SwapChain, PresentsTheClearedScreenIntoTheWindow) {
  int w = 0, h = 0;
  ASSERT_EQ(Graphics_D3D11_BeginPresent(&w, &h), 0);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  // Eight-bit steps divided by 255 come back unchanged from a UNORM target, so the frame can be
  // compared exactly. The alpha of 0 does not show: the presented frame is read as opaque, hence
  // 255 below.
  const float grey[4] = {64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 0.0f};
  ASSERT_EQ(Graphics_D3D11_ClearScreenTarget(grey, 1.0f), 0);
  // Null rectangles stand for the whole source and the whole destination, which is why every pixel
  // of the frame must be grey.
  ASSERT_EQ(Graphics_D3D11_PresentSubBackBuffer(nullptr, nullptr, 0, 0, nullptr), 0);
  const std::vector<Rgba> frame = Presented(&w, &h);
  ASSERT_EQ(frame.size(), size_t(kWidth) * kHeight);
  for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(frame[i], (Rgba{64, 64, 64, 255})) << "pixel " << i;
}

// One present: the size of the client area, the part of the screen taken, the place it goes to,
// and up to six pixels to look at. Probes left as {} have alpha 0 and are skipped; the expected
// colours all have alpha 255, so the two cannot be confused.
struct PresentCase {
  const char* name;
  int clientWidth, clientHeight;  // the window's client area; the screen is 64 x 48
  RECT source, destination;
  int nearest;
  // Expected: pixel (x, y) of the frame and its colour.
  struct Probe {
    int x, y;
    Rgba color;
  } probes[6];
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const PresentCase& c, std::ostream* os) { *os << c.name; }

// The screen: left half red, right half blue, with a green top-left 2 x 2.
void DrawScreenPattern(ID3D11RenderTargetView* screen) {
  const float red[4] = {1, 0, 0, 1};
  D3D11.context->ClearRenderTargetView(screen, red);
  std::vector<Rgba> right(32 * 48, Rgba{0, 0, 255, 255});
  // GetResource adds a reference to the texture behind the view; the Release at the end gives it
  // back. Without it the texture would stay alive after the backend ends and show up as a leak.
  ID3D11Resource* resource = nullptr;
  screen->GetResource(&resource);
  // The right, bottom and back edges of a box are exclusive, so this covers columns 32 to 63 and
  // rows 0 to 47. The row pitch passed below is that of the source data, 32 * 4 = 128 bytes, not
  // that of the whole texture.
  const D3D11_BOX half{32, 0, 0, 64, 48, 1};
  D3D11.context->UpdateSubresource(resource, 0, &half, right.data(), 32 * 4, 0);
  const Rgba green[4] = {{0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}};
  const D3D11_BOX corner{0, 0, 0, 2, 2, 1};
  D3D11.context->UpdateSubresource(resource, 0, &corner, green, 2 * 4, 0);
  resource->Release();
}

class D3D11SwapChainPresent : public D3D11SwapChain, public ::testing::WithParamInterface<PresentCase> {};

TEST_P(D3D11SwapChainPresent, StretchesTheSourceOntoTheDestination) {
  const PresentCase& c = GetParam();
  // The window grows; the present follows its client size.
  RECT outer{0, 0, c.clientWidth, c.clientHeight};
  // Turns the wanted client size into the outer size that SetWindowPos takes. The style has to
  // match the one the window was created with, or the frame is measured wrongly and the client
  // area misses the wanted size; WS_VISIBLE can be left out because it does not affect the frame.
  WinAPI.AdjustWindowRectEx(&outer, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, WS_EX_WINDOWEDGE);
  WinAPI.SetWindowPos(WindowSystem.mainWindow, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                      SWP_NOMOVE | SWP_NOZORDER);
  // The window layer keeps its own copy of the client rectangle, so it is refreshed after the
  // move, as it is when the window is opened.
  RefreshClientScreenRect();
  int w = 0, h = 0;
  ASSERT_EQ(Graphics_D3D11_BeginPresent(&w, &h), 0);
  ASSERT_EQ(w, c.clientWidth);
  ASSERT_EQ(h, c.clientHeight);
  DrawScreenPattern(D3D11SubBackBuffer.target);
  // White occurs nowhere in the pattern, so a border pixel cannot be mistaken for part of the
  // image.
  const float border[4] = {1, 1, 1, 1};
  ASSERT_EQ(Graphics_D3D11_PresentSubBackBuffer(&c.source, &c.destination, c.nearest, 0, border), 0);
  const std::vector<Rgba> frame = Presented(&w, &h);
  ASSERT_EQ(w, c.clientWidth);
  ASSERT_EQ(h, c.clientHeight);
  for (const PresentCase::Probe& p : c.probes) {
    if (p.color.a == 0) continue;
    EXPECT_EQ(frame[size_t(p.y) * w + p.x], p.color) << c.name << " at (" << p.x << ", " << p.y << ")";
  }
}

const Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255};

// Probes sit on both sides of an edge. Doubling moves the red and blue border from column 32 to
// 64, so 63 is red and 64 blue. The letterbox adds 16: green ends at 19, the image at 143. When
// cut, 96 of 128 columns remain, which is 64 * 96 / 128 = 48 source columns; the scale stays 2 and
// the border stays at 64. Nearest sampling keeps these edges sharp.
INSTANTIATE_TEST_SUITE_P(
    Rects, D3D11SwapChainPresent,
    ::testing::Values(
        // Doubled into a 128 x 96 client area: the 2 x 2 green corner becomes 4 x 4.
        PresentCase{"doubled", 128, 96, {0, 0, 64, 48}, {0, 0, 128, 96}, 1,
                    {{3, 3, kGreen}, {4, 4, kRed}, {63, 50, kRed}, {64, 50, kBlue}, {127, 95, kBlue}, {}}},
        // Letterboxed into 160 x 96: 128 x 96 centred, white borders left and right.
        PresentCase{"letterbox", 160, 96, {0, 0, 64, 48}, {16, 0, 144, 96}, 1,
                    {{15, 50, kWhite}, {16, 0, kGreen}, {19, 3, kGreen}, {20, 4, kRed}, {143, 95, kBlue}, {144, 50, kWhite}}},
        // A destination past the back buffer is cut, the source in
        // proportion: 128 x 96 requested into 96 x 96 shows the left 48 columns.
        PresentCase{"cut", 96, 96, {0, 0, 64, 48}, {0, 0, 128, 96}, 1,
                    {{0, 0, kGreen}, {4, 4, kRed}, {63, 50, kRed}, {64, 50, kBlue}, {95, 95, kBlue}, {}}},
        // A source rectangle: the right half alone fills the window.
        PresentCase{"source part", 64, 48, {32, 0, 64, 48}, {0, 0, 64, 48}, 1,
                    {{0, 0, kBlue}, {63, 47, kBlue}, {31, 20, kBlue}, {}, {}, {}}}));

// A 1:1 present copies instead of drawing the stretch: on a pattern where
// neighbouring pixels differ in every channel, the copy gives exactly the
// stretch's pixels, whole and for a part placed elsewhere.
TEST_F(D3D11SwapChain, OneToOnePresentCopiesThePixelsTheStretchWouldDraw) {
  int w = 0, h = 0;
  ASSERT_EQ(Graphics_D3D11_BeginPresent(&w, &h), 0);
  // The test only means something when the sub back buffer and the window have the same size;
  // otherwise the present would have to stretch.
  ASSERT_EQ(D3D11SubBackBuffer.width, w);
  ASSERT_EQ(D3D11SubBackBuffer.height, h);
  std::vector<Rgba> pattern(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pattern[size_t(y) * w + x] = Rgba{uint8_t(x * 4 + y), uint8_t(y * 5 + x * 3), uint8_t(x * y), uint8_t(128 + x - y)};
  D3D11.context->UpdateSubresource(D3D11SubBackBuffer.texture, 0, nullptr, pattern.data(), UINT(w * 4), 0);
  const D3D11OutputWindow& output = MainOutput();
  // The second case keeps the size at 32 x 32 but moves the part from (8, 4) to (17, 9): the
  // present is still 1:1, though source and destination differ.
  const struct {
    RECT source, destination;
  } cases[] = {{{0, 0, w, h}, {0, 0, w, h}}, {{8, 4, 40, 36}, {17, 9, 49, 41}}};
  for (const auto& c : cases) {
    // Magenta marks what the present leaves alone. The same fill comes before the stretch, so
    // pixels outside the destination are compared too, and a copy that wrote beyond its rectangle
    // would show.
    Fill(output.backBufferTarget, Rgba{255, 0, 255, 255});
    // Equal pixels alone could not tell a copy from a draw; an unchanged draw count does.
    const int drawsBefore = GetFrameDrawCallCount();
    ASSERT_EQ(Graphics_D3D11_PresentSubBackBuffer(&c.source, &c.destination, 0, 0, nullptr), 0);
    EXPECT_EQ(GetFrameDrawCallCount(), drawsBefore) << "the 1:1 present drew instead of copying";
    const std::vector<Rgba> copied = Read(output.backBuffer);
    Fill(output.backBufferTarget, Rgba{255, 0, 255, 255});
    ASSERT_EQ(CopyTextureStretched(D3D11SubBackBuffer.view, output.backBufferTarget, &c.source, &c.destination, 1, 0), 0);
    const std::vector<Rgba> stretched = Read(output.backBuffer);
    ASSERT_EQ(copied.size(), stretched.size());
    for (size_t i = 0; i < copied.size(); ++i) ASSERT_EQ(copied[i], stretched[i]) << "pixel " << i;
    // Compares with the pattern itself, in case copy and stretch were wrong in the same way. In
    // the second case pixel 9 * 64 + 17 = 593 of the frame must hold pixel 4 * 64 + 8 = 264 of the
    // pattern.
    const size_t first = size_t(c.destination.top) * w + size_t(c.destination.left);
    EXPECT_EQ(copied[first], pattern[size_t(c.source.top) * w + size_t(c.source.left)]);
  }
}

TEST_F(D3D11SwapChain, PresentRejectsEmptyRectanglesAndBadSyncIntervals) {
  int w = 0, h = 0;
  ASSERT_EQ(Graphics_D3D11_BeginPresent(&w, &h), 0);
  // Left equals right, so the width is 0 although the height is 10; one empty side is enough for a
  // refusal.
  const RECT empty{10, 10, 10, 20};
  EXPECT_EQ(Graphics_D3D11_PresentSubBackBuffer(&empty, nullptr, 0, 0, nullptr), -1);
  EXPECT_EQ(Graphics_D3D11_PresentSubBackBuffer(nullptr, &empty, 0, 0, nullptr), -1);
  // DXGI takes sync intervals from 0 to 4, so 5 and -1 are the nearest values outside the range.
  EXPECT_EQ(Graphics_D3D11_PresentSubBackBuffer(nullptr, nullptr, 0, 5, nullptr), -1);
  EXPECT_EQ(Graphics_D3D11_PresentSubBackBuffer(nullptr, nullptr, 0, -1, nullptr), -1);
}

struct ResizeCase {
  int index, width, height;
};

TEST_F(D3D11SwapChain, ResizeRejectsBadArgumentsAndChangesNothing) {
  // First indices without an output window, negative ones included, then sizes of zero or less on
  // the valid record 0.
  const ResizeCase cases[] = {{-1, 32, 32}, {256, 32, 32}, {5, 32, 32}, {0, 0, 32}, {0, 32, 0}, {0, -4, 32}};
  // Comparing the pointer as well as the size shows that the arguments are refused before the old
  // buffers are given up.
  ID3D11RenderTargetView* before = MainOutput().backBufferTarget;
  for (const ResizeCase& c : cases) {
    EXPECT_EQ(ResizeSwapChain(c.index, c.width, c.height), -1) << c.index << " " << c.width << "x" << c.height;
    EXPECT_EQ(MainOutput().bufferWidth, kWidth);
    EXPECT_EQ(MainOutput().bufferHeight, kHeight);
    EXPECT_EQ(MainOutput().backBufferTarget, before);
  }
  EXPECT_EQ(RecreateSwapChain(-1), -1);
  EXPECT_EQ(RecreateSwapChain(7), -1);
}

TEST_F(D3D11SwapChain, ResizeGivesNewBuffersAndRebindsTheSlot) {
  ASSERT_EQ(D3D11State.bound.renderTargets[0], MainOutput().backBufferTarget);
  // The count must be the same after the resize: one view is made for the new buffer and the old
  // one is released. DXGI resizes a chain only when no reference to its buffers is left, so the
  // bound view has to go first.
  const int views = D3D11Objects.live[D3D11_OBJECT_RENDER_TARGET_VIEW];
  ASSERT_EQ(ResizeSwapChain(0, 100, 30), 0);
  EXPECT_EQ(MainOutput().bufferWidth, 100);
  EXPECT_EQ(MainOutput().bufferHeight, 30);
  EXPECT_EQ(MainOutput().backBufferDesc.Width, 100u);
  EXPECT_EQ(MainOutput().swapChainDesc.BufferDesc.Width, 100u);
  EXPECT_EQ(MainOutput().swapChainDesc.BufferCount, 2u);
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_RENDER_TARGET_VIEW], views);
  // The slot the old buffer was bound to holds the new one.
  EXPECT_EQ(D3D11State.bound.renderTargets[0], MainOutput().backBufferTarget);
  // And it is what the device draws into: clear through the binding.
  Fill(D3D11State.bound.renderTargets[0], {10, 20, 30, 255});
  const std::vector<Rgba> pixels = Read(MainOutput().backBuffer);
  // 100 x 30 gives 3000 pixels; index 2999 is the bottom right one, which lies beyond the old
  // width of 64.
  ASSERT_EQ(pixels.size(), 3000u);
  EXPECT_EQ(pixels[2999], (Rgba{10, 20, 30, 255}));
}

TEST_F(D3D11SwapChain, RecreateMakesANewChainOfTheSameSize) {
  IDXGISwapChain* old = MainOutput().swapChain;
  // The extra reference keeps the old chain alive during the comparison. If it were freed, the new
  // chain could be placed at the same address and look like the old one.
  old->AddRef();
  ASSERT_EQ(RecreateSwapChain(0), 0);
  EXPECT_NE(MainOutput().swapChain, old);
  old->Release();
  EXPECT_EQ(MainOutput().bufferWidth, kWidth);
  EXPECT_EQ(MainOutput().bufferHeight, kHeight);
  EXPECT_EQ(D3D11State.bound.renderTargets[0], MainOutput().backBufferTarget);
  int w = 0, h = 0;
  ASSERT_EQ(Graphics_D3D11_BeginPresent(&w, &h), 0);
  const float teal[4] = {0, 128 / 255.0f, 128 / 255.0f, 1};
  Graphics_D3D11_ClearScreenTarget(teal, -1.0f);
  ASSERT_EQ(Graphics_D3D11_PresentSubBackBuffer(nullptr, nullptr, 0, 0, nullptr), 0);
  const std::vector<Rgba> frame = Presented(&w, &h);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame[0], (Rgba{0, 128, 128, 255}));
}

TEST_F(D3D11SwapChain, FurtherWindowsGetTheirOwnRecordsByClientSize) {
  // A popup without caption or border has a client area as large as the window, so 40 x 30 appears
  // unchanged in the log line and the record. The window class is the one OpenMainWindow
  // registered during SetUp.
  HWND other = WinAPI.CreateWindowExW(0, u"VnD3D11BackendTest", u"other", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr,
                                      nullptr, nullptr, nullptr);
  const size_t mark = LogMark();
  const int index = CreateOutputWindow(other);
  ASSERT_EQ(index, 1);
  EXPECT_TRUE(HasLine(LogSince(mark), "[ウインドウモード 40x30 ( 0, 0 )-( 40, 30 ) Not Main Target]"));
  EXPECT_EQ(D3D11Outputs.records[1].mainTarget, 0);
  EXPECT_EQ(D3D11Outputs.records[1].bufferWidth, 40);
  EXPECT_EQ(D3D11Outputs.records[1].bufferHeight, 30);
  EXPECT_EQ(CreateOutputWindow(other), 1);  // the same window, the same record
  EXPECT_EQ(CreateOutputWindow(WindowSystem.mainWindow), 0);
  EXPECT_EQ(CreateOutputWindow(nullptr), -1);

  // A window that is gone loses its record at the next creation.
  WinAPI.DestroyWindow(other);
  HWND third = WinAPI.CreateWindowExW(0, u"VnD3D11BackendTest", u"third", WS_POPUP | WS_VISIBLE, 0, 0, 20, 10,
                                      nullptr, nullptr, nullptr, nullptr);
  // Index 1 is given out again instead of 2, because the record of the destroyed window is dropped
  // before a free one is looked for.
  EXPECT_EQ(CreateOutputWindow(third), 1);
  EXPECT_EQ(D3D11Outputs.records[1].window, third);
  // The first release frees the record, so the second finds nothing in use and fails like a bad
  // index.
  EXPECT_EQ(ReleaseOutputWindow(1), 0);
  EXPECT_EQ(ReleaseOutputWindow(1), -1);
  EXPECT_EQ(ReleaseOutputWindow(-1), -1);
  WinAPI.DestroyWindow(third);
}

class D3D11FullScreen : public D3D11SwapChain {
 protected:
  void SetUp() override {}
  void TearDown() override {
    // The backend ends while the full-screen settings are still in force; only then are the
    // globals returned to windowed values for the tests that follow.
    Stop();
    SetFullScreenFitMode(0);
    ScreenSettings.fullScreenMode = {};
    WindowSystem.settings.windowMode = 1;
  }
};

TEST_F(D3D11FullScreen, OnTheDesktopTheChainFollowsTheDisplayAtTheFirstPresent) {
  // Full screen with fit mode 0: the window layer makes the window cover the
  // display before the device exists; the chain starts screen sized.
  ASSERT_EQ(Start(kWidth, kHeight, 0), 0);
  // The record is not marked as full screen although the window covers the display: in this fit
  // mode the chain is a windowed one on a large window.
  EXPECT_EQ(MainOutput().fullScreen, 0);
  EXPECT_EQ(MainOutput().swapChainDesc.Windowed, TRUE);
  EXPECT_EQ(MainOutput().bufferWidth, kWidth);
  const RECT& client = WindowSystem.clientScreenRect;
  ASSERT_EQ(client.right - client.left, 1920);
  ASSERT_EQ(client.bottom - client.top, 1080);
  int w = 0, h = 0;
  ASSERT_EQ(Graphics_D3D11_BeginPresent(&w, &h), 0);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  const float grey[4] = {64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 0};
  Graphics_D3D11_ClearScreenTarget(grey, 1.0f);
  // 64 x 48 letterboxed into 1920 x 1080: 1440 x 1080 at (240, 0).
  const RECT letterbox = ComputeLetterboxRect(1920, 1080, kWidth, kHeight);
  ASSERT_EQ(letterbox.left, 240);
  const float black[4] = {0, 0, 0, 1};
  ASSERT_EQ(Graphics_D3D11_PresentSubBackBuffer(nullptr, &letterbox, 0, 0, black), 0);
  const std::vector<Rgba> frame = Presented(&w, &h);
  ASSERT_EQ(frame.size(), size_t(1920) * 1080);
  EXPECT_EQ(frame[size_t(500) * 1920 + 239], (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(frame[size_t(500) * 1920 + 240], (Rgba{64, 64, 64, 255}));
  EXPECT_EQ(frame[size_t(1079) * 1920 + 1679], (Rgba{64, 64, 64, 255}));
  EXPECT_EQ(frame[size_t(1079) * 1920 + 1680], (Rgba{0, 0, 0, 255}));
}

TEST_F(D3D11FullScreen, AnExclusiveModeMakesTheChainInTheDisplayMode) {
  // Has to come before Start, because the display mode and the kind of chain are settled while the
  // backend starts.
  ASSERT_EQ(SetFullScreenFitMode(3), 0);
  const size_t mark = LogMark();
  ASSERT_EQ(Start(kWidth, kHeight, 0), 0);
  ASSERT_EQ(ScreenSettings.fullScreenMode.width, 1920);
  EXPECT_TRUE(HasLine(LogSince(mark), "[フルスクリーンモード 1920x1080]"));
  EXPECT_EQ(MainOutput().fullScreen, 1);
  EXPECT_EQ(MainOutput().swapChainDesc.Windowed, FALSE);
  EXPECT_EQ(MainOutput().bufferWidth, 1920);
  EXPECT_EQ(MainOutput().bufferHeight, 1080);
  // The display's origin is recorded for mapping window points.
  EXPECT_EQ(Graphics.fullScreenOffsetX, 0);
  EXPECT_EQ(Graphics.fullScreenOffsetY, 0);
  // The sub back buffer exists from the start, screen sized, and is the screen.
  ASSERT_NE(D3D11SubBackBuffer.texture, nullptr);
  EXPECT_EQ(D3D11SubBackBuffer.width, kWidth);
  // Differs from the windowed start, where the screen target is the chain's back buffer until the
  // first present. Here the chain is 1920 x 1080 and the screen 64 x 48, so a separate buffer is
  // needed at once.
  EXPECT_EQ(Graphics_D3D11_ScreenTargetView(), D3D11SubBackBuffer.target);
  // Ending leaves the full-screen state first.
  BOOL full = FALSE;
  MainOutput().swapChain->GetFullscreenState(&full, nullptr);
  EXPECT_EQ(full, TRUE);
  IDXGISwapChain* chain = MainOutput().swapChain;
  // Keeps the chain alive past Stop, so its state can still be asked for afterwards. DXGI does not
  // allow a chain to be released while it is full screen, so Stop has to switch it back first.
  chain->AddRef();
  Stop();
  chain->GetFullscreenState(&full, nullptr);
  EXPECT_EQ(full, FALSE);
  chain->Release();
}

class D3D11MultiSample : public D3D11SwapChain {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which starts the backend and creates chain and depth buffer with
    // these values. The start writes the adjusted values back into the same settings, so TearDown
    // has to restore both.
    D3D11Settings.multiSampleCount = 8;
    D3D11Settings.multiSampleQuality = 3;
    D3D11SwapChain::SetUp();
  }
  void TearDown() override {
    D3D11SwapChain::TearDown();
    D3D11Settings.multiSampleCount = 1;
    D3D11Settings.multiSampleQuality = 0;
  }
};

TEST_F(D3D11MultiSample, EightSamplesBecomeWhatTheDeviceOffers) {
  // llvmpipe offers 4 samples at most, with one quality level.
  UINT levels8 = 1, levels4 = 0;
  D3D11.device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 8, &levels8);
  D3D11.device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels4);
  ASSERT_EQ(levels8, 0u);
  ASSERT_EQ(levels4, 1u);
  EXPECT_EQ(D3D11Settings.multiSampleCount, 4);
  EXPECT_EQ(D3D11Settings.multiSampleQuality, 0);
  EXPECT_EQ(MainOutput().swapChainDesc.SampleDesc.Count, 4u);
  D3D11_TEXTURE2D_DESC depth;
  D3D11DepthBuffer.texture->GetDesc(&depth);
  // Direct3D requires a render target and the depth buffer bound with it to have the same sample
  // count, so the depth buffer must follow the adjusted 4 and not the 8 asked for.
  EXPECT_EQ(depth.SampleDesc.Count, 4u);

  // The multisampled sub back buffer is resolved before the stretch.
  int w = 0, h = 0;
  ASSERT_EQ(Graphics_D3D11_BeginPresent(&w, &h), 0);
  ASSERT_NE(D3D11SubBackBuffer.multiSampleTexture, nullptr);
  const float olive[4] = {128 / 255.0f, 128 / 255.0f, 0, 1};
  Graphics_D3D11_ClearScreenTarget(olive, 1.0f);
  ASSERT_EQ(Graphics_D3D11_PresentSubBackBuffer(nullptr, nullptr, 0, 0, nullptr), 0);
  const std::vector<Rgba> frame = Presented(&w, &h);
  ASSERT_FALSE(frame.empty());
  // A resolve averages the samples of a pixel. They all hold the same colour here, so it must
  // arrive unchanged at the first and the last pixel.
  EXPECT_EQ(frame[0], (Rgba{128, 128, 0, 255}));
  EXPECT_EQ(frame.back(), (Rgba{128, 128, 0, 255}));
}

struct AdjustCase {
  int count, quality;
  int expectedCount, expectedQuality;
};

TEST_F(D3D11SwapChain, MultisampleAdjustmentTable) {
  // llvmpipe offers 4 samples and no other count.
  const AdjustCase cases[] = {{8, 3, 4, 0}, {4, 0, 4, 0}, {4, 7, 4, 0}, {3, 0, 1, 0}, {2, 1, 1, 0}, {1, 5, 1, 0}};
  for (const AdjustCase& c : cases) {
    // Copies, because AdjustMultiSample changes both values through the pointers and the case is
    // still needed for the messages.
    int count = c.count, quality = c.quality;
    AdjustMultiSample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality);
    EXPECT_EQ(count, c.expectedCount) << c.count;
    EXPECT_EQ(quality, c.expectedQuality) << c.count;
  }
}

}  // namespace
}  // namespace d3d11test
