// Drawing models with read-back pixels: placement, the alpha test cutting
// the panel's transparent areas, instances of one base, invisible models
// and materials without opacity.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ModelScreenSupport.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#include "model/d3d11/VnModelD3D11.h"

namespace {

using modeltest::Image;
using modeltest::kHeight;
using modeltest::kWidth;
using modeltest::Rgba;

// A double-sided square of one colour facing the camera, written as a file.
std::string WriteSquare(const std::string& name, float r, float g, float b, float a) {
  char material[256];
  std::snprintf(material, sizeof(material),
                "\"M\" col(%.3f %.3f %.3f %.3f) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00) dbls(1)", r, g,
                b, a);
  const std::string text = std::string(kMqoHeader) + "Material 1 {\r\n\t" + material +
                           "\r\n}\r\nObject \"S\" {\r\n\tdepth 0\r\n\tvertex 4 {\r\n\t\t-60 160 0\r\n\t\t60 160 0\r\n"
                           "\t\t60 40 0\r\n\t\t-60 40 0\r\n\t}\r\n\tface 1 {\r\n\t\t4 V(0 1 2 3) M(0)\r\n\t}\r\n}\r\nEof\r\n";
  return modeltest::WriteTextFile(name, text);
}

class ModelDrawTest : public modeltest::ModelScreenTest {
 protected:
  void SetUp() override {
    StartScreen(Vec3f{0, 110, -280}, Vec3f{0, 100, 0});
    model_ = MV1OpenModel(AssetPath("AlphaTest.mqo").c_str());
    ASSERT_NE(model_, -1);
  }
  static int Differing(const Image& a, const Image& b) {
    int count = 0;
    for (size_t i = 0; i < a.pixels.size(); i++)
      count += a.pixels[i].r != b.pixels[i].r || a.pixels[i].g != b.pixels[i].g || a.pixels[i].b != b.pixels[i].b;
    return count;
  }

  int model_ = -1;
};

TEST_F(ModelDrawTest, AlphaTestCutsThePanelsTransparentAreas) {
  ASSERT_EQ(MV1SetAlphaTest(model_, 0, 1, 5, 128), 0);
  const Image on = Draw({model_});
  Save(on, "model_alphatest_on.png");
  ASSERT_EQ(MV1SetAlphaTest(model_, 0, 0, 5, 128), 0);
  const Image off = Draw({model_});
  Save(off, "model_alphatest_off.png");
  EXPECT_GT(Drawn(on), kWidth * kHeight / 20);
  // Only the panel's half-transparent texels differ; the base is the same.
  const int differing = Differing(on, off);
  EXPECT_GT(differing, 50);
  EXPECT_LT(differing, Drawn(off));
  EXPECT_EQ(MV1SetAlphaTest(model_, 0, 1, 9, 128), -1);
  EXPECT_EQ(MV1SetAlphaTest(model_, 7, 1, 5, 128), -1);
}

TEST_F(ModelDrawTest, PlacedInstancesOfOneBaseDrawWhereTheyArePut) {
  const Image single = Draw({model_});
  const int other = MV1OpenModel(AssetPath("AlphaTest.mqo").c_str());
  ASSERT_NE(other, -1);
  ASSERT_EQ(MV1PlaceModel(model_, Vec3f{-150, 0, 0}, Vec3f{0, 0, 0}, Vec3f{0.5f, 0.5f, 0.5f}), 0);
  ASSERT_EQ(MV1PlaceModel(other, Vec3f{150, 0, 0}, Vec3f{0, 0, 0}, Vec3f{0.5f, 0.5f, 0.5f}), 0);
  const Image two = Draw({model_, other});
  Save(two, "model_two_instances.png");
  // Left and right halves each hold one model, the centre column none.
  int left = 0, right = 0, centre = 0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      const Rgba c = two.At(x, y);
      const bool drawn = c.r != 64 || c.g != 64 || c.b != 64;
      if (!drawn) continue;
      if (x < kWidth / 2 - 10) left++;
      else if (x > kWidth / 2 + 10) right++;
      else centre++;
    }
  EXPECT_GT(left, 100);
  EXPECT_GT(right, 100);
  EXPECT_EQ(centre, 0);
  EXPECT_LT(left, Drawn(single));  // half size

