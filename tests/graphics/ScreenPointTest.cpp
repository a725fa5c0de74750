// Full-screen points back to screen coordinates: the letterbox undone and
// the used display's position taken off, for screens of the display's shape
// and of another, on the primary display and on a second one.
#include "ScreenTestSupport.h"

namespace {

class ScreenPoint : public screentest::ScreenTest {};

struct PointCase {
  int x, y;
  int screenX, screenY;
};

void ExpectPoints(const std::vector<PointCase>& cases, const char* what) {
  for (const PointCase& c : cases) {
    int32_t sx = -999, sy = -999;
    EXPECT_EQ(ScreenPointFromWindowPoint(c.x, c.y, &sx, &sy), 0);
    EXPECT_EQ((std::vector<int>{sx, sy}), (std::vector<int>{c.screenX, c.screenY}))
        << what << ": (" << c.x << ", " << c.y << ")";
  }
}

TEST_F(ScreenPoint, TheDisplaysShapeScalesOnly) {
  ASSERT_EQ(Start(1280, 720, 0), 0);
  ExpectPoints({{0, 0, 0, 0},
                {960, 540, 640, 360},
                {1919, 1079, 1279, 719},
                {3, 3, 2, 2},
                {1920, 1080, 1280, 720},
                {-30, -3, -20, -2}},
               "1280 x 720 on 1920 x 1080");
}

TEST_F(ScreenPoint, TheLetterboxBordersLieOutsideTheScreen) {
  ASSERT_EQ(Start(640, 480, 0), 0);
  ExpectPoints({{240, 0, 0, 0},
                {960, 540, 320, 240},
                {1679, 1079, 639, 479},
                {0, 0, -106, 0},
                {1919, 0, 746, 0},
                {242, 2, 0, 0},
                {243, 3, 1, 1}},
               "640 x 480 on 1920 x 1080");
}

TEST_F(ScreenPoint, ASecondDisplayIsTakenFromItsPosition) {
  UseDesktop("1920x1080|1280x1024");
  ScreenSettings.useDisplay = 1;
  ASSERT_EQ(Start(1280, 720, 0), 0);
  EXPECT_EQ(Graphics.fullScreenOffsetX, 1920);
  EXPECT_EQ(Graphics.fullScreenOffsetY, 0);
  ExpectPoints({{1920, 152, 0, 0}, {2560, 512, 640, 360}, {3199, 871, 1279, 719}, {1920, 0, 0, -152}},
               "1280 x 720 on the second display, 1280 x 1024");
}

}  // namespace
