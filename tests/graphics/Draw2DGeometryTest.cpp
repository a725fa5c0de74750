// Where images, parts, stretched images, rectangles and segments land:
// texel for pixel at integer positions, on the screen and off-screen.
#include "Draw2DTestSupport.h"

namespace draw2dtest {
namespace {

// Every texel distinct, opaque.
Rgba Pattern(int x, int y) { return Rgba{x * 30 + 10, y * 30 + 10, (x + y) * 7 + 40, 255}; }

// Expects inside(), in coordinates relative to the rectangle, within left, top, width and height,
// and outside everywhere else. Right and bottom are exclusive: left 5 and width 8 cover x 5 to 12.
// An empty string means that every pixel matched.
std::string Compare(const Image& image, int left, int top, int width, int height,
                    const std::function<Rgba(int, int)>& inside, Rgba outside) {
  return screentest::Mismatches(
      image,
      [&](int x, int y) {
        return x >= left && x < left + width && y >= top && y < top + height ? inside(x - left, y - top) : outside;
      },
      false);
}

TEST_F(Draw2DTest, AnImageLandsTexelForPixelOnTheScreen) {
  const int source = MakeImage(8, 6, Pattern);
  // The clear colour has to be set before the clear that uses it; the {0, 0, 0, 0} expected around
  // the image comes from here.
  SetClearColor(0, 0, 0, 0);
  ClearDrawTarget();
  ASSERT_EQ(DrawImage(5, 7, source, 0), 0);
  const Image screen = ReadScreen();
  ASSERT_EQ(screen.width, kScreenWidth);
  EXPECT_EQ(Compare(screen, 5, 7, 8, 6, Pattern, {0, 0, 0, 0}), "");
}

TEST_F(Draw2DTest, PartsAndStretchedImagesTakeTheirTexels) {
  const int source = MakeImage(8, 6, Pattern);
  int w = 0, h = 0;
  ASSERT_EQ(QueryGraphSize(source, &w, &h), 0);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 6);

  int target = MakeTarget(32, 32, {0, 0, 0, 255});
  // The arguments are destination, source corner, then size. Pixel (10, 11) shows texel (2, 1),
  // which Pattern makes {70, 40, 61, 255}.
  ASSERT_EQ(DrawImagePart(10, 11, 2, 1, 3, 4, source, 0), 0);
  EXPECT_EQ(Compare(ReadTarget(target), 10, 11, 3, 4, [](int x, int y) { return Pattern(x + 2, y + 1); }, {0, 0, 0, 255}),
            "");
  // Outside the graph: refused, nothing drawn.
  EXPECT_EQ(DrawImagePart(0, 0, 6, 0, 3, 1, source, 0), -1);
  // The part above ends at 6 + 3 = 9, past the width of 8, and this one starts left of the graph.
  // Neither is trimmed to the portion that would fit.
  EXPECT_EQ(DrawImagePart(0, 0, -1, 0, 2, 2, source, 0), -1);

  target = MakeTarget(32, 32, {0, 0, 0, 255});
  // Twice the size with nearest-point sampling: each texel a 2 x 2 block.
  ASSERT_EQ(DrawImageStretched(4, 2, 20, 14, source, 0), 0);
  // The stretch takes two corners, with right and bottom exclusive: 20 - 4 = 16 and 14 - 2 = 12
  // are twice 8 x 6. Pixel x = 7 is offset 3 and shows texel 3 / 2 = 1.
  EXPECT_EQ(Compare(ReadTarget(target), 4, 2, 16, 12, [](int x, int y) { return Pattern(x / 2, y / 2); }, {0, 0, 0, 255}),
            "");

