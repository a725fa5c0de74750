// Model textures: path resolution, the ".bin" and "_a" companions, bump
// detection of grey height maps, de-duplication and the loader interface.
#include <array>
#include <cmath>
#include <cstdio>

#include "ModelTestSupport.h"
#include "graphics/VnColor.h"
#include "graphics/VnGraphicsBaseImage.h"

#include <algorithm>

namespace {

// Binary mode keeps the CR LF bytes of a PNG signature unchanged. A failed ASSERT here leaves only
// this helper, and the calling test runs on.
void WriteFile(const std::string& name, const std::string& bytes) {
  FILE* file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// A 2 x 2 image: a grey ramp, or the same ramp with green inverted.
std::string RampPng(bool grey) {
  std::vector<unsigned char> rgba;
  for (int i = 0; i < 4; i++) {
    // The ramp is 0, 60, 120, 180. Inverted, green becomes 255, 195, 135, 75, so no pixel is grey
    // and the image counts as coloured.
    unsigned char v = static_cast<unsigned char>(i * 60);
    rgba.insert(rgba.end(), {v, static_cast<unsigned char>(grey ? v : 255 - v), v, 255});
  }
  return MakePng(2, 2, rgba);
}

// Every pixel the same RGBA.
std::string FlatPng(int width, int height, std::array<unsigned char, 4> pixel) {
  std::vector<unsigned char> rgba;
  for (int i = 0; i < width * height; i++) rgba.insert(rgba.end(), pixel.begin(), pixel.end());
  return MakePng(width, height, rgba);
}

// Loads models whose textures are real files in the test directory, through whichever texture
// loader is set.
class ModelTextureTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    std::string dir = TestDirectory() + "/";
    // Widens char by char, which is right for ASCII paths only.
    folder.assign(dir.begin(), dir.end());
  }
  void TearDown() override {
    // Puts the default loader back even when a test stopped early at an ASSERT, so that a test's
    // own loader does not reach the next test.
    SetModelTextureLoader(nullptr);
    ModelTest::TearDown();
  }
  // Wraps the material lines in a complete MQO text with one triangle per material, so that every
  // material is used by a face. count must equal the number of lines in materials, since it is
  // written as the chunk's size and also sets the face count. Returns the model base handle, or a
  // negative value on failure.
  int LoadMaterials(const std::string& materials, int count) {
    std::string faces;
    for (int m = 0; m < count; m++) faces += "3 V(0 1 2) M(" + std::to_string(m) + ")\r\n";
    std::string text = std::string(kMqoHeader) + "Material " + std::to_string(count) + " {\r\n" + materials +
                       "}\r\nObject \"o\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n\t}\r\n\tface " +
                       std::to_string(count) + " {\r\n" + faces + "\t}\r\n}\r\nEof\r\n";
    return LoadImage(text, folder.c_str());
  }
  // The material must have a diffuse layer. The reference points into the model base and is dead
  // once the base is deleted.
  const BaseTexture& TextureOf(int base, int material) {
    ModelBase* b = Base(base);
    return b->textures[b->materials[material].diffuseLayers[0].texture];
  }
  std::u16string folder;
};

// Both materials ask for a bump map, but only the grey image is treated as heights. The coloured
// one is taken as a finished normal map, so its bump flag is cleared although it still sits in the
// normal layer.
TEST_F(ModelTextureTest, BumpStaysOnlyForGreyHeightMaps) {
  WriteFile("bump_height.png", RampPng(true));
  WriteFile("bump_normal.png", RampPng(false));
  int base = LoadMaterials("\t\"a\" bump(\"maps\\bump_height.png\")\r\n\t\"b\" bump(\"bump_normal.png\")\r\n", 2);
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->materials[0].normalLayerCount, 1);
  const BaseTexture& height = b->textures[b->materials[0].normalLayers[0].texture];
  const BaseTexture& normal = b->textures[b->materials[1].normalLayers[0].texture];
  EXPECT_STREQ(height.name, "bump_height.png");  // the file-name part of the path
  EXPECT_STREQ(height.colorPath, "bump_height.png");  // the folder part did not exist
  EXPECT_EQ(height.bump, 1);
  // The material text gives no scale, so this value comes from the loading code.
  EXPECT_FLOAT_EQ(height.bumpScale, 0.1f);
  EXPECT_EQ(normal.bump, 0);
  MV1DeleteModelBase(base);
}

