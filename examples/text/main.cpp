// Text: the default font, fonts of their own with edges and antialiasing,
// Japanese text in UTF-16 and a frame-time counter from the millisecond clock.
// Usage: vantle-text   (Escape ends it)
#include <Vantle.h>

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

// The average frame time over the last second, in tenths of a millisecond.
struct FrameClock {
  int32_t windowStart = 0, framesInWindow = 0, tenths = 0;
  void Tick() {
    const int32_t now = GetMillisecondClock();
    if (windowStart == 0) windowStart = now;
    ++framesInWindow;
    if (now - windowStart >= 1000) {
      tenths = (now - windowStart) * 10 / framesInWindow;
      windowStart = now;
      framesInWindow = 0;
    }
  }
};

}  // namespace

int main() {
  SetMainWindowTitle("Vantle text");
  SetScreenMode(kWidth, kHeight, 32, 60);
  ChangeWindowMode(1);
  SetClearColor(16, 24, 40, 255);
  // The default font: 20 pixels, antialiased.
  SetDefaultFontSettings(nullptr, 20, -1, VN_FONTTYPE_ANTIALIASING, -1, -1, 0);
  if (StartLibrary() != 0) return 1;
  SelectDrawTarget(VN_DRAWTARGET_BACK);  // start-up leaves the front buffer selected

  // A large edged heading, and a font for Japanese text (the platform's
  // default face falls back to a face with the characters).
  const int32_t heading = CreateFontToHandle(nullptr, 40, 8, VN_FONTTYPE_ANTIALIASING_EDGE, -1, 2, 0);
  const int32_t japanese = CreateFontToHandle(u"Noto Sans CJK JP", 28, -1, VN_FONTTYPE_ANTIALIASING_4X4, -1, -1, 0);
  const int32_t italic = CreateFontToHandle(nullptr, 22, -1, VN_FONTTYPE_ANTIALIASING, -1, -1, 1);
  if (heading < 0 || japanese < 0 || italic < 0) {
    EndLibrary();
    return 1;
  }

  const uint32_t white = PackColor(255, 255, 255), yellow = PackColor(255, 220, 80);
  const char16_t* title = u"Vantle text";
  const char16_t* lines[] = {u"日本語のテキストも描けます。", u"かな・カナ・漢字、全角ＡＢＣ"};
  FrameClock clock;
  while (PumpMessages() == 0 && !IsKeyDown(VN_KEY_ESCAPE)) {
    clock.Tick();
    ClearDrawTarget();

    // The heading centred by its measured width.
    const int32_t titleWidth = MeasureTextWidth(title, -1, heading);
    DrawTextToFont((kWidth - titleWidth) / 2, 24, title, -1, yellow, heading, PackColor(120, 40, 0));

    for (int32_t i = 0; i < 2; ++i) DrawTextToFont(40, 110 + i * 44, lines[i], -1, white, japanese, 0);
    DrawTextToFont(40, 220, u"An italic line in a font of its own", -1, PackColor(160, 220, 255), italic, 0);
    DrawText(40, 270, "The default font, with a line feed:\nthe second line starts under the first.", white);

    DrawTextFormat(40, 400, PackColor(140, 255, 140), "frame time %d.%d ms", clock.tenths / 10, clock.tenths % 10);
    PresentFrame();
  }

  DeleteFontHandle(italic);
  DeleteFontHandle(japanese);
  DeleteFontHandle(heading);
  EndLibrary();
  return 0;
}