  target = MakeTarget(32, 32, {0, 0, 0, 255});
  // Right to left mirrors.
  ASSERT_EQ(DrawImageStretched(8, 0, 0, 6, source, 0), 0);
  // With left 8 and right 0 the image still covers x 0 to 7, but pixel 0 shows texel 7.
  EXPECT_EQ(Compare(ReadTarget(target), 0, 0, 8, 6, [](int x, int y) { return Pattern(7 - x, y); }, {0, 0, 0, 255}), "");
}

TEST_F(Draw2DTest, RectanglesAndSegmentsCoverTheirPixels) {
  const int target = MakeTarget(16, 16, {0, 0, 0, 255});
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255};
  ASSERT_EQ(DrawRect(1, 1, 5, 4, PackColor(255, 0, 0), 1), 0);   // 4 x 3 filled
  ASSERT_EQ(DrawRect(12, 9, 7, 14, PackColor(0, 255, 0), 0), 0); // corners in any order, outline
  ASSERT_EQ(DrawSegment(0, 15, 10, 15, PackColor(0, 0, 255)), 0);
  ASSERT_EQ(DrawSegment(14, 0, 14, 6, PackColor(0, 0, 255)), 0);
  const Image image = ReadTarget(target);
  // A model of the picture, pixel by pixel. The filled rectangle covers x 1 to 4 and y 1 to 3; the
  // outline's corners, once sorted, give x 7 to 11 and y 9 to 13. The shapes don't overlap, so the
  // order of the tests doesn't matter.
  const auto expected = [&](int x, int y) {
    if (x >= 1 && x < 5 && y >= 1 && y < 4) return red;
    const bool inOutline = x >= 7 && x < 12 && y >= 9 && y < 14;
    if (inOutline && (x == 7 || x == 11 || y == 9 || y == 13)) return green;
    if (y == 15 && x < 10) return blue;  // the end point is not drawn
    if (x == 14 && y < 6) return blue;
    return black;
  };
  EXPECT_EQ(screentest::Mismatches(image, expected, false), "");
}

TEST_F(Draw2DTest, TheTintColoursRectanglesAndAnEmptyDrawAreaDrawsNothing) {
  const int target = MakeTarget(8, 8, {0, 0, 0, 255});
  // Set after MakeTarget, because the tint scales rectangle colours and would otherwise apply to
  // the background fill too.
  ASSERT_EQ(SetDrawTint(255, 128, 0), 0);
  ASSERT_EQ(DrawRect(0, 0, 2, 2, PackColor(200, 200, 200), 1), 0);
  // Left equals right, so the area holds no pixels. Drawing into it is no error: the next DrawRect
  // answers 0 and leaves pixel (6, 6) black, although its rectangle covers it.
  ASSERT_EQ(SetDrawClipRect(5, 5, 5, 8), 0);
  EXPECT_EQ(DrawRect(0, 0, 8, 8, PackColor(255, 255, 255), 1), 0);
  const Image image = ReadTarget(target);
  EXPECT_TRUE(NearRgba(image.At(1, 1), {200, 100, 0, 255}, 1));  // 200 x 128 / 255
  EXPECT_TRUE(NearRgba(image.At(6, 6), {0, 0, 0, 255}, 0));
}

TEST_F(Draw2DTest, AnOffScreenGraphDrawsOntoTheScreen) {
  const int offScreen = MakeTarget(16, 16, {30, 60, 90, 255});
  const int source = MakeImage(8, 6, Pattern);
  ASSERT_EQ(DrawImage(4, 4, source, 0), 0);
  // A graph cannot be drawn into itself.
  EXPECT_EQ(DrawImage(0, 0, offScreen, 0), -1);
  // The image drawn into offScreen is still pending here. Changing the target sends it, so the
  // graph is complete before it serves as a source below.
  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  SetClearColor(0, 0, 0, 0);
  ClearDrawTarget();
  ASSERT_EQ(DrawImage(20, 10, offScreen, 0), 0);
  const Image screen = ReadScreen();
  EXPECT_EQ(Compare(screen, 20, 10, 16, 16,
                    [](int x, int y) {
                      // Within the 16 x 16 graph the pattern sits at (4, 4), and the fill colour
                      // shows around it. On the screen its first texel is therefore at (24, 14).
                      return x >= 4 && x < 12 && y >= 4 && y < 10 ? Pattern(x - 4, y - 4) : Rgba{30, 60, 90, 255};
                    },
                    {0, 0, 0, 0}),
            "");
}