// Three materials cover three outcomes of the file search: a .bmp that exists only as .bin, a
// colour file with an _a companion, and a file that does not exist at all.
TEST_F(ModelTextureTest, MissingBmpFallsBackToBinAndAlphaCompanionIsFound) {
  const std::string woodPng = FlatPng(3, 5, {90, 60, 30, 255});
  const std::string leafAlpha = FlatPng(2, 2, {128, 128, 128, 255});
  WriteFile("tex_wood.bin", woodPng);
  WriteFile("tex_leaf.png", FlatPng(4, 4, {0, 200, 0, 255}));
  WriteFile("tex_leaf_a.png", leafAlpha);
  int base = LoadMaterials("\t\"w\" tex(\"tex_wood.bmp\")\r\n\t\"l\" tex(\"tex_leaf.png\")\r\n\t\"x\" tex(\"gone.png\")\r\n", 3);
  ASSERT_GE(base, 0);
  const BaseTexture& wood = TextureOf(base, 0);
  ASSERT_NE(wood.colorFileImage, nullptr);
  // The texture keeps the file's bytes still encoded, so they can be compared with the PNG as
  // written.
  EXPECT_EQ(std::string(static_cast<const char*>(wood.colorFileImage), wood.colorFileSize), woodPng);
  EXPECT_EQ(wood.alphaFileImage, nullptr);
  EXPECT_EQ(wood.hasAlpha, 0);  // one alpha value throughout
  EXPECT_EQ(wood.width, 4);     // raised to powers of two
  EXPECT_EQ(wood.height, 8);
  const BaseTexture& leaf = TextureOf(base, 1);
  ASSERT_NE(leaf.alphaFileImage, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(leaf.alphaFileImage), leaf.alphaFileSize), leafAlpha);
  EXPECT_EQ(leaf.hasAlpha, 1);
  EXPECT_EQ(leaf.hasSemiTransparent, 1);  // grey 128 as alpha
  EXPECT_EQ(Base(base)->meshes[1].semiTransparent, 1);  // alpha from the companion image
  // A missing file is drawn white: an 8 x 8 run-length TGA takes its place.
  const BaseTexture& gone = TextureOf(base, 2);
  EXPECT_EQ(gone.placeholder, 1);
  ASSERT_EQ(gone.colorFileSize, 84);
  const unsigned char* tga = static_cast<const unsigned char*>(gone.colorFileImage);
  EXPECT_EQ(tga[2], 10);  // run-length true colour
  // Bytes 12 and 14 are the low bytes of width and height in the TGA header.
  EXPECT_EQ(tga[12], 8);
  EXPECT_EQ(tga[14], 8);
  // Comparing 18 bytes takes in the literal's terminating NUL, which is part of the TGA footer
  // signature.
  EXPECT_EQ(std::memcmp(tga + 84 - 18, "TRUEVISION-XFILE.", 18), 0);
  EXPECT_EQ(gone.width, 8);  // the stand-in decodes as an opaque 8 x 8 image
  EXPECT_EQ(gone.hasAlpha, 0);
  MV1DeleteModelBase(base);
}

// The file has a correct PNG signature but no chunks behind it, so it is found and opened and
// fails only when decoded.
TEST_F(ModelTextureTest, AnUndecodableTextureFileFailsTheLoadCleanly) {
  WriteFile("tex_broken.png", "\x89PNG\r\n\x1a\n not really");
  // Both marks are taken after the file is written and just before the load, so they measure the
  // load alone. The equal total afterwards shows that the failed load gave back everything it had
  // allocated.
  const int64_t before = TrackedTotalSize();
  const size_t mark = LogMark();
  EXPECT_EQ(LoadMaterials("\t\"b\" tex(\"tex_broken.png\")\r\n", 1), -1);
  EXPECT_EQ(TrackedTotalSize(), before);
  std::vector<std::string> lines = LogSince(mark);
  // Looks for a line anywhere in the log, so the order of the messages is not tested.
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("MV1CreateTextureColorBaseImage : Error 1"));
  EXPECT_TRUE(has("Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました"));
  EXPECT_TRUE(has("Read Model Convert Error : Texture Load Error : tex_broken.png"));
}

