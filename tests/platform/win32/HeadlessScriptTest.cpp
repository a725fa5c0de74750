// VN_HEADLESS_SCRIPT: the parser (good scripts and errors with their
// position), every action in a real child process, the same actions
// through the VnHeadless* functions, and `shot` writing the presented frame.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// Checks the headless script parser directly through VnHeadlessCheckScript, then runs scripts in a
// helper process and compares what it prints, and finally calls the VnHeadless* functions inside
// the test process. A child gets its script through its environment, so a case there needs a
// process of its own. Its output goes through lines and inOrder, a sequence check that tolerates
// extra messages; readPng decodes written frames so that single pixels can be compared. In the
// test process an action shows nothing by itself: the test must peek for messages, or present a
// frame, before it looks at the result.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// True when `wanted` appear in `got` in this order (others may come between).
bool inOrder(const std::vector<std::string>& got, const std::vector<std::string>& wanted) {
  // Index of the next wanted line, moved on only by a match. With wanted {CHAR 97, CLOSE} and got
  // {CHAR 97, KEYUP 65, CLOSE} it goes 1, 1, 2 and the answer is true. An empty wanted list is
  // true for whatever was printed. The size test must come first, or a line after the last match
  // would read past the end of wanted.
  size_t at = 0;
  for (const std::string& line : got)
    if (at < wanted.size() && line == wanted[at]) ++at;
  return at == wanted.size();
}

// Pixels are packed without row padding, four bytes each, top row first, so pixel (x, y) starts at
// (y * width + x) * 4.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

