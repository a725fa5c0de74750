// Model textures: path resolution, the ".bin" and "_a" companions, bump
// detection of grey height maps, de-duplication and the loader interface.
#include <cstdio>

#include "ModelTestSupport.h"
#include "graphics/VnColor.h"
#include "graphics/VnGraphicsBaseImage.h"

namespace {

// A tiny image format for these tests: "RAWI", width, height (bytes), then RGBA.
int DecodeRawImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  unsigned char header[6];
  if (functions->Read(header, 1, 6, stream) != 6 || std::memcmp(header, "RAWI", 4) != 0) return -1;
  MakeARGB8Format(&image->colour);
  image->width = header[4];
  image->height = header[5];
  if (headerOnly) return 0;
  image->pitch = image->width * 4;
  std::vector<unsigned char> rgba(static_cast<size_t>(image->pitch) * image->height);
  if (functions->Read(rgba.data(), 1, rgba.size(), stream) != rgba.size()) return -1;
  image->pixels = VN_ALLOC(rgba.size());
  unsigned char* out = static_cast<unsigned char*>(image->pixels);
  for (size_t i = 0; i < rgba.size(); i += 4) {  // ARGB8 is B, G, R, A in memory
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  return 0;
}

void WriteFile(const std::string& name, const std::string& bytes) {
  FILE* file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::string RawImage(bool grey) {
  std::string out = "RAWI";
  out += static_cast<char>(2);
  out += static_cast<char>(2);
  for (int i = 0; i < 4; i++) {
    unsigned char v = static_cast<unsigned char>(i * 60);
    out += static_cast<char>(v);
    out += static_cast<char>(grey ? v : 255 - v);
    out += static_cast<char>(v);
    out += static_cast<char>(255);
  }
  return out;
}

class ModelTextureTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    RegisterImageDecoder(DecodeRawImage);
    std::string dir = TestDirectory() + "/";
    folder.assign(dir.begin(), dir.end());
  }
  void TearDown() override {
    UnregisterImageDecoder(DecodeRawImage);
    SetModelTextureLoader(nullptr);
    ModelTest::TearDown();
  }
  int LoadMaterials(const std::string& materials, int count) {
    std::string faces;
    for (int m = 0; m < count; m++) faces += "3 V(0 1 2) M(" + std::to_string(m) + ")\r\n";
    std::string text = std::string(kMqoHeader) + "Material " + std::to_string(count) + " {\r\n" + materials +
                       "}\r\nObject \"o\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n\t}\r\n\tface " +
                       std::to_string(count) + " {\r\n" + faces + "\t}\r\n}\r\nEof\r\n";
    return LoadImage(text, folder.c_str());
  }
  const BaseTexture& TextureOf(int base, int material) {
    ModelBase* b = Base(base);
    return b->textures[b->materials[material].diffuseLayers[0].texture];
  }
  std::u16string folder;
};

TEST_F(ModelTextureTest, BumpStaysOnlyForGreyHeightMaps) {
  WriteFile("height.rawi", RawImage(true));
  WriteFile("normal.rawi", RawImage(false));
  int base = LoadMaterials("\t\"a\" bump(\"maps\\height.rawi\")\r\n\t\"b\" bump(\"normal.rawi\")\r\n", 2);
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->materials[0].normalLayerCount, 1);
  const BaseTexture& height = b->textures[b->materials[0].normalLayers[0].texture];
  const BaseTexture& normal = b->textures[b->materials[1].normalLayers[0].texture];
  EXPECT_STREQ(height.name, "height.rawi");  // the file-name part of the path
  EXPECT_STREQ(height.colorPath, "height.rawi");  // the folder part did not exist
  EXPECT_EQ(height.bump, 1);
  EXPECT_FLOAT_EQ(height.bumpScale, 0.1f);
  EXPECT_EQ(normal.bump, 0);
  MV1DeleteModelBase(base);
}

TEST_F(ModelTextureTest, MissingBmpFallsBackToBinAndAlphaCompanionIsFound) {
  WriteFile("wood.bin", "wood bytes");
  WriteFile("leaf.png", "leaf bytes");
  WriteFile("leaf_a.png", "leaf alpha");
  int base = LoadMaterials("\t\"w\" tex(\"wood.bmp\")\r\n\t\"l\" tex(\"leaf.png\")\r\n\t\"x\" tex(\"gone.png\")\r\n", 3);
  ASSERT_GE(base, 0);
  const BaseTexture& wood = TextureOf(base, 0);
  ASSERT_NE(wood.colorFileImage, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(wood.colorFileImage), wood.colorFileSize), "wood bytes");
  EXPECT_EQ(wood.alphaFileImage, nullptr);
  const BaseTexture& leaf = TextureOf(base, 1);
  ASSERT_NE(leaf.alphaFileImage, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(leaf.alphaFileImage), leaf.alphaFileSize), "leaf alpha");
  EXPECT_EQ(leaf.hasAlpha, 1);
  EXPECT_EQ(Base(base)->meshes[1].semiTransparent, 1);  // alpha from the companion image
  // A missing file is drawn white: an 8 x 8 run-length TGA takes its place.
  const BaseTexture& gone = TextureOf(base, 2);
  EXPECT_EQ(gone.placeholder, 1);
  ASSERT_EQ(gone.colorFileSize, 84);
  const unsigned char* tga = static_cast<const unsigned char*>(gone.colorFileImage);
  EXPECT_EQ(tga[2], 10);  // run-length true colour
  EXPECT_EQ(tga[12], 8);
  EXPECT_EQ(tga[14], 8);
  EXPECT_EQ(std::memcmp(tga + 84 - 18, "TRUEVISION-XFILE.", 18), 0);
  MV1DeleteModelBase(base);
}

int g_loads = 0;
int FailingLoad(const ModelTextureRequest* request, BaseTexture*) {
  g_loads++;
  return WideStrCmp(request->colorPath, u"bad.png") == 0 ? -1 : 0;
}
void NoRelease(BaseTexture*) {}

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
  EXPECT_EQ(GetModelTextureLoader()->release == NoRelease, false);
}

}  // namespace