// The texture image itself, straight from file bytes.
class TextureImageTest : public ModelTest {
 protected:
  // A null string means that image is not given. The source only points into the strings, so they
  // must live until the call returns. With 0 returned, the caller must release the image.
  int Build(const std::string* color, const std::string* alpha, int bump, float scale, int reverse, int maxSize,
            BaseImage* out, int* hasAlpha) {
    ModelTextureImageSource source = {color ? color->data() : nullptr, color ? static_cast<int>(color->size()) : 0,
                                      alpha ? alpha->data() : nullptr, alpha ? static_cast<int>(alpha->size()) : 0,
                                      bump, scale, reverse, maxSize};
    return BuildModelTextureImage(&source, out, hasAlpha);
  }
  // Rows are pitch bytes apart, so the row offset uses pitch and not width * 4. Coordinates are
  // not checked.
  static const unsigned char* Pixel(const BaseImage& image, int x, int y) {
    return static_cast<const unsigned char*>(image.pixels) + static_cast<size_t>(y) * image.pitch + 4 * x;
  }
};

TEST_F(TextureImageTest, AGreyHeightMapBecomesANormalMap) {
  // Heights 0 100 / 50 200: pixel (0, 0) sees 100 to its right and 50 below.
  std::vector<unsigned char> rgba = {0, 0, 0, 255, 100, 100, 100, 255, 50, 50, 50, 255, 200, 200, 200, 255};
  const std::string height = MakePng(2, 2, rgba);
  BaseImage image;
  // Starts at -1 so that the 0 expected later must have been written by the call.
  int hasAlpha = -1;
  ASSERT_EQ(Build(&height, nullptr, 1, 0.5f, 0, 0, &image, &hasAlpha), 0);
  ASSERT_EQ(image.width, 2);
  double gx = 100 / 255.0, gy = 50 / 255.0, s = 0.5;
  // This is the cross product of the slopes (s, 0, gx) and (0, s, gy). Here it is about (-0.196,
  // -0.098, 0.25) with length 0.3325, so the expected red, green and blue are 52, 89 and 223 after
  // truncation.
  double n[3] = {-gx * s, -gy * s, s * s};
  double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const unsigned char* p = Pixel(image, 0, 0);  // B, G, R, A
  EXPECT_EQ(p[2], static_cast<int>((n[0] / length + 1) * 127.5));
  EXPECT_EQ(p[1], static_cast<int>((n[1] / length + 1) * 127.5));
  EXPECT_EQ(p[0], static_cast<int>((n[2] / length + 1) * 127.5));
  // Pixel (1, 1) wraps: right is (0, 1) = 50, below is (1, 0) = 100.
  gx = (50 - 200) / 255.0;
  gy = (100 - 200) / 255.0;
  // Both neighbours are lower than 200, so the normal leans towards positive x, and red comes to
  // 214, above the middle.
  double m[3] = {-gx * s, -gy * s, s * s};
  length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  EXPECT_EQ(Pixel(image, 1, 1)[2], static_cast<int>((m[0] / length + 1) * 127.5));
  EXPECT_EQ(hasAlpha, 0);
  // The same variable is filled again below, so the first pixels must be released here.
  ReleaseBaseImage(&image);

  // A coloured image is a normal map already and stays as it is.
  const std::string colored = RampPng(false);
  // Bump is requested again, with the same scale, so only the image's colour can prevent the
  // conversion.
  ASSERT_EQ(Build(&colored, nullptr, 1, 0.5f, 0, 0, &image, &hasAlpha), 0);
  EXPECT_EQ(Pixel(image, 1, 0)[1], 255 - 60);
  EXPECT_EQ(Pixel(image, 1, 0)[2], 60);
  ReleaseBaseImage(&image);
}