  // A second instance of the same base shares its device buffers.
  const int instance = MV1CreateModelFromBase(GetModelInstance(other)->baseHandle);
  ASSERT_NE(instance, -1);
  EXPECT_EQ(GetModelInstance(instance)->base, GetModelInstance(other)->base);
  ASSERT_EQ(MV1PlaceModel(instance, Vec3f{-150, 0, 0}, Vec3f{0, 0, 0}, Vec3f{0.5f, 0.5f, 0.5f}), 0);
  const Image shared = Draw({other, instance});
  EXPECT_EQ(Differing(shared, two), 0);
  EXPECT_EQ(MV1ReleaseModel(instance), 0);
  EXPECT_EQ(MV1ReleaseModel(other), 0);
}

TEST_F(ModelDrawTest, InvisibleModelsAndTransparentMaterialsDrawNothing) {
  ModelInstance* instance = GetModelInstance(model_);
  instance->visible = 0;
  EXPECT_EQ(Drawn(Draw({model_})), 0);
  instance->visible = 1;
  for (int m = 0; m < instance->base->materialCount; m++) instance->materials[m].diffuse[3] = 0;
  EXPECT_EQ(Drawn(Draw({model_})), 0);
  EXPECT_EQ(MV1RenderModel(-1), -1);
}

// Depth decides what shows: the nearer of two opaque squares whatever the
// order they are drawn in; a half-transparent pane blends over a wall behind
// it and is hidden by a wall in front of it.
TEST_F(ModelDrawTest, NearerSurfacesHideFartherOnesAndPanesBlendOverWalls) {
  const int red = MV1OpenModel(WriteSquare("depth_red.mqo", 1, 0, 0, 1).c_str());
  const int green = MV1OpenModel(WriteSquare("depth_green.mqo", 0, 1, 0, 1).c_str());
  const int pane = MV1OpenModel(WriteSquare("depth_pane.mqo", 0, 0, 1, 0.5f).c_str());
  ASSERT_NE(red, -1);
  ASSERT_NE(green, -1);
  ASSERT_NE(pane, -1);
  const Vec3f none{0, 0, 0}, one{1, 1, 1};
  auto at = [&](int m, float z) { ASSERT_EQ(MV1PlaceModel(m, Vec3f{0, 0, z}, none, one), 0); };
  auto centre = [](const Image& image) { return image.At(kWidth / 2, kHeight / 2); };

  at(red, -50), at(green, 50);
  for (const std::vector<int>& order : {std::vector<int>{red, green}, std::vector<int>{green, red}}) {
    const Rgba c = centre(Draw(order));
    EXPECT_GT(c.r, c.g + 60) << c;
  }

  at(red, 0), at(pane, -50);
  const Image blended = Draw({red, pane});
  Save(blended, "model_pane_over_wall.png");
  const Rgba over = centre(blended);
  const Rgba wall = centre(Draw({red}));
  // The pane's alpha of 0.5 blends it half and half, once: its own colour
  // follows from it drawn over the grey background.
  const Rgba alone = centre(Draw({pane}));
  auto half = [](int paneOverGrey, int behind) { return paneOverGrey - 32 + behind / 2; };
  EXPECT_NEAR(over.r, half(alone.r, wall.r), 3) << over << " over " << wall << ", alone " << alone;
  EXPECT_NEAR(over.g, half(alone.g, wall.g), 3) << over << " over " << wall << ", alone " << alone;
  EXPECT_NEAR(over.b, half(alone.b, wall.b), 3) << over << " over " << wall << ", alone " << alone;
  EXPECT_GT(over.b, wall.b + 40) << over << " over " << wall;

  at(pane, 50);
  EXPECT_EQ(centre(Draw({red, pane})), wall);
  for (int m : {red, green, pane}) EXPECT_EQ(MV1ReleaseModel(m), 0);
}