// Returns false with the image untouched when the file cannot be opened as a PNG. When only the
// pixel data is bad, the size is already set and just the result tells of the failure.
bool readPng(const std::string& path, Image* image) {
  // libpng wants the structure zeroed and its version set before the first call.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Reading the header fills in the file's own format, so the wanted one is set after it, and
  // before PNG_IMAGE_SIZE, which computes the buffer from it: 8 by 4 pixels in RGBA need 128
  // bytes.
  png.format = PNG_FORMAT_RGBA;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgba.resize(PNG_IMAGE_SIZE(png));
  // No background colour is needed because the alpha channel is kept, and a row stride of 0 means
  // tightly packed rows.
  const bool ok = png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

class HeadlessScriptTest : public WindowTest {};

TEST_F(HeadlessScriptTest, GoodScriptsParse) {
  struct Case {
    const char* script;
    int items;
  };
  // The answer is the number of items. Empty ones do not count, so ";;" gives 0 and a closing ';'
  // adds nothing. Several items may share one frame, times may go down from one item to the next,
  // and a shot path may contain blanks.
  const Case cases[] = {
      {"", 0},
      {"@300:key space;@600:key enter;@900:close", 3},
      {"10:shot a.png;11:key space;14:shot b.png;15:close", 4},
      {"  0 : char 97 ; @5:deactivate;", 2},
      {"1:char 0x1F600;2:char 65;3:activate;4:minimize;5:restore", 5},
      {"1:key f12;1:key z;1:key 9;1:key backspace;1:key tab;1:key escape", 6},
      {"7:shot /tmp/dir with blanks/frame 7.png", 1},
      {";;", 0},
      {"1:keydown right;9:keyup right;2:keydown shift;3:key pageup;4:key delete", 5},
      {"1:mouse 100 120;2:mouse -5 32767;3:button left down;4:button middle up;5:wheel 3;6:wheel -1000", 6},
  };
  for (const Case& c : cases) {
    char message[200];
    EXPECT_EQ(VnHeadlessCheckScript(c.script, message, sizeof message), c.items) << c.script << ": " << message;
  }
}

TEST_F(HeadlessScriptTest, BadScriptsAreRejectedWithPositionAndReason) {
  struct Case {
    const char* script;
    const char* message;
  };
  // Positions and item numbers count from 1. In "@300:key space;@600:jump" the first item with its
  // ';' takes 15 characters and "@600:" five more, so the unknown action starts at 21. When
  // something is absent at the end, the position is just past the text: "1:key" has five
  // characters and reports 6.
  const Case cases[] = {
      {"close", "position 1 (item 1): expected a frame count or @milliseconds"},
      {"@:close", "position 2 (item 1): expected the milliseconds after '@'"},
      {"@300 close", "position 6 (item 1): expected ':' after the time"},
      {"@300:", "position 6 (item 1): expected an action (char, key, keydown, keyup, mouse, button, wheel, shot, deactivate, activate, minimize, restore or close)"},
      {"@300:key space;@600:jump", "position 21 (item 2): unknown action 'jump'"},
      {"1:key spacebar", "position 7 (item 1): unknown key 'spacebar'"},
      {"1:key", "position 6 (item 1): expected a blank and the argument of 'key'"},
      {"1:key ", "position 7 (item 1): expected a key name"},
      {"1:char x", "position 8 (item 1): expected a character code (decimal or 0x hexadecimal)"},
      {"1:char 0x", "position 10 (item 1): expected hexadecimal digits after 0x"},
      {"1:char 0xD800", "position 8 (item 1): a surrogate code is not a character"},
      {"1:char 1114112", "position 8 (item 1): the character code is too large (at most 1114111)"},
      {"1:char 0x110000", "position 8 (item 1): the character code is above 0x10FFFF"},
      {"1:char 0", "position 8 (item 1): the character code 0 types nothing"},
      {"1:char 65 66", "position 11 (item 1): unexpected '66' after the action"},
      {"1:close now", "position 9 (item 1): unexpected 'now' after the action"},
      {"1:shot   ", "position 10 (item 1): expected the path of the PNG file"},
      {"99999999999:close", "position 1 (item 1): the frame count is too large (at most 2147483647)"},
      {"1:Close", "position 3 (item 1): expected an action (char, key, keydown, keyup, mouse, button, wheel, shot, deactivate, activate, minimize, restore or close)"},
      {"1:close;2:close;3:clos", "position 19 (item 3): unknown action 'clos'"},
      {"1:keydown", "position 10 (item 1): expected a blank and the argument of 'keydown'"},
      {"1:keyup hyper", "position 9 (item 1): unknown key 'hyper'"},
      {"1:mouse 10", "position 11 (item 1): expected a blank and the y coordinate"},
      {"1:mouse x 10", "position 9 (item 1): expected a client coordinate"},
      {"1:mouse 10 40000", "position 12 (item 1): the coordinate must be between -32768 and 32767"},
      {"1:mouse 10 20 30", "position 15 (item 1): unexpected '30' after the action"},
      {"1:button side down", "position 10 (item 1): expected the button left, right or middle"},
      {"1:button left", "position 14 (item 1): expected a blank and down or up"},
      {"1:button left pressed", "position 15 (item 1): expected down or up"},
      {"1:wheel 0", "position 9 (item 1): the notches must be between -1000 and 1000 and not 0"},
      {"1:wheel 1001", "position 9 (item 1): the notches must be between -1000 and 1000 and not 0"},
      {"1:wheel up", "position 9 (item 1): expected the notches (negative toward the user)"},
  };
  for (const Case& c : cases) {
    // The prefilled text makes a call that fails without writing its message show up as a
    // mismatch.
    char message[256] = "untouched";
    EXPECT_EQ(VnHeadlessCheckScript(c.script, message, sizeof message), -1) << c.script;
    EXPECT_STREQ(message, c.message) << c.script;
  }
}

TEST_F(HeadlessScriptTest, AnyTextParsesOrFailsInsideItsBounds) {
  // Every prefix of valid scripts and every one-character change of them:
  // the parser answers or names a position inside the text (or just past it).
  const std::string seeds[] = {"@300:key space;@600:key enter;@900:close", "10:shot a b.png;11:char 0x1F600;12:minimize",
                               " 0 : char 65 ; 1:restore;2:deactivate;3:activate"};
  // Besides the separators and digits these include bytes outside printable ASCII; '\xff' is
  // negative where char is signed.
  const std::string replacements = {';', ':', '@', ' ', 'x', '0', '9', 'z', '\t', '\x7f', '\xff'};
  size_t checked = 0;
  for (const std::string& seed : seeds) {
    for (const std::string& text : parserVariants(seed, replacements, 0)) {
      char message[256];
      const int result = VnHeadlessCheckScript(text.c_str(), message, sizeof message);
      // A changed script can still be valid, for example with another digit in a time. Only
      // failures carry a position to check.
      if (result >= 0) continue;
      ++checked;
      // A failed ASSERT inside a called function leaves only that function; the macro ends this
      // test as well.
      ASSERT_NO_FATAL_FAILURE(expectPositionInside(text, message));
    }
  }
  // Without this the test would pass even if no variant had been rejected and so no position
  // checked.
  EXPECT_GT(checked, 100u);
}

TEST_F(HeadlessScriptTest, EveryActionReachesTheMainWindowOfARealProcess) {
  struct Case {
    const char* script;
    // Items with a plain number wait for presented frames, so their script needs a child that
    // presents. Items with '@' run on time alone.
    bool present;
    std::vector<std::string> expected;
    int exitCode;
  };
  // Character 97 arrives as virtual key 65 with its CHAR between key down and key up. 0x1F600 does
  // not fit in one UTF-16 unit: less 0x10000 it is 0xF600, which splits into 0xD83D (55357) and
  // 0xDE00 (56832), both between one down and up of key 231, VK_PACKET. Minimizing reports
  // ACTIVATE 0 1 where a plain deactivation reports 0 0.
  const Case cases[] = {
      {"@30:char 97;@60:close", false, {"READY", "KEYDOWN 65", "CHAR 97", "KEYUP 65", "CLOSE", "DESTROY", "QUIT"}, 0},
      {"@30:char 0x1F600;@60:close", false, {"KEYDOWN 231", "CHAR 55357", "CHAR 56832", "KEYUP 231", "QUIT"}, 0},
      {"@30:key enter;@60:key left;@90:close", false, {"KEYDOWN 13", "CHAR 13", "KEYUP 13", "KEYDOWN 37", "KEYUP 37", "QUIT"}, 0},
      {"@30:deactivate;@60:activate;@90:close", false,
       {"ACTIVATE 0 0", "ACTIVATEAPP 0", "ACTIVATEAPP 1", "ACTIVATE 1 0", "QUIT"}, 0},
      {"@30:minimize;@90:restore;@120:close", false,
       {"SIZE 1 0 0", "ACTIVATE 0 1", "ACTIVATEAPP 0", "SIZE 0 320 240", "ACTIVATEAPP 1", "ACTIVATE 1 0", "QUIT"}, 0},
      // Items run in the order they become due, not as written.
      {"@90:close;@60:char 98;@30:char 97", false, {"CHAR 97", "CHAR 98", "CLOSE", "QUIT"}, 0},
      // Frame items count presented frames; 0 runs before the first one.
      {"3:char 51;0:char 48;6:close", true, {"CHAR 48", "CHAR 51", "CLOSE", "QUIT"}, 0},
      // Without a close the helper runs out of time.
      {"@10:key space", false, {"CHAR 32", "TIMEOUT"}, 3},
  };
  for (const Case& c : cases) {
    // The helper's own limit of 1500 ms lies well after the latest timed item, at 120 ms, and well
    // before the 10 s wait. A script without a close therefore ends with TIMEOUT and exit code 3,
    // not with the wait running out.
    std::map<std::string, std::string> env = {{"VN_DISPLAY", "headless"}, {"VN_HEADLESS_SCRIPT", c.script}, {"VN_HELPER_MS", "1500"}};
    if (c.present) env["VN_HELPER_PRESENT"] = "1";
    ChildProcess child("window", env);
    EXPECT_EQ(child.wait(10000), c.exitCode) << c.script << "\n" << child.out() << child.err();
    // Only presence and order are checked; an additional message between the expected ones does
    // not fail the case.
    EXPECT_TRUE(inOrder(lines(child.out()), c.expected)) << c.script << "\n" << child.out() << child.err();
  }
}

TEST_F(HeadlessScriptTest, ShotWritesThePresentedFrame) {
  const std::string dir = TestDirectory();
  // The items are not in order of time: the one at @0 is due before the first present and so gets
  // frame 1. The shot at frame 4 names a folder that does not exist, and the close at frame 5
  // shows that the run continues after it.
  const std::string script = "2:shot " + dir + "/frame2.png;@0:shot " + dir + "/first.png;4:shot " + dir +
                             "/missing/x.png;5:close";
  ChildProcess child("window", {{"VN_DISPLAY", "headless"}, {"VN_HEADLESS_SCRIPT", script}, {"VN_HELPER_PRESENT", "1"}});
  ASSERT_EQ(child.wait(10000), 0) << child.out() << child.err();
  struct Case {
    const char* file;
    int frame;  // the helper writes the frame number into blue
  };
  const Case cases[] = {{"/frame2.png", 2}, {"/first.png", 1}};
  for (const Case& c : cases) {
    Image image;
    ASSERT_TRUE(readPng(dir + c.file, &image)) << c.file;
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.height, 4);
    // Top row first: pixel (x, y) is (30x, 60y, frame, 255).
    const unsigned char* p = &image.rgba[(3 * 8 + 5) * 4];
    EXPECT_EQ(p[0], 150);
    EXPECT_EQ(p[1], 180);
    EXPECT_EQ(p[2], c.frame) << c.file;
    EXPECT_EQ(p[3], 255);
  }
  // A shot that cannot be written is reported and the run goes on.
  EXPECT_NE(child.err().find("shot " + dir + "/missing/x.png: the PNG file could not be written"), std::string::npos)
      << child.err();
}

