// The mode change after start-up: the window-mode switch and SetScreenMode
// end and start graphics again (every graphics handle goes), the log frames
// the restart, the draw target comes back, the window and the frames take
// the new size; an impossible mode falls back to the previous one.
#include "ScreenTestSupport.h"

namespace {

using screentest::Image;
using screentest::Rgba;

// There is no SetUp that starts the screen: the tests need different sizes and window modes, and
// some set the clear colour before Start.
class ScreenModeChange : public screentest::ScreenTest {};

// Returns the whole log. Callers cut off the lines before their mark, and keep the tabs only where
// the nesting depth is checked.
std::vector<std::string> LogLines(bool keepTabs) {
  std::vector<std::string> out;
  for (const std::string& line : ReadLogLines()) out.push_back(StripLogStamp(line, keepTabs));
  return out;
}

// Finds the first line that contains the text, at or after from, or -1. Passing the previous hit
// as from makes a chain of searches check the order of the messages too.
int Find(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return -1;
}

// Counts leading tabs only, which is the nesting depth of a log line.
int Tabs(const std::string& line) {
  int n = 0;
  while (n < static_cast<int>(line.size()) && line[n] == '\t') ++n;
  return n;
}

// Reads the rectangle the library has recorded, so the tests check its bookkeeping and do not ask
// the system.
RECT ClientOnScreen() { return WindowSystem.clientScreenRect; }

TEST_F(ScreenModeChange, SwitchingWindowModeRestartsGraphicsInTheNewWindow) {
  // Set once before the start. Both frames below must still show it, so the clear colour has to
  // survive two restarts.
  SetClearColor(64, 64, 64, 0);
  ASSERT_EQ(Start(1280, 720, 0), 0);
  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  const int graph = MakeDrawableGraph(32, 32);
  ASSERT_NE(graph, -1);
  const size_t mark = ReadLogLines().size();

  ASSERT_EQ(ChangeWindowMode(1), 0);
  // The restart ends every graph, so the old handle neither resolves nor selects, although
  // graphics are running again.
  EXPECT_EQ(GetGraphRecord(graph), nullptr);
  EXPECT_EQ(SelectDrawTarget(graph), -1);
  EXPECT_NE(D3D11.device, nullptr);
  EXPECT_EQ(Graphics.started, 1);
  EXPECT_EQ(ScreenSettings.modeChangeInProgress, 0);
  EXPECT_EQ(GetDrawTarget(), VN_DRAWTARGET_BACK);
  const RECT client = ClientOnScreen();
  EXPECT_EQ(client.right - client.left, 1280);
  EXPECT_EQ(client.bottom - client.top, 720);
  // Centred above the 40-pixel taskbar, inside 8-pixel borders and a 23-pixel caption.
  EXPECT_EQ(client.left, 320);
  // On the 1920 x 1080 desktop 1040 rows remain above the taskbar. The window is 720 + 23 + 16 =
  // 759 high, so it starts at row 140, and the client area lies 8 + 23 rows lower, at 171.
  EXPECT_EQ(client.top, 171);

  ASSERT_EQ(ClearDrawTarget(), 0);
  ASSERT_EQ(PresentFrame(), 0);
  Image frame = screentest::ReadPresentedFrame();
  EXPECT_EQ(frame.width, 1280);
  EXPECT_EQ(frame.height, 720);
  EXPECT_EQ(screentest::Mismatches(frame, [](int, int) { return Rgba{64, 64, 64, 255}; }, false), "");

  std::vector<std::string> lines = LogLines(true);
  // The first start logged the same messages. Without the cut the searches would find those
  // instead of the restart's.
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(mark));
  const int begins = Find(lines, "画面モード変更処理を開始します");
  // An object count of 0 must come before the library is loaded again: the old device is fully
  // released before the new one is made.
  const int released = Find(lines, "Direct3D11 のオブジェクト合計数 : 0", begins);
  const int loaded = Find(lines, "d3d11.dll の読み込み.... 成功", released);
  const int depth = Find(lines, "深度バッファを作成します.... 成功", loaded);
  const int ends = Find(lines, "画面モード変更処理は正常に終了しました", depth);
  ASSERT_GE(Find(lines, "ChangeWindowMode実行"), 0);
  ASSERT_GT(begins, Find(lines, "ChangeWindowMode実行"));
  ASSERT_GT(released, begins);
  ASSERT_GT(loaded, released);
  ASSERT_GT(depth, loaded);
  ASSERT_GT(ends, depth);
  // The restart is logged one level deeper than its frame.
  EXPECT_EQ(Tabs(lines[ends]), Tabs(lines[begins]));
  for (int i : {released, loaded, depth}) EXPECT_EQ(Tabs(lines[i]), Tabs(lines[begins]) + 1) << lines[i];

  // And back to full screen.
  ASSERT_EQ(ChangeWindowMode(0), 0);
  ASSERT_EQ(ClearDrawTarget(), 0);
  ASSERT_EQ(PresentFrame(), 0);
  frame = screentest::ReadPresentedFrame();
  // In full screen the presented frame has the size of the desktop, not the 1280 x 720 of the
  // screen.
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(frame.height, 1080);
  EXPECT_EQ(screentest::Mismatches(frame, [](int, int) { return Rgba{64, 64, 64, 255}; }, false), "");
}

