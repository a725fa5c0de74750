// Blend modes, parameters, the draw tint and the alpha channel of images,
// read back from an off-screen target and compared with hand-computed
// colours (src = texel x tint, a = texel alpha (useAlpha) x param / 255).
#include "Draw2DTestSupport.h"

namespace draw2dtest {
namespace {

constexpr Rgba kDestination{220, 200, 180, 255};
constexpr Rgba kTexel{200, 100, 50, 128};

struct BlendCase {
  const char* name;
  int mode, param, useAlpha;
  int tintR, tintG, tintB;
  Rgba expected;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.name; }

// a = 128 / 255 = 0.502 (texel alpha), 64 / 255 = 0.251 (param 64).
const BlendCase kCases[] = {
    {"NoneIgnoresAlpha", VN_BLEND_NONE, 255, 0, 255, 255, 255, {200, 100, 50, 255}},
    // 200 a + 220 (1 - a) = 210; 100 a + 200 (1 - a) = 150; 50 a + 180 (1 - a) = 115
    {"NoneWithAlphaBlends", VN_BLEND_NONE, 255, 1, 255, 255, 255, {210, 150, 115, 0}},
    {"AlphaByTexelAlpha", VN_BLEND_ALPHA, 255, 1, 255, 255, 255, {210, 150, 115, 0}},
    // a = 0.251: 215, 175, 147
    {"AlphaByParam", VN_BLEND_ALPHA, 64, 0, 255, 255, 255, {215, 175, 147, 0}},
    {"AlphaByParamAndTexel", VN_BLEND_ALPHA, 128, 1, 255, 255, 255, {215, 175, 147, 0}},
    {"AddSaturates", VN_BLEND_ADD, 255, 0, 255, 255, 255, {255, 255, 230, 0}},
    // 220 + 50, 200 + 25, 180 + 12.5
    {"AddByParam", VN_BLEND_ADD, 64, 0, 255, 255, 255, {255, 225, 192, 0}},
    {"SubFromDestination", VN_BLEND_SUB, 255, 0, 255, 255, 255, {20, 100, 130, 0}},
    // 220 - 100.4, 200 - 50.2, 180 - 25.1
    {"SubByParam", VN_BLEND_SUB, 128, 0, 255, 255, 255, {120, 150, 155, 0}},
    // 220 x 200 / 255, 200 x 100 / 255, 180 x 50 / 255
    {"MulMultiplies", VN_BLEND_MUL, 255, 0, 255, 255, 255, {173, 78, 35, 0}},
    {"TintScalesTexels", VN_BLEND_NONE, 255, 0, 128, 255, 0, {100, 100, 0, 255}},
    {"TintUnderAlpha", VN_BLEND_ALPHA, 255, 1, 255, 0, 255, {210, 100, 115, 0}},
};

class Draw2DBlend : public Draw2DTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(Draw2DBlend, ImagePixelsAreTheBlendOfTexelAndDestination) {
  const BlendCase& c = GetParam();
  const int source = MakeFlat(4, 4, kTexel);
  const int target = MakeTarget(8, 8, kDestination);
  ASSERT_EQ(SetBlendMode(c.mode, c.param), 0);
  ASSERT_EQ(SetDrawTint(c.tintR, c.tintG, c.tintB), 0);
  ASSERT_EQ(DrawImage(2, 2, source, c.useAlpha), 0);
  const Image image = ReadTarget(target);
  ASSERT_EQ(image.width, 8);
  EXPECT_TRUE(NearRgba(image.At(3, 3), c.expected, 2, c.expected.a == 255)) << c.name;
  // Outside the image the destination stays as it was.
  EXPECT_TRUE(NearRgba(image.At(1, 1), kDestination, 0)) << c.name;
  EXPECT_TRUE(NearRgba(image.At(6, 6), kDestination, 0)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Modes, Draw2DBlend, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlendCase>& info) { return info.param.name; });

TEST_F(Draw2DTest, FullyTransparentTexelsLeaveTheDestinationUnderAlpha) {
  const int source = MakeImage(4, 1, [](int x, int) { return x < 2 ? Rgba{255, 0, 0, 0} : Rgba{0, 255, 0, 255}; });
  const int target = MakeTarget(4, 1, {10, 20, 30, 255});
  ASSERT_EQ(SetBlendMode(VN_BLEND_ALPHA, 255), 0);
  ASSERT_EQ(DrawImage(0, 0, source, 1), 0);
  const Image image = ReadTarget(target);
  EXPECT_TRUE(NearRgba(image.At(0, 0), {10, 20, 30, 255}, 0));
  EXPECT_TRUE(NearRgba(image.At(3, 0), {0, 255, 0, 255}, 0));
}

TEST_F(Draw2DTest, SubtractDrawsWithTheReverseSubtractRow) {
  const int source = MakeFlat(2, 2, {50, 50, 50, 255});
  MakeTarget(4, 4, {100, 100, 100, 255});
  ASSERT_EQ(SetBlendMode(VN_BLEND_SUB, 255), 0);
  ASSERT_EQ(DrawImage(0, 0, source, 0), 0);
  EXPECT_EQ(D3D11DrawSettings.blendRow, 16);
  EXPECT_EQ(D3D11State.blend.mode, 16);
}

TEST_F(Draw2DTest, SettersRefuseWhatIsNotAModeAndClampTheRest) {
  EXPECT_EQ(SetBlendMode(-1, 0), -1);
  EXPECT_EQ(SetBlendMode(32, 0), -1);  // the custom-parameter row is no mode
  EXPECT_EQ(SetBlendMode(38, 0), -1);
  EXPECT_EQ(SetBlendMode(VN_BLEND_ROW37, 300), 0);
  EXPECT_EQ(Draw2D.blendParam, 255);
  EXPECT_EQ(SetDrawTint(-5, 128, 999), 0);
  EXPECT_EQ(Graphics.drawBrightRed, 0);
  EXPECT_EQ(Graphics.drawBrightBlue, 255);
}

}  // namespace
}  // namespace draw2dtest