TEST_F(HeadlessScriptTest, ABadScriptEndsTheRunWithItsPosition) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"@300:key space;@600:jump", "VN_HEADLESS_SCRIPT: position 21 (item 2): unknown action 'jump'\n"},
      {"@300", "VN_HEADLESS_SCRIPT: position 5 (item 1): expected ':' after the time\n"},
  };
  for (const Case& c : cases) {
    ChildProcess child("window", {{"VN_DISPLAY", "headless"}, {"VN_HEADLESS_SCRIPT", c.script}});
    EXPECT_EQ(child.wait(10000), 2) << c.script;
    // The whole error output is compared, so anything printed besides this one message fails too.
    EXPECT_EQ(child.err(), c.message);
    EXPECT_EQ(child.out().find("READY"), std::string::npos);  // no window came up
  }
}

TEST_F(HeadlessScriptTest, BackendFunctionsQueueTheActionsForTheNextPeek) {
  registerClass(u"VnActions");
  HWND hwnd = createWindow(u"VnActions", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, 0, 0, 0, 300, 200);
  // Takes the messages of creating and showing the window out of the way, so that the first step
  // starts from a settled, active window.
  pumpMessages();
  const std::vector<UINT> interesting = {WM_ACTIVATE, WM_ACTIVATEAPP, WM_SIZE, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY};
  struct Step {
    int (*action)(HWND);
    std::vector<std::string> expected;
    bool active, iconic;
  };
  // The steps build on each other and must keep this order. The second deactivation finds the
  // window already inactive and sends nothing, restore needs the minimized window, and close comes
  // last because it destroys it. Losing activation sends ACTIVATE before ACTIVATEAPP, gaining it
  // the other way round.
  const Step steps[] = {
      {VnHeadlessDeactivate, {"ACTIVATE", "ACTIVATEAPP"}, false, false},
      {VnHeadlessDeactivate, {}, false, false},
      {VnHeadlessActivate, {"ACTIVATEAPP", "ACTIVATE"}, true, false},
      {VnHeadlessMinimize, {"SIZE", "ACTIVATE", "ACTIVATEAPP"}, false, true},
      {VnHeadlessRestore, {"SIZE", "ACTIVATEAPP", "ACTIVATE"}, true, false},
      {VnHeadlessClose, {"SYSCOMMAND", "CLOSE", "ACTIVATE", "ACTIVATEAPP", "DESTROY"}, false, false},
  };
  for (const Step& step : steps) {
    // The record is shared by the steps; without clearing, messages of an earlier step would count
    // for this one.
    recorded().clear();
    ASSERT_EQ(step.action(nullptr), 0);  // null: the main window
    EXPECT_TRUE(recordedNames(interesting).empty()) << "before the peek";
    MSG msg;
    // The peek alone delivers the queued action to the window procedure; nothing is removed or
    // dispatched here.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(recordedNames(interesting), step.expected);
    // After the close step the handle is dead, so both this and IsIconic are expected to be false.
    EXPECT_EQ(GetForegroundWindow() == hwnd, step.active);
    EXPECT_EQ(IsIconic(hwnd) != FALSE, step.iconic);
  }
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(VnHeadlessClose(nullptr), -1);  // the main window is gone
}