TEST_F(ScreenModeChange, TheDrawTargetsAreSelectedAgain) {
  ASSERT_EQ(Start(320, 240, 1), 0);
  // A marker in the table, needed because the restart of each case ends the graphs made before it.
  // The handle can only be made inside the loop.
  constexpr int kNewGraph = 1;
  struct Case {
    int target;  // kNewGraph: a drawable graph made for the case
    int after;
  };
  const Case cases[] = {
      {VN_DRAWTARGET_BACK, VN_DRAWTARGET_BACK},
      {VN_DRAWTARGET_FRONT, VN_DRAWTARGET_FRONT},
      // A graph target went with the restart; the start's front buffer stays.
      {kNewGraph, VN_DRAWTARGET_FRONT},
  };
  for (const Case& c : cases) {
    const int target = c.target == kNewGraph ? MakeDrawableGraph(8, 8) : c.target;
    ASSERT_EQ(SelectDrawTarget(target), 0);
    // Asking for the current mode answers 0 without a restart, so even a graph stays selected.
    ASSERT_EQ(SetScreenMode(320, 240, 32, 60), 0);  // unchanged: nothing happens
    EXPECT_EQ(GetDrawTarget(), target);
    // This call restarts graphics although no new size is given, which is why the graph target is
    // lost here and not above.
    ASSERT_EQ(RunScreenModeChange(-1, -1, -1, -1, 1), 0);
    EXPECT_EQ(GetDrawTarget(), c.after) << c.target;
  }
}

TEST_F(ScreenModeChange, SetScreenModeAfterStartUpResizesTheScreenAndTheWindow) {
  SetClearColor(1, 2, 3, 0);
  ASSERT_EQ(Start(320, 240, 1), 0);
  // An unchanged line count is the evidence that nothing was restarted, since a restart logs its
  // beginning and end.
  const size_t mark = ReadLogLines().size();
  EXPECT_EQ(SetScreenMode(320, 240, 32, 60), 0);
  EXPECT_EQ(ReadLogLines().size(), mark);  // the same mode changes nothing

  ASSERT_EQ(SetScreenMode(640, 360, 32, 60), 0);
  int32_t w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  // The depth buffer has to be made again with the screen, or it would no longer fit the new
  // target.
  EXPECT_EQ(D3D11DepthBuffer.width, 640);
  EXPECT_EQ(D3D11DepthBuffer.height, 360);
  const RECT client = ClientOnScreen();
  EXPECT_EQ(client.right - client.left, 640);
  EXPECT_EQ(client.bottom - client.top, 360);
  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  int32_t l, t, r, b;
  GetDrawClipRect(&l, &t, &r, &b);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{0, 0, 640, 360}));
  ASSERT_EQ(ClearDrawTarget(), 0);
  ASSERT_EQ(PresentFrame(), 0);
  const Image frame = screentest::ReadPresentedFrame();
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 360);
  EXPECT_EQ(screentest::Mismatches(frame, [](int, int) { return Rgba{1, 2, 3, 255}; }, false), "");

  // Invalid requests are refused before anything restarts.
  const size_t mark2 = ReadLogLines().size();
  EXPECT_EQ(SetScreenMode(0, 360, 32, 60), -1);
  // The size is acceptable here; the colour depth of 24 is what gets refused.
  EXPECT_EQ(SetScreenMode(800, 600, 24, 60), -1);
  EXPECT_EQ(ReadLogLines().size(), mark2);
  GetScreenSize(&w, &h);
  EXPECT_EQ(w, 640);
}

TEST_F(ScreenModeChange, AnImpossibleModeFallsBackToThePreviousOne) {
  ASSERT_EQ(Start(320, 240, 1), 0);
  const size_t mark = ReadLogLines().size();
  // 20000 is beyond the 16384 texels that Direct3D 11 allows for a texture side. The call answers
  // -1 even though the fallback succeeds and graphics run again.
  EXPECT_EQ(SetScreenMode(20000, 20000, 32, 60), -1);
  int32_t w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(Graphics.started, 1);
  EXPECT_EQ(ScreenSettings.modeChangeInProgress, 0);
  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  ASSERT_EQ(PresentFrame(), 0);
  EXPECT_EQ(screentest::ReadPresentedFrame().width, 320);

  std::vector<std::string> lines = LogLines(false);
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(mark));
  const int begins = Find(lines, "画面モード変更処理を開始します");
  const int failed = Find(lines, "ソフトウエアレンダリングはこのシステムでは使用できません", begins);
  // Searched from the failure onwards, so it is the second start, with the old size, that is
  // found.
  const int again = Find(lines, "[ウインドウモード 320x240", failed);
  // The closing message is the same as after a successful change; only the return value tells the
  // caller that the requested mode was not set.
  const int ends = Find(lines, "画面モード変更処理は正常に終了しました", again);
  EXPECT_GE(begins, 0);
  EXPECT_GT(failed, begins);
  EXPECT_GT(again, failed);
  EXPECT_GT(ends, again);
}

}  // namespace
