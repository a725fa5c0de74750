// Model drawing read back from the screen: the draw groups and their order,
// reverse depth, half-transparent materials, culling against the view,
// batched instances, the lights and the toon outline.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ModelScreenSupport.h"
#include "graphics/VnCamera.h"
#include "graphics/VnLighting.h"
#include "model/d3d11/VnModelD3D11.h"
#include "model/d3d11/VnModelD3D11Vertex.h"

namespace {

using modeltest::Image;
using modeltest::kHeight;
using modeltest::kWidth;
using modeltest::Rgba;
using modeltest::WriteTextFile;

struct Quad {
  int material;
  float x0, y0, x1, y1, z;
};

// Materials as "col(r g b a) dif(..) amb(..) emi(..) spc(..) power(..)" bodies,
// one object per quad (double-sided, facing the camera).
std::string WriteModel(const std::string& name, const std::vector<std::string>& materials,
                       const std::vector<Quad>& quads) {
  std::string text = std::string(kMqoHeader) + "Material " + std::to_string(materials.size()) + " {\r\n";
  for (size_t i = 0; i < materials.size(); i++) text += "\t\"M" + std::to_string(i) + "\" " + materials[i] + " dbls(1)\r\n";
  text += "}\r\n";
  char line[512];
  for (size_t i = 0; i < quads.size(); i++) {
    const Quad& q = quads[i];
    std::snprintf(line, sizeof(line),
                  "Object \"Q%zu\" {\r\n\tdepth 0\r\n\tvertex 4 {\r\n\t\t%g %g %g\r\n\t\t%g %g %g\r\n\t\t%g %g %g\r\n\t\t%g %g %g\r\n"
                  "\t}\r\n\tface 1 {\r\n\t\t4 V(0 1 2 3) M(%d) UV(0 0 1 0 1 1 0 1)\r\n\t}\r\n}\r\n",
                  i, q.x0, q.y1, q.z, q.x1, q.y1, q.z, q.x1, q.y0, q.z, q.x0, q.y0, q.z, q.material);
    text += line;
  }
  text += "Eof\r\n";
  return WriteTextFile(name, text);
}

// A sphere of radius r about (0, 100, 0): rings of quads, triangles at the poles.
std::string WriteSphere(const std::string& name, const std::string& material, float r) {
  constexpr int kAround = 32, kRings = 16;
  std::string vertices, faces;
  char line[160];
  int vertexCount = 0, faceCount = 0;
  for (int ring = 0; ring <= kRings; ring++) {
    const double phi = M_PI * ring / kRings;
    for (int a = 0; a < kAround; a++) {
      const double theta = 2 * M_PI * a / kAround;
      std::snprintf(line, sizeof(line), "\t\t%.4f %.4f %.4f\r\n", r * std::sin(phi) * std::cos(theta),
                    100 + r * std::cos(phi), r * std::sin(phi) * std::sin(theta));
      vertices += line;
      vertexCount++;
    }
  }
  auto at = [](int ring, int a) { return ring * kAround + (a % kAround); };
  for (int ring = 0; ring < kRings; ring++)
    for (int a = 0; a < kAround; a++) {
      std::snprintf(line, sizeof(line), "\t\t4 V(%d %d %d %d) M(0)\r\n", at(ring + 1, a), at(ring + 1, a + 1),
                    at(ring, a + 1), at(ring, a));
      faces += line;
      faceCount++;
    }
  const std::string text = std::string(kMqoHeader) + "Material 1 {\r\n\t\"S\" " + material + "\r\n}\r\n" +
                           "Object \"Sphere\" {\r\n\tdepth 0\r\n\tshading 1\r\n\tfacet 89.5\r\n\tvertex " + std::to_string(vertexCount) +
                           " {\r\n" + vertices + "\t}\r\n\tface " + std::to_string(faceCount) + " {\r\n" + faces +
                           "\t}\r\n}\r\nEof\r\n";
  return WriteTextFile(name, text);
}

const char* kUnlitBlueHalf = "col(0.000 0.000 1.000 0.500) dif(1.000) amb(0.000) emi(0.000) spc(0.000) power(5.00)";
const char* kUnlitRed = "col(1.000 0.000 0.000 1.000) dif(1.000) amb(0.000) emi(0.000) spc(0.000) power(5.00)";
const char* kGreen = "col(0.000 1.000 0.000 1.000) dif(1.000) amb(0.600) emi(0.000) spc(0.000) power(5.00)";

class ModelRenderTest : public modeltest::ModelScreenTest {
 protected:
  void SetUp() override { StartScreen(Vec3f{0, 100, -280}, Vec3f{0, 100, 0}); }
  void TearDown() override {
    SetReverseDepth(0);
    ResetLighting();
    MV1SetSemiTransparentGroups(VN_MV1_DRAW_ALL);
    ScreenTest::TearDown();
  }
  static Rgba Centre(const Image& image) { return image.At(kWidth / 2, kHeight / 2); }
  static int Brightness(const Rgba& c) { return c.r + c.g + c.b; }
  int Open(const std::string& path) {
    const int model = MV1OpenModel(path.c_str());
    EXPECT_NE(model, -1) << path;
    return model;
  }
};

// The opaque list goes first, then the semi-transparent ones, whatever the
// mesh order; SemiTransDrawMode picks groups; material order draws all in one.
TEST_F(ModelRenderTest, DrawGroupsAndTheirOrder) {
  SetLightingOn(0);
  // The half-transparent pane is the first mesh and in front of the wall
  // (the file's z runs towards the viewer).
  const int model = Open(WriteModel("groups.mqo", {kUnlitBlueHalf, kUnlitRed},
                                    {{0, -60, 40, 60, 160, 50}, {1, -80, 20, 80, 180, 0}}));
  const Rgba paneOverGrey{32, 32, 160, 255}, paneOverWall{128, 0, 128, 255}, wall{255, 0, 0, 255};
  struct Case {
    int mode, materialOrder;
    Rgba centre;
  } cases[] = {
      {VN_MV1_DRAW_ALL, 0, paneOverWall},
      {VN_MV1_DRAW_OPAQUE, 0, wall},
      {VN_MV1_DRAW_SEMITRANSPARENT, 0, paneOverGrey},
      // Material 0 (the pane) first: its depth hides the wall behind it.
      {VN_MV1_DRAW_ALL, 1, paneOverGrey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 10 + c.materialOrder);
    ASSERT_EQ(MV1SetSemiTransparentGroups(c.mode), 0);
    ASSERT_EQ(MV1SetDrawInMaterialOrder(model, c.materialOrder), 0);
    const Image image = Draw({model});
    if (c.mode == VN_MV1_DRAW_ALL && !c.materialOrder) Save(image, "model_groups.png");
    EXPECT_TRUE(draw2dtest::NearRgba(Centre(image), c.centre, 2));
  }
  EXPECT_EQ(MV1SetSemiTransparentGroups(3), -1);
}

// A material of alpha 0.5 blends half and half: alpha is applied once.
TEST_F(ModelRenderTest, HalfAlphaMaterialBlendsHalf) {
  SetLightingOn(0);
  const int pane = Open(WriteModel("half.mqo", {kUnlitBlueHalf}, {{0, -60, 40, 60, 160, 0}}));
  EXPECT_TRUE(draw2dtest::NearRgba(Centre(Draw({pane})), Rgba{32, 32, 160, 255}, 2));
  // The caller's opacity multiplies it.
  ASSERT_EQ(MV1SetModelOpacity(pane, 0.5f), 0);
  EXPECT_TRUE(draw2dtest::NearRgba(Centre(Draw({pane})), Rgba{48, 48, 112, 255}, 2));
}

// With reverse depth the comparison turns round: the nearer square still wins.
TEST_F(ModelRenderTest, ReverseDepthKeepsTheNearerSurface) {
  ASSERT_EQ(SetReverseDepth(1), 0);
  const int red = Open(WriteModel("rz_red.mqo", {kUnlitRed}, {{0, -60, 40, 60, 160, 0}}));
  const int green = Open(WriteModel("rz_green.mqo", {kGreen}, {{0, -60, 40, 60, 160, 0}}));
  const Vec3f none{0, 0, 0}, one{1, 1, 1};
  ASSERT_EQ(MV1PlaceModel(red, Vec3f{0, 0, -50}, none, one), 0);
  ASSERT_EQ(MV1PlaceModel(green, Vec3f{0, 0, 50}, none, one), 0);
  for (const std::vector<int>& order : {std::vector<int>{red, green}, std::vector<int>{green, red}}) {
    const Image image = Draw(order);
    EXPECT_GT(Drawn(image), 1000);
    const Rgba c = Centre(image);
    EXPECT_GT(c.r, c.g + 60) << c;
  }
}

// Nothing reaches the device for an invisible instance, a material without
// opacity or a model outside the view volume.
TEST_F(ModelRenderTest, InvisibleTransparentAndOutOfViewModelsIssueNoDraws) {
  const int model = Open(WriteModel("hidden.mqo", {kGreen}, {{0, -60, 40, 60, 160, 0}}));
  auto callsFor = [&](int m) {
    const int64_t before = MV1_D3D11_DrawCallCount();
    const Image image = Draw({m});
    return std::make_pair(MV1_D3D11_DrawCallCount() - before, Drawn(image));
  };
  const auto shown = callsFor(model);
  EXPECT_EQ(shown.first, 1);
  EXPECT_GT(shown.second, 1000);

  ASSERT_EQ(MV1ShowModel(model, 0), 0);
  EXPECT_EQ(callsFor(model), std::make_pair(int64_t{0}, 0));
  ASSERT_EQ(MV1ShowModel(model, 1), 0);

  ASSERT_EQ(MV1SetMaterialDiffuse(model, 0, 0, 1, 0, 0), 0);
  EXPECT_EQ(callsFor(model), std::make_pair(int64_t{0}, 0));
  ASSERT_EQ(MV1SetMaterialDiffuse(model, 0, 0, 1, 0, 1), 0);

  ASSERT_EQ(MV1PlaceModel(model, Vec3f{5000, 0, 0}, Vec3f{0, 0, 0}, Vec3f{1, 1, 1}), 0);
  EXPECT_EQ(callsFor(model), std::make_pair(int64_t{0}, 0));
  // Partly inside is drawn.
  ASSERT_EQ(MV1PlaceModel(model, Vec3f{190, 0, 0}, Vec3f{0, 0, 0}, Vec3f{1, 1, 1}), 0);
  EXPECT_EQ(callsFor(model).first, 1);
  EXPECT_EQ(MV1ShowModel(-1, 0), -1);
  EXPECT_EQ(MV1SetMaterialDiffuse(model, 7, 0, 0, 0, 1), -1);
  EXPECT_EQ(MV1SetMaterialDiffuse(model, 0, 0, 0, 2, 1), -1);
}

// Batched instances of one base draw what single draws do, in one call per
// list, at the next flush; a setter that changes nothing does not flush.
TEST_F(ModelRenderTest, BatchedInstancesDrawTogetherAtTheNextFlush) {
  const int first = Open(WriteModel("batch.mqo", {kGreen}, {{0, -10, 90, 10, 110, 0}}));
  std::vector<int> models{first};
  const int base = GetModelInstance(first)->baseHandle;
  for (int i = 1; i < 6; i++) models.push_back(MV1CreateModelFromBase(base));
  for (int i = 0; i < 6; i++) {
    ASSERT_NE(models[i], -1);
    ASSERT_EQ(MV1PlaceModel(models[i], Vec3f{-125.0f + 50 * i, 0, 0}, Vec3f{0, 0, 0.3f * i}, Vec3f{1, 1, 1}), 0);
  }
  ASSERT_EQ(MV1SetAlphaTest(first, 0, 0, 5, 128), 0);
  int64_t before = MV1_D3D11_DrawCallCount();
  const Image single = Draw(models);
  EXPECT_EQ(MV1_D3D11_DrawCallCount() - before, 6);

  ASSERT_EQ(MV1SetBatchedDrawing(first, 1), 0);
  SetClearColor(64, 64, 64, 0);
  ClearDrawTarget();
  before = MV1_D3D11_DrawCallCount();
  for (int m : models) ASSERT_EQ(MV1RenderModel(m), 0);
  EXPECT_EQ(MV1_D3D11_DrawCallCount() - before, 0);  // queued
  ASSERT_EQ(MV1SetAlphaTest(first, 0, 0, 5, 128), 0);   // as it is: nothing flushed
  EXPECT_EQ(MV1_D3D11_DrawCallCount() - before, 0);
  ASSERT_EQ(MV1SetAlphaTest(first, 0, 1, 5, 128), 0);   // a change draws the queue first
  EXPECT_EQ(MV1_D3D11_DrawCallCount() - before, 1);
  const Image batched = ReadScreen();
  Save(batched, "model_batched.png");
  int differing = 0;
  for (size_t i = 0; i < single.pixels.size(); i++)
    differing += std::abs(single.pixels[i].g - batched.pixels[i].g) > 1;
  EXPECT_EQ(differing, 0);
  EXPECT_GT(Drawn(batched), 600);

  // Deleting a queued instance draws the queue first.
  ClearDrawTarget();
  for (int m : models) ASSERT_EQ(MV1RenderModel(m), 0);
  for (size_t i = 1; i < models.size(); i++) EXPECT_EQ(MV1ReleaseModel(models[i]), 0);
  EXPECT_EQ(Drawn(ReadScreen()), Drawn(single));
}

// The default light comes from the upper left in front; both shading paths
// light the sphere's side towards it, a point light the side near it; with
// lighting off the sphere is one flat colour; specular adds a highlight.
TEST_F(ModelRenderTest, LightsShadeASphere) {
  const int sphere = Open(WriteSphere("sphere.mqo",
                                      "col(0.900 0.300 0.200 1.000) dif(0.800) amb(0.400) emi(0.000) spc(0.000) power(5.00)",
                                      70));
  const int shiny = Open(WriteSphere("shiny.mqo",
                                     "col(0.900 0.300 0.200 1.000) dif(0.800) amb(0.400) emi(0.000) spc(0.800) power(20.00)",
                                     70));
  // Points of the sphere's outline region: upper left and lower right.
  const int cx = kWidth / 2, cy = kHeight / 2;
  auto upperLeft = [&](const Image& i) { return Brightness(i.At(cx - 18, cy - 18)); };
  auto lowerRight = [&](const Image& i) { return Brightness(i.At(cx + 18, cy + 18)); };
  auto brightest = [](const Image& i) {
    int most = 0;
    for (const Rgba& c : i.pixels) most = std::max(most, c.r + c.g + c.b);
    return most;
  };

  const Image perPixel = Draw({sphere});
  Save(perPixel, "model_sphere_pixel.png");
  EXPECT_GT(upperLeft(perPixel), lowerRight(perPixel) + 100);
  ASSERT_EQ(SetPerPixelLighting(0), 0);
  const Image perVertex = Draw({sphere});
  Save(perVertex, "model_sphere_vertex.png");
  EXPECT_GT(upperLeft(perVertex), lowerRight(perVertex) + 100);
  ASSERT_EQ(SetPerPixelLighting(1), 0);

  const Image highlight = Draw({shiny});
  Save(highlight, "model_sphere_specular.png");
  EXPECT_GT(brightest(highlight), brightest(perPixel) + 60);

  ASSERT_EQ(SetLightOn(0, 0), 0);
  ASSERT_EQ(SetLightOn(1, 1), 0);
  ASSERT_EQ(SetLightKind(1, VN_LIGHT_POINT), 0);
  ASSERT_EQ(PlaceLight(1, Vec3f{200, 100, -60}), 0);
  ASSERT_EQ(SetLightReach(1, 1000, 1, 0, 0), 0);
  const Image point = Draw({sphere});
  Save(point, "model_sphere_point.png");
  EXPECT_GT(Brightness(point.At(cx + 25, cy)), Brightness(point.At(cx - 25, cy)) + 100);
  EXPECT_EQ(SetLightKind(1, 4), -1);
  EXPECT_EQ(SetLightOn(6, 1), -1);

  ASSERT_EQ(SetLightingOn(0), 0);
  const Image flat = Draw({sphere});
  EXPECT_EQ(flat.At(cx - 18, cy - 18), flat.At(cx + 18, cy + 18));
  EXPECT_TRUE(draw2dtest::NearRgba(flat.At(cx, cy), Rgba{184, 61, 41, 255}, 2));
}

// A toon material with an outline width draws a rim around its silhouette;
// with width 0 (and no minimum) it draws none.
TEST_F(ModelRenderTest, ToonOutlineDrawsARimOnlyWithAWidth) {
  const int sphere = Open(WriteSphere("toon.mqo",
                                      "col(0.300 0.600 0.900 1.000) dif(0.800) amb(0.400) emi(0.000) spc(0.000) power(5.00)",
                                      60));
  const int plain = Drawn(Draw({sphere}));
  ModelInstance* instance = GetModelInstance(sphere);
  instance->base->materials[0].type = 1;  // toon
  ModelMaterial& material = instance->materials[0];
  material.outlineWidth = 0, material.outlineDotWidth = 0;
  EXPECT_EQ(Drawn(Draw({sphere})), plain);
  material.outlineWidth = 4;
  material.outlineColor[0] = material.outlineColor[1] = material.outlineColor[2] = 0, material.outlineColor[3] = 1;
  const Image outlined = Draw({sphere});
  Save(outlined, "model_toon_outline.png");
  EXPECT_GT(Drawn(outlined), plain + 300);
  // The rim is the outline colour, just outside the sphere's left edge.
  int darkRim = 0;
  for (int x = 0; x < kWidth / 2; x++) {
    const Rgba c = outlined.At(x, kHeight / 2);
    if (c.r != 64 || c.g != 64 || c.b != 64) {
      darkRim = Brightness(c) < 30;
      break;
    }
  }
  EXPECT_TRUE(darkRim);
}


// A bump texture becomes a normal map: the list carries the tangent frame
// (the 88-byte vertex) and its normals tilt the light across the quad.
TEST_F(ModelRenderTest, NormalMappedQuadShadesByItsMap) {
  // Height rising to the right in steps: the normals lean left where it rises.
  std::vector<unsigned char> height;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const unsigned char h = static_cast<unsigned char>((x % 8) * 36);
      height.insert(height.end(), {h, h, h, 255});
    }
  WriteTextFile("height.png", MakePng(16, 16, height));
  const char* plain = "col(0.800 0.800 0.800 1.000) dif(0.800) amb(0.400) emi(0.000) spc(0.000) power(5.00)";
  const std::string bumped = std::string(plain) + " bump(\"height.png\")";
  const int flat = Open(WriteModel("flat.mqo", {plain}, {{0, -60, 40, 60, 160, 0}}));
  const int mapped = Open(WriteModel("bumped.mqo", {bumped}, {{0, -60, 40, 60, 160, 0}}));
  const BaseTriangleList& list = GetModelInstance(mapped)->base->triangleLists[0];
  EXPECT_TRUE(ModelListHasNormalMap(&list));
  EXPECT_FALSE(ModelListHasNormalMap(&GetModelInstance(flat)->base->triangleLists[0]));
  const Image a = Draw({flat});
  const Image b = Draw({mapped});
  Save(b, "model_normal_map.png");
  int differing = 0;
  for (size_t i = 0; i < a.pixels.size(); i++) differing += std::abs(Brightness(a.pixels[i]) - Brightness(b.pixels[i])) > 30;
  EXPECT_GT(differing, 1000);
}