TEST_F(Draw2DTest, DeletingAGraphDrawsWhatIsPendingFirst) {
  const int target = MakeTarget(8, 8, {0, 0, 0, 255});
  const int source = MakeFlat(2, 2, {0, 200, 0, 255});
  ASSERT_EQ(DrawImage(1, 1, source, 0), 0);
  // The pending quad still needs this graph's texture, so it has to be drawn before the graph
  // goes. The green pixel read further down proves that it was.
  ASSERT_EQ(DeleteImageGraph(source), 0);
  // The handle is dead after the first delete: deleting it again or drawing with it answers -1.
  EXPECT_EQ(DeleteImageGraph(source), -1);
  EXPECT_EQ(DrawImage(1, 1, source, 0), -1);
  EXPECT_TRUE(NearRgba(ReadTarget(target).At(1, 1), {0, 200, 0, 255}, 0));
  // Deleting the selected target puts the back buffer in its place.
  ASSERT_EQ(DeleteImageGraph(target), 0);
  EXPECT_EQ(GetDrawTarget(), VN_DRAWTARGET_BACK);
}

// Compares no pixels: it writes draw2d_scene.png to be looked at, and fails on its own checks only
// if the conversion to PNG fails.
TEST_F(Draw2DTest, ASceneOfEveryPrimitive) {
  const int source = MakeImage(16, 16, [](int x, int y) {
    return Rgba{x * 16, y * 16, 255 - x * 8, x == 0 || y == 0 || x == 15 || y == 15 ? 255 : 160};
  });
  SetClearColor(40, 40, 40, 255);
  ClearDrawTarget();
  DrawRect(2, 2, 30, 20, PackColor(200, 60, 60), 1);
  DrawRect(34, 2, 62, 20, PackColor(60, 200, 60), 0);
  DrawSegment(2, 24, 62, 46, PackColor(255, 255, 0));
  DrawImage(4, 26, source, 1);
  SetBlendMode(VN_BLEND_ADD, 200);
  DrawImageStretched(24, 22, 56, 46, source, 0);
  // Back to no blending, so that the tinted part drawn next isn't added to the rectangle beneath
  // it.
  SetBlendMode(VN_BLEND_NONE, 255);
  SetDrawTint(255, 128, 128);
  DrawImagePart(40, 6, 4, 4, 8, 8, source, 0);
  SavePng(ReadScreen(), "draw2d_scene.png");
}

}  // namespace
}  // namespace draw2dtest

namespace draw2dtest {
namespace {

TEST_F(Draw2DTest, ThePresentedFrameShowsWhatWasDrawn) {
  const int source = MakeImage(8, 6, Pattern);
  // Every frame is selected, cleared and drawn in full, so the frame read back after the third
  // present doesn't depend on what an earlier one left behind.
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
    SetClearColor(0, 0, 0, 255);
    ClearDrawTarget();
    ASSERT_EQ(DrawImage(5, 7, source, 0), 0);
    ASSERT_EQ(PresentFrame(), 0);
  }
  const Image frame = screentest::ReadPresentedFrame();
  ASSERT_EQ(frame.width, kScreenWidth);
  EXPECT_EQ(Compare(frame, 5, 7, 8, 6, Pattern, {0, 0, 0, 255}), "");
}

}  // namespace
}  // namespace draw2dtest

namespace draw2dtest {
namespace {

TEST_F(Draw2DTest, AMipChainServesMinifiedDraws) {
  const auto checker = [](int x, int y) { return (x + y) % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255}; };
  // The setting takes effect when a graph is made, so it has to be in place before each MakeImage:
  // -1 gives the full chain, 0 a single level.
  GraphSystem.mipLevels = -1;
  const int withChain = MakeImage(8, 8, checker);
  GraphSystem.mipLevels = 0;
  const int without = MakeImage(8, 8, checker);
  ASSERT_EQ(GetGraphRecord(withChain)->texture->mipLevels, 4);  // 8, 4, 2, 1
  ASSERT_EQ(GetGraphRecord(without)->texture->mipLevels, 1);
  const int target = MakeTarget(8, 4, {10, 10, 10, 255});
  // Half size: level 1, each texel the mean of a 2 x 2 block of the checker.
  ASSERT_EQ(DrawImageStretched(0, 0, 4, 4, withChain, 0), 0);
  ASSERT_EQ(DrawImageStretched(4, 0, 8, 4, without, 0), 0);
  const Image image = ReadTarget(target);
  EXPECT_TRUE(NearRgba(image.At(1, 1), {128, 128, 128, 255}, 1));
  // Without a chain, nearest-point sampling picks one texel of the checker, so the pixel is black
  // or white and not the grey of the mean.
  const Rgba plain = image.At(5, 1);
  EXPECT_TRUE(plain.r == 0 || plain.r == 255) << plain;
}

}  // namespace
}  // namespace draw2dtest
