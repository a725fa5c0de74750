// Sprites: an image moved with the arrow keys, drawn over a pattern in three
// blend modes; a cross follows the mouse, its buttons and wheel shown.
// Usage: vantle-sprites [IMAGE]   (default ball.png beside the program)
// Every change of the sprite's place or of the mouse is printed, so a script
// can follow what the program saw. Escape ends it.
#include <Vantle.h>

#include <cstdio>
#include <string>

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;
constexpr int32_t kStep = 4;  // pixels per frame while an arrow key is held

std::string BesideProgram(const char* argv0, const char* file) {
  std::string path = argv0;
  const size_t slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + file;
}

void DrawBackground() {
  for (int32_t y = 0; y < kHeight; y += 40)
    for (int32_t x = (y / 40 % 2) * 40; x < kWidth; x += 80)
      DrawRect(x, y, x + 40, y + 40, PackColor(40, 60, 90), 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string image = argc > 1 ? argv[1] : BesideProgram(argv[0], "ball.png");
  SetMainWindowTitle("Vantle sprites");
  SetScreenMode(kWidth, kHeight, 32, 60);
  ChangeWindowMode(1);
  SetClearColor(20, 20, 30, 255);
  if (StartLibrary() != 0) return 1;
  SelectDrawTarget(VN_DRAWTARGET_BACK);  // start-up leaves the front buffer selected

  const int32_t ball = LoadImageGraph(image.c_str());
  int32_t ballWidth = 0, ballHeight = 0;
  if (ball < 0 || QueryGraphSize(ball, &ballWidth, &ballHeight) != 0) {
    std::fprintf(stderr, "cannot load %s\n", image.c_str());
    EndLibrary();
    return 1;
  }

  int32_t x = kWidth / 2 - ballWidth / 2, y = kHeight / 2 - ballHeight / 2;
  int32_t mouseX = -1, mouseY = -1, buttons = 0, wheel = 0;
  int32_t lastX = -1, lastY = -1;
  int32_t frames = 0, started = GetMillisecondClock();
  while (PumpMessages() == 0 && !IsKeyDown(VN_KEY_ESCAPE)) {
    // Held keys move the sprite every frame, diagonals included.
    if (IsKeyDown(VN_KEY_LEFT)) x -= kStep;
    if (IsKeyDown(VN_KEY_RIGHT)) x += kStep;
    if (IsKeyDown(VN_KEY_UP)) y -= kStep;
    if (IsKeyDown(VN_KEY_DOWN)) y += kStep;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x > kWidth - ballWidth) x = kWidth - ballWidth;
    if (y > kHeight - ballHeight) y = kHeight - ballHeight;
    if (x != lastX || y != lastY) {
      std::printf("sprite %d %d\n", x, y);
      lastX = x;
      lastY = y;
    }

    int32_t mx, my;
    GetMousePosition(&mx, &my);
    const int32_t nowButtons = GetMouseButtons();
    wheel += ReadMouseWheel();
    if (mx != mouseX || my != mouseY || nowButtons != buttons) {
      std::printf("mouse %d %d buttons %d wheel %d\n", mx, my, nowButtons, wheel);
      mouseX = mx;
      mouseY = my;
      buttons = nowButtons;
    }
    std::fflush(stdout);

    ClearDrawTarget();
    DrawBackground();
    // The same image in three modes: blended by its alpha, added, subtracted.
    const int32_t modes[] = {VN_BLEND_ALPHA, VN_BLEND_ADD, VN_BLEND_SUB};
    for (int32_t i = 0; i < 3; ++i) {
      SetBlendMode(modes[i], 255);
      DrawImage(40 + i * 60, 400, ball, 1);
    }
    SetBlendMode(VN_BLEND_ALPHA, 255);
    DrawImage(x, y, ball, 1);
    SetBlendMode(VN_BLEND_NONE, 255);

    // The cross at the mouse: white, red while a button is held.
    const uint32_t cross = buttons != 0 ? PackColor(255, 0, 0) : PackColor(255, 255, 255);
    DrawSegment(mouseX - 8, mouseY, mouseX + 9, mouseY, cross);
    DrawSegment(mouseX, mouseY - 8, mouseX, mouseY + 9, cross);

    ++frames;
    const int32_t elapsed = GetMillisecondClock() - started;
    DrawTextFormat(8, 8, PackColor(255, 255, 255), "arrows move  mouse %d,%d  buttons %d  wheel %d  %d fps", mouseX,
                   mouseY, buttons, wheel, elapsed > 0 ? frames * 1000 / elapsed : 0);
    DrawText(40, 380, "alpha    add     sub", PackColor(200, 200, 200));
    PresentFrame();
  }

  DeleteImageGraph(ball);
  EndLibrary();
  return 0;
}