TEST_F(HeadlessScriptTest, ShotFunctionWritesTheNextPresentOfThatWindow) {
  registerClass(u"VnShot");
  HWND hwnd = createWindow(u"VnShot", WS_POPUP | WS_VISIBLE, 0, 0, 0, 64, 64);
  const std::string path = TestDirectory() + "/function.png";
  ASSERT_EQ(VnHeadlessShot(hwnd, path.c_str()), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);  // nothing before a present
  // Static, so that the lambda below can read it without a capture and the second present can use
  // another value.
  static unsigned char shade;
  shade = 77;
  // Supplies a 3 by 2 frame in which red is the pixel's index, green the current shade and alpha
  // 128. The buffer is handed over to the caller through the pointer.
  const VnWin32FrameSource source{nullptr, [](void*, int* w, int* h, unsigned char** pixels) {
                                    *w = 3;
                                    *h = 2;
                                    *pixels = static_cast<unsigned char*>(malloc(3 * 2 * 4));
                                    for (int i = 0; i < 6; ++i) {
                                      (*pixels)[i * 4] = static_cast<unsigned char>(i);
                                      (*pixels)[i * 4 + 1] = shade;
                                      (*pixels)[i * 4 + 2] = 0;
                                      (*pixels)[i * 4 + 3] = 128;
                                    }
                                    return 0;
                                  }};
  // The file is complete when this returns; it is read back at once.
  VnWin32NotifyPresent(hwnd, &source);
  Image image;
  ASSERT_TRUE(readPng(path, &image));
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  // Red from 0 to 5 proves the order of rows and columns. Alpha 128 must leave the colour alone:
  // multiplied into it, green would be about 39 instead of 77.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(image.rgba[i * 4], i);
    EXPECT_EQ(image.rgba[i * 4 + 1], 77);
    EXPECT_EQ(image.rgba[i * 4 + 3], 128);
  }
  // Once: the next present writes nothing new.
  shade = 5;
  VnWin32NotifyPresent(hwnd, &source);
  ASSERT_TRUE(readPng(path, &image));
  // Green of the first pixel; a shot that was still pending would have put 5 here.
  EXPECT_EQ(image.rgba[1], 77);
  EXPECT_EQ(VnWin32WritePng(TestDirectory().c_str(), 1, 1, image.rgba.data()), -1);  // a directory
  // The path was written before, so the zero width is what makes this call fail.
  EXPECT_EQ(VnWin32WritePng(path.c_str(), 0, 1, image.rgba.data()), -1);
}

}  // namespace
