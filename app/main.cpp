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
  if (PumpMessages() == 0) {
    for (;;) {
      const int32_t c = ReadTypedChar();
      if (c == 13) {
        windowMode = !windowMode;
        ChangeWindowMode(windowMode);
      } else if (c == 32) {
        alphaTest = !alphaTest;
      }
      SelectDrawTarget(VN_DRAWTARGET_BACK);
      ClearDrawTarget();
      PresentFrame();
      if (PumpMessages() != 0) break;
    }
  }

  EndLibrary();
  return 0;
}