// Follows one image through rounding to powers of two, matching the alpha image's size, merging
// and flipping, then builds one without a colour image.
TEST_F(TextureImageTest, SizesAlphaMergeAndReverse) {
  // Colour 3 x 2, red top row and blue bottom row; alpha 8 x 8 grey 77.
  std::vector<unsigned char> rgba;
  for (int i = 0; i < 3; i++) rgba.insert(rgba.end(), {255, 0, 0, 255});
  for (int i = 0; i < 3; i++) rgba.insert(rgba.end(), {0, 0, 255, 255});
  const std::string color = MakePng(3, 2, rgba);
  const std::string alpha = FlatPng(8, 8, {77, 77, 77, 255});
  BaseImage image;
  int hasAlpha = 0;
  ASSERT_EQ(Build(&color, &alpha, 0, 0, 1, 0, &image, &hasAlpha), 0);
  EXPECT_EQ(image.width, 8);  // 4 x 2, then the alpha image's size
  EXPECT_EQ(image.height, 8);
  EXPECT_EQ(hasAlpha, 1);
  // Alpha is taken from the grey value 77 of the alpha image, not from that image's own alpha
  // channel, which is 255.
  EXPECT_EQ(Pixel(image, 5, 5)[3], 77);
  // Index 0 is blue and index 2 is red. Without the flip, red would be at y = 0.
  EXPECT_EQ(Pixel(image, 0, 0)[0], 255);  // flipped: blue on top
  EXPECT_EQ(Pixel(image, 0, 7)[2], 255);
  ReleaseBaseImage(&image);

  // Alpha only: a white colour image of its size; a size cap of half the device's limit.
  ASSERT_EQ(Build(nullptr, &alpha, 0, 0, 0, 8, &image, &hasAlpha), 0);
  // The 8 x 8 alpha image under a cap of 8 comes out 4 wide, half the number passed.
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(Pixel(image, 3, 3)[0], 255);
  EXPECT_EQ(Pixel(image, 3, 3)[3], 77);
  ReleaseBaseImage(&image);
}

// Each case stops at a different step: decoding colour, decoding alpha, or having no image at all.
// In the second the colour image already exists when the alpha fails, so the memory check covers
// its release too.
TEST_F(TextureImageTest, UndecodableBytesFailWithTheirStep) {
  const std::string good = FlatPng(2, 2, {1, 2, 3, 255});
  const std::string bad = "not an image at all";
  struct Case {
    const std::string* color;
    const std::string* alpha;
    const char* line;
  } cases[] = {{&bad, nullptr, "MV1CreateTextureColorBaseImage : Error 1"},
               {&good, &bad, "MV1CreateTextureColorBaseImage : Error 2"},
               {nullptr, nullptr, "MV1CreateTextureColorBaseImage : Error 3"}};
  for (const Case& c : cases) {
    const int64_t before = TrackedTotalSize();
    const size_t mark = LogMark();
    BaseImage image;
    int hasAlpha = 0;
    EXPECT_EQ(Build(c.color, c.alpha, 0, 0, 0, 0, &image, &hasAlpha), -1) << c.line;
    EXPECT_EQ(image.pixels, nullptr) << c.line;
    EXPECT_EQ(TrackedTotalSize(), before) << c.line;
    std::vector<std::string> lines = LogSince(mark);
    ASSERT_FALSE(lines.empty()) << c.line;
    // Only the last line is compared, since other code may log before it.
    EXPECT_EQ(lines.back(), c.line);
  }
}

// The loader interface takes plain function pointers, which cannot capture a local, so the count
// is global and each user must reset it.
int g_loads = 0;
// Decides by path alone and leaves the texture untouched, so no file is needed.
int FailingLoad(const ModelTextureRequest* request, BaseTexture*) {
  g_loads++;
  return WideStrCmp(request->colorPath, u"bad.png") == 0 ? -1 : 0;
}
// Matches FailingLoad, which allocates nothing.
void NoRelease(BaseTexture*) {}

// The good texture loads first, so the conversion fails with one texture already in place and has
// to undo it. Two calls show that the second texture was really tried.
TEST_F(ModelTextureTest, TextureLoaderFailureFailsTheConversionCleanly) {
  const ModelTextureLoader loader = {FailingLoad, NoRelease};
  SetModelTextureLoader(&loader);
  g_loads = 0;
  int64_t before = TrackedTotalSize();
  size_t mark = LogMark();
  EXPECT_EQ(LoadMaterials("\t\"ok\" tex(\"good.png\")\r\n\t\"no\" tex(\"bad.png\")\r\n", 2), -1);
  EXPECT_EQ(g_loads, 2);
  EXPECT_EQ(TrackedTotalSize(), before);
  std::vector<std::string> lines = LogSince(mark);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Read Model Convert Error : Texture Load Error : bad.png");
  SetModelTextureLoader(nullptr);
  // Null must bring back a default loader rather than leave the test's functions in place.
  EXPECT_EQ(GetModelTextureLoader()->release == NoRelease, false);
}

}  // namespace