// A diffuse texture with an alpha channel makes its mesh semi-transparent,
// an opaque one keeps it in the opaque group.
TEST_F(ModelRenderTest, TextureAlphaDecidesTheGroup) {
  for (int alpha : {255, 128}) {
    SCOPED_TRACE(alpha);
    std::vector<unsigned char> texels;
    for (int i = 0; i < 16; i++) texels.insert(texels.end(), {200, 200, 200, static_cast<unsigned char>(alpha)});
    const std::string file = "texel" + std::to_string(alpha) + ".png";
    WriteTextFile(file, MakePng(4, 4, texels));
    const std::string material = std::string(kGreen) + " tex(\"" + file + "\")";
    const int model = Open(WriteModel("textured" + std::to_string(alpha) + ".mqo", {material},
                                      {{0, -60, 40, 60, 160, 0}}));
    ASSERT_EQ(MV1SetSemiTransparentGroups(VN_MV1_DRAW_OPAQUE), 0);
    const int opaque = Drawn(Draw({model}));
    ASSERT_EQ(MV1SetSemiTransparentGroups(VN_MV1_DRAW_SEMITRANSPARENT), 0);
    const int semi = Drawn(Draw({model}));
    EXPECT_GT(alpha == 255 ? opaque : semi, 1000);
    EXPECT_EQ(alpha == 255 ? semi : opaque, 0);
    EXPECT_EQ(MV1ReleaseModel(model), 0);
  }
}


// A material's blend mode picks the blend state its meshes draw with.
TEST_F(ModelRenderTest, MaterialBlendModesMapToBlendStates) {
  SetLightingOn(0);
  const int square = Open(WriteModel("blend.mqo", {kUnlitRed}, {{0, -60, 40, 60, 160, 0}}));
  struct Case {
    int mode, param;
    Rgba centre;
  } cases[] = {
      {VN_BLEND_NONE, 255, {255, 0, 0, 255}}, {VN_BLEND_ALPHA, 128, {160, 32, 32, 255}},
      {VN_BLEND_ADD, 255, {255, 64, 64, 255}}, {VN_BLEND_SUB, 255, {0, 64, 64, 255}},
      {VN_BLEND_MUL, 255, {64, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(MV1SetMaterialBlend(square, 0, c.mode, c.param), 0);
    EXPECT_TRUE(draw2dtest::NearRgba(Centre(Draw({square})), c.centre, 2));
  }
  EXPECT_EQ(MV1SetMaterialBlend(square, 0, 9, 255), -1);
}

}  // namespace
