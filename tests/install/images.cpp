// An outside program: loads the image files named on the command line,
// draws each 1:1 with its alpha into a cell of a grid in window mode and
// presents until the headless script closes the window. One line per
// file on stdout: its name and the handle or -1.
#include <Vantle.h>

#include <cstdio>

int main(int argc, char** argv) {
  constexpr int kColumns = 5, kCellWidth = 32, kCellHeight = 24;
  SetScreenMode(kColumns * kCellWidth, 4 * kCellHeight, 32, 60);
  SetClearColor(0, 0, 0, 255);
  ChangeWindowMode(1);
  if (StartLibrary() != 0) return 1;
  int graphs[32];
  const int count = argc - 1 < 32 ? argc - 1 : 32;
  for (int i = 0; i < count; ++i) {
    graphs[i] = LoadImageGraph(argv[i + 1]);
    std::printf("%s %d\n", argv[i + 1], graphs[i] == -1 ? -1 : 0);
  }
  std::fflush(stdout);
  SetBlendMode(VN_BLEND_ALPHA, 255);
  while (PumpMessages() == 0) {
    SelectDrawTarget(VN_DRAWTARGET_BACK);
    ClearDrawTarget();
    for (int i = 0; i < count; ++i)
      if (graphs[i] != -1) DrawImage(i % kColumns * kCellWidth, i / kColumns * kCellHeight, graphs[i], 1);
    PresentFrame();
  }
  EndLibrary();
  return 0;
}
