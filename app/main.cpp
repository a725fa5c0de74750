// The test application: a 1280 x 720 screen, Space toggles the alpha test,
// Enter toggles between full screen and window mode, until the window is
// closed. Two white lines in the top-left corner show the state and the keys.
#include <Vantle.h>

int main() {
  SetScreenMode(1280, 720, 32, 60);
  SetClearColor(64, 64, 64, 0);
  if (StartLibrary() < 0) return -1;

  int32_t alphaTest = 1;
  int32_t windowMode = 0;  // the library starts in full screen
  int32_t model = MV1OpenModel("AlphaTest.mqo");
  MV1SetAlphaTest(model, 0, alphaTest, 5, 128);
  if (PumpMessages() == 0) {
    for (;;) {
      const int32_t c = ReadTypedChar();
      if (c == 13) {
        windowMode = !windowMode;
        ChangeWindowMode(windowMode);
        // The mode switch restarts graphics, and the model goes with them.
        model = MV1OpenModel("AlphaTest.mqo");
        MV1SetAlphaTest(model, 0, alphaTest, 5, 128);
      } else if (c == 32) {
        alphaTest = !alphaTest;
        MV1SetAlphaTest(model, 0, alphaTest, 5, 128);
      }
      SelectDrawTarget(VN_DRAWTARGET_BACK);
      ClearDrawTarget();
      SetCameraLookAt(Vec3f{0.0f, 110.0f, -280.0f}, Vec3f{0.0f, 100.0f, 0.0f});
      SetCameraClipRange(4.0f, 1000.0f);
      MV1RenderModel(model);
      const uint32_t white = PackColor(255, 255, 255);
      DrawTextFormat(0, 0, white, "WindowMode:%s AlphaTest:%s", windowMode ? "ON" : "OFF", alphaTest ? "ON" : "OFF");
      DrawText(0, 16, "Space Key : Alpha Test ON/OFF   Enter Key : Window Mode ON/OFF", white);
      PresentFrame();
      if (PumpMessages() != 0) break;
    }
  }

  EndLibrary();
  return 0;
}