// Each key combination the library draws has its pair; the others are
// absent and skip the list with the setup's log line for their path.
TEST_F(ModelDrawTest, ShaderSetupFindsDrawnVariantsAndLogsAbsentOnes) {
  const int sun = Graphics_D3D11_LightIndex3(VN_LIGHT_DIRECTIONAL, 0, 0);
  const int three = Graphics_D3D11_LightIndex3(VN_LIGHT_DIRECTIONAL, VN_LIGHT_SPOT, VN_LIGHT_POINT);
  const char* vs1 = "MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１";
  const char* vs2 = "MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２";
  const char* ps1 = "MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１";
  const char* ps2 = "MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２";
  // alpha, vertex type, batched, normal map, pass, family, multi-texture, lights, specular, per pixel
  struct Case {
    ModelShaderKeys keys;
    const char* line;  // null: drawn
  } cases[] = {
      {{0, MV1_VERTEX_RIGID, 0, 0, MV1_PASS_NORMAL, 0, 0, sun, 1, 1}, nullptr},
      {{1, MV1_VERTEX_RIGID, 0, 1, MV1_PASS_NORMAL, 0, 0, three, 0, 1}, nullptr},
      {{0, MV1_VERTEX_SKINFREE, 1, 0, MV1_PASS_NORMAL, 1, 0, sun, 1, 1}, nullptr},
      {{1, MV1_VERTEX_RIGID, 1, 0, MV1_PASS_NORMAL, 0, 0, three, 1, 0}, nullptr},
      {{0, MV1_VERTEX_RIGID, 0, 0, MV1_PASS_OUTLINE, 1, 0, sun, 0, 0}, nullptr},
      {{0, MV1_VERTEX_SKIN4, 0, 0, MV1_PASS_NORMAL, 0, 0, sun, 1, 1}, nullptr},
      {{1, MV1_VERTEX_SKIN8, 0, 1, MV1_PASS_NORMAL, 0, 0, three, 1, 1}, nullptr},
      {{0, MV1_VERTEX_SKIN8, 0, 0, MV1_PASS_NORMAL, 0, 0, sun, 1, 0}, nullptr},
      {{0, MV1_VERTEX_SKIN4, 0, 0, MV1_PASS_OUTLINE, 1, 0, sun, 0, 1}, nullptr},
      {{0, MV1_VERTEX_SKIN8, 0, 1, MV1_PASS_NORMAL, 0, 0, sun, 1, 0}, vs2},
      {{0, MV1_VERTEX_SKIN4, 0, 0, MV1_PASS_SHADOW, 0, 0, sun, 1, 1}, vs1},
      {{0, MV1_VERTEX_RIGID, 0, 1, MV1_PASS_NORMAL, 0, 0, sun, 1, 0}, vs2},
      {{0, MV1_VERTEX_RIGID, 0, 0, MV1_PASS_SHADOW, 0, 0, sun, 1, 1}, vs1},
      {{0, MV1_VERTEX_RIGID, 0, 0, MV1_PASS_NORMAL, 2, 0, sun, 1, 1}, ps1},
      {{0, MV1_VERTEX_RIGID, 0, 0, MV1_PASS_NORMAL, 0, 1, sun, 1, 0}, ps2},
  };
  for (const Case& c : cases) {
    const size_t mark = LogMark();
    EXPECT_EQ(MV1_D3D11_ShaderSetup(c.keys), c.line ? -1 : 0) << (c.line ? c.line : "drawn");
    const std::vector<std::string> log = LogSince(mark);
    if (c.line == nullptr) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0], c.line);
    }
  }
}

}  // namespace
