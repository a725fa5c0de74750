// The test application: a 1280 x 720 screen, Space toggles the alpha test,
// Enter toggles between full screen and window mode, until the window is
// closed.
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
      SetCameraClipRange(4.0f, 1000.0f);
      SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0});
      MV1RenderModel(model);
      PresentFrame();
      if (PumpMessages() != 0) break;
    }
  }

  EndLibrary();
  return 0;
}
