// Graphics start-up and shut-down inside the library's life cycle: the
// handle types, the backend, the state after start-up, the first frames,
// the failed start and the calls made outside a running library.
#include "ScreenTestSupport.h"

#include "core/VnHandle.h"
#include "graphics/VnCamera.h"
#include "graphics/VnGraphicsRestore.h"

namespace {

using screentest::Image;
using screentest::Rgba;

// Runs the library's start and end headless and compares the global records of the graphics layer,
// the handle tables, the presented frame and the log with fixed expectations. Settings have to be
// made before the start, because start-up is what reads them. A case may end the library itself:
// the fixture's tear-down calls EndLibrary only while Library.started is set. Log checks chain
// line searches, so that they prove the order of events as well as their presence.
class ScreenStart : public screentest::ScreenTest {};

// Casts each UTF-16 unit to one char up to the terminating zero, so the result is right only for
// ASCII names such as the handle types' names.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// Gives the first line at or after from that contains text, or -1. Passing an earlier hit as from
// makes the search prove an order.
int LineIndex(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  // Line from is itself searched, so callers that need a later line compare with EXPECT_GT.
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return -1;
}

TEST_F(ScreenStart, RegistersTheGraphicsHandleTypes) {
  ASSERT_EQ(Start(1280, 720, 1), 0);
  struct Expected {
    int type;
    const char* name;
    int recordSize, maxCount;
  };
  // The first number of a row is the index into HandleManager.types, so the rows need not be in
  // numeric order.
  const Expected types[] = {
      {1, "Graph", 760, 262144},        {12, "Shader", 184, 4096},      {19, "ShaderConstantBuffer", 152, 32768},
      {15, "VertexBuffer", 168, 16384}, {16, "IndexBuffer", 168, 16384}, {18, "ShadowMap", 1232, 8192},
  };
  for (const Expected& e : types) {
    const HandleTypeTable& table = HandleManager.types[e.type];
    EXPECT_EQ(table.registered, 1) << e.name;
    EXPECT_EQ(Narrow(table.name), e.name);
    EXPECT_EQ(table.recordSize, e.recordSize) << e.name;
    EXPECT_EQ(table.maxCount, e.maxCount) << e.name;
  }
  // The same rows are read again after the end: the tables can still be read then, but must no
  // longer count as registered.
  ASSERT_EQ(EndLibrary(), 0);
  for (const Expected& e : types) EXPECT_EQ(HandleManager.types[e.type].registered, 0) << e.name;
}

TEST_F(ScreenStart, LeavesTheFrontBufferSelectedOnTheDirect3D11Backend) {
  ASSERT_EQ(Start(1280, 720, 1), 0);
  EXPECT_EQ(Graphics.started, 1);
  EXPECT_EQ(Graphics.backend, VN_GRAPHICS_BACKEND_D3D11);
  EXPECT_EQ(Graphics.hardwareActive, 1);
  EXPECT_EQ(Graphics.slotCount, 8);
  EXPECT_EQ(std::u16string(Graphics.deviceName), u"DirectX 11");
  EXPECT_EQ(GetDrawTarget(), VN_DRAWTARGET_FRONT);
  int32_t l, t, r, b;
  ASSERT_EQ(GetDrawClipRect(&l, &t, &r, &b), 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(r, 1280);
  EXPECT_EQ(b, 720);
  // The camera centre is half the screen: 1280 / 2 = 640 and 720 / 2 = 360.
  EXPECT_EQ(Transform.cameraCentreX, 640.0);
  EXPECT_EQ(Transform.cameraCentreY, 360.0);
  EXPECT_EQ(GraphicsRestoreRoutineInstalled(), 1);
  EXPECT_EQ(GraphicsRestore.routine, &RestoreGraphics);
}

TEST_F(ScreenStart, TheFirstFramesShowTheClearColour) {
  // Set ahead of Start, since the clears under test happen during start-up; a later call would
  // leave those frames in the old colour.
  SetClearColor(64, 64, 64, 0);
  ASSERT_EQ(Start(1280, 720, 1), 0);
  // Six clears with presents during the graphics start, then the present
  // of the front buffer when start-up selects the back buffer.
  EXPECT_GE(Graphics.presentsMade, 7);
  const Image frame = screentest::ReadPresentedFrame();
  // A failed read-back gives an empty image, in which Mismatches finds nothing to report; the size
  // checks keep that from passing as a match.
  ASSERT_EQ(frame.width, 1280);
  ASSERT_EQ(frame.height, 720);
  // Alpha is compared too: the presented frame is opaque although the clear colour was given 0 as
  // its last value.
  EXPECT_EQ(screentest::Mismatches(frame, [](int, int) { return Rgba{64, 64, 64, 255}; }, true), "");
}

TEST_F(ScreenStart, AnUnsetScreenStartsAt640x480With16Bits) {
  // StartLibrary is called directly because the fixture's Start would set a screen mode first.
  ASSERT_EQ(StartLibrary(), 0);
  int32_t w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(GetScreenColorBits(), 16);
  EXPECT_EQ(ScreenSettings.mode.width, 640);
  EXPECT_EQ(ScreenSettings.mode.colorBits, 16);
  // Width 0 is accepted as well, for a sub back buffer that has not been made yet.
  EXPECT_EQ(D3D11SubBackBuffer.width == 0 || D3D11SubBackBuffer.width == 640, true);
  EXPECT_EQ(D3D11DepthBuffer.width, 640);
  EXPECT_EQ(D3D11DepthBuffer.height, 480);
}

TEST_F(ScreenStart, AStartedGraphicsSystemIsNotStartedAgain) {
  ASSERT_EQ(Start(320, 200, 1), 0);
  // Counted after the first start, so that a single line logged by the second one shows.
  const size_t lines = ReadLogLines().size();
  ID3D11Device* device = D3D11.device;
  EXPECT_EQ(StartGraphics(), 0);
  EXPECT_EQ(D3D11.device, device);
  EXPECT_EQ(ReadLogLines().size(), lines);
}

TEST_F(ScreenStart, ShutdownReleasesEveryDeviceObjectAndAllMemory) {
  ASSERT_EQ(Start(1280, 720, 0), 0);
  // The graph is left undeleted on purpose: EndLibrary has to release it for the object total to
  // reach 0.
  const int graph = MakeDrawableGraph(64, 64);
  ASSERT_NE(graph, -1);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(GetGraphRecord(graph), nullptr);
  EXPECT_EQ(Graphics.started, 0);
  EXPECT_EQ(Graphics.hardwareActive, 0);
  EXPECT_EQ(D3D11ObjectTotal(), 0);
  const std::vector<std::string> lines = ReadLogLines();
  const int loaded = LineIndex(lines, "d3d11.dll の読み込み.... 成功");
  const int startEnd = LineIndex(lines, "Vantleライブラリの初期化処理終了");
  // Searching from the end of start-up skips any such total logged earlier and finds the one
  // written at shutdown.
  const int total = LineIndex(lines, "Direct3D11 のオブジェクト合計数 : 0", startEnd);
  ASSERT_GE(loaded, 0);
  ASSERT_GT(startEnd, loaded);
  EXPECT_GT(total, startEnd);
  EXPECT_GT(LineIndex(lines, "Alloc num:0", total), total);
}

// The only backend of this platform failing fails the graphics start, and
// with it the library's start; the log tells why.
TEST_F(ScreenStart, AFailedDirect3D11StartFailsTheStart) {
  // Each side is above 16384, the largest 2D texture side of Direct3D 11.
  SetScreenMode(20000, 20000, 32, 60);
  ChangeWindowMode(1);
  EXPECT_EQ(StartLibrary(), -1);
  EXPECT_EQ(Graphics.started, 0);
  EXPECT_EQ(HandleManager.types[VN_HANDLETYPE_GRAPH].registered, 0);
  EXPECT_EQ(D3D11.device, nullptr);
  // What the attempt created before it failed must be released again, not just the device.
  EXPECT_EQ(D3D11ObjectTotal(), 0);
  const std::vector<std::string> lines = ReadLogLines();
  const int d3d9 = LineIndex(lines, "Direct3D 9 はこのシステムでは使用できません");
  const int software = LineIndex(lines, "ソフトウエアレンダリングはこのシステムでは使用できません", d3d9);
  ASSERT_GE(d3d9, 0);
  ASSERT_GT(software, d3d9);
  EXPECT_GT(LineIndex(lines, "Vantleライブラリの初期化処理失敗", software), software);
  // A failed start leaves the window; the process ends it.
  RunWindowSystemEnd();
}

TEST_F(ScreenStart, CallsOutsideARunningLibraryAnswerMinusOne) {
  struct Call {
    const char* name;
    std::function<int()> call;
  };
  // Start values that no call should touch; two of the lambdas below hold these variables by
  // reference.
  int32_t x = 7, y = 7;
  const Call calls[] = {
      {"SelectDrawTarget", [] { return SelectDrawTarget(VN_DRAWTARGET_BACK); }},
      {"SelectRenderTargetSlot", [] { return SelectRenderTargetSlot(0, VN_DRAWTARGET_BACK, 0, 0); }},
      {"GetDrawTarget", [] { return GetDrawTarget(); }},
      {"SetDrawClipRect", [] { return SetDrawClipRect(0, 0, 10, 10); }},
      {"GetDrawClipRect", [&] { return GetDrawClipRect(&x, &y, nullptr, nullptr); }},
      {"ClearDrawTarget", [] { return ClearDrawTarget(); }},
      {"PresentFrame", [] { return PresentFrame(); }},
      {"ScreenPointFromWindowPoint", [&] { return ScreenPointFromWindowPoint(5, 5, &x, &y); }},
  };
  for (const Call& c : calls) EXPECT_EQ(c.call(), -1) << c.name << " before start-up";
  // A full start and end in between lets the same table check both states: never started in this
  // case, and shut down.
  ASSERT_EQ(Start(320, 240, 1), 0);
  ASSERT_EQ(EndLibrary(), 0);
  for (const Call& c : calls) EXPECT_EQ(c.call(), -1) << c.name << " after shutdown";
  // Still 7 after both rounds, so a refused call leaves its output arguments alone.
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 7);
}

}  // namespace
