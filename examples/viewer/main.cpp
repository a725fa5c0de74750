// Viewer: a model file from the command line, seen by a camera that orbits
// it while the left mouse button drags; the wheel moves the camera nearer or
// farther, Space toggles the alpha test of the first material.
// Usage: vantle-viewer MODEL.mqo [DISTANCE [HEIGHT]]
//   DISTANCE  camera distance from the centre (default 300)
//   HEIGHT    height of the point looked at (default 100)
#include <Vantle.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int32_t kWidth = 960, kHeight = 540;
constexpr float kRadiansPerPixel = 0.01f;
constexpr float kPitchLimit = 1.4f;  // short of straight up or down, where "up" turns over

struct Orbit {
  float yaw = 0.0f, pitch = 0.1f, distance = 300.0f, height = 100.0f;
  Vec3f Eye() const {
    return Vec3f{distance * std::cos(pitch) * std::sin(yaw), height + distance * std::sin(pitch),
                 -distance * std::cos(pitch) * std::cos(yaw)};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODEL.mqo [DISTANCE [HEIGHT]]\n", argv[0]);
    return 2;
  }
  Orbit orbit;
  if (argc > 2) orbit.distance = static_cast<float>(std::atof(argv[2]));
  if (argc > 3) orbit.height = static_cast<float>(std::atof(argv[3]));

  SetMainWindowTitle("Vantle viewer");
  SetScreenMode(kWidth, kHeight, 32, 60);
  ChangeWindowMode(1);
  SetClearColor(50, 50, 60, 255);
  if (StartLibrary() != 0) return 1;
  SelectDrawTarget(VN_DRAWTARGET_BACK);  // start-up leaves the front buffer selected
  const int32_t model = MV1OpenModel(argv[1]);
  if (model < 0) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    EndLibrary();
    return 1;
  }

  int32_t alphaTest = 1;
  MV1SetAlphaTest(model, 0, alphaTest, 5, 128);
  int32_t dragX = 0, dragY = 0, dragging = 0;
  while (PumpMessages() == 0 && !IsKeyDown(VN_KEY_ESCAPE)) {
    // Space as typed text: one toggle per press, however long it is held.
    for (int32_t c = ReadTypedChar(); c != 0; c = ReadTypedChar()) {
      if (c == ' ') {
        alphaTest = !alphaTest;
        MV1SetAlphaTest(model, 0, alphaTest, 5, 128);
        std::printf("alpha test %s\n", alphaTest ? "on" : "off");
      }
    }

    int32_t mx, my;
    GetMousePosition(&mx, &my);
    if (GetMouseButtons() & VN_MOUSE_LEFT) {
      if (dragging) {
        orbit.yaw -= (mx - dragX) * kRadiansPerPixel;
        orbit.pitch += (my - dragY) * kRadiansPerPixel;
        orbit.pitch = std::fmax(-kPitchLimit, std::fmin(kPitchLimit, orbit.pitch));
      }
      dragX = mx;
      dragY = my;
      dragging = 1;
    } else if (dragging) {
      dragging = 0;
      std::printf("orbit yaw %.2f pitch %.2f\n", orbit.yaw, orbit.pitch);
    }
    const int32_t notches = ReadMouseWheel();
    if (notches != 0) orbit.distance = std::fmax(10.0f, orbit.distance * std::pow(0.9f, static_cast<float>(notches)));
    std::fflush(stdout);

    ClearDrawTarget();
    SetCameraClipRange(4.0f, orbit.distance * 4.0f + 1000.0f);
    SetCameraLookAt(orbit.Eye(), Vec3f{0.0f, orbit.height, 0.0f});
    MV1RenderModel(model);
    DrawTextFormat(8, 8, PackColor(255, 255, 255), "drag: orbit  wheel: distance %d  Space: alpha test %s",
                   static_cast<int>(orbit.distance), alphaTest ? "on" : "off");
    PresentFrame();
  }

  MV1ReleaseModel(model);
  EndLibrary();
  return 0;
}
