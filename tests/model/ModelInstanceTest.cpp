// Model instances over a shared base: defaults, per-instance state,
// reference counting, and the alpha-test scene as the application loads it.
#include <cmath>

#include "ModelTestSupport.h"

namespace {

// Fixture for tests that load a scene into a base and create instances from it. LoadAsset reads a
// file from the asset folder and hands its bytes to the loader with the directory the caller
// chose, and AssetFolder supplies that folder as UTF-16. Bases and instances are reached by
// handle, and releasing the last instance of a base removes the base too.
class ModelInstanceTest : public ModelTest {
 protected:
  int LoadAsset(const char* name, const char16_t* directory) {
    std::vector<unsigned char> bytes = ReadFileBytes(AssetPath(name));
    // A missing or empty file looks like a failed load, so the callers' check for a handle of at
    // least 0 covers both.
    if (bytes.empty()) return -1;
    return LoadImage(std::string(bytes.begin(), bytes.end()), directory);
  }
  std::u16string AssetFolder() {
    std::string path = AssetPath("");
    return std::u16string(path.begin(), path.end());  // ASCII path
  }
};

TEST_F(ModelInstanceTest, AlphaTestSceneHasWhatTheFileSays) {
  std::u16string folder = AssetFolder();
  int base = LoadAsset("AlphaTest.mqo", folder.c_str());
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->frameCount, 2);
  EXPECT_STREQ(b->frames[0].name, "Panel");
  EXPECT_STREQ(b->frames[1].name, "Base");
  ASSERT_EQ(b->materialCount, 3);
  EXPECT_STREQ(b->materials[0].name, "Panel");
  EXPECT_STREQ(b->materials[1].name, "Base");
  EXPECT_STREQ(b->materials[2].name, "NoMaterial");
  const float baseDiffuse[4] = {0.24f, 0.4f, 0.64f, 1.0f};
  for (int c = 0; c < 4; c++) {
    EXPECT_FLOAT_EQ(b->materials[0].diffuse[c], 1.0f);
    EXPECT_NEAR(b->materials[1].diffuse[c], baseDiffuse[c], 1e-6);
  }
  EXPECT_EQ(b->materials[0].diffuseLayerCount, 1);
  EXPECT_EQ(b->materials[1].diffuseLayerCount, 0);
  ASSERT_EQ(b->textureCount, 1);
  const BaseTexture& t = b->textures[0];
  EXPECT_STREQ(t.colorPath, "AlphaTest.png");
  EXPECT_EQ(t.placeholder, 0);
  ASSERT_NE(t.colorFileImage, nullptr);
  // The texture keeps the file's own bytes, not decoded pixels: they begin with the PNG signature,
  // and the size below equals that of the file on disk.
  EXPECT_EQ(std::memcmp(t.colorFileImage, "\x89PNG", 4), 0);
  EXPECT_EQ(t.colorFileSize, static_cast<int>(ReadFileBytes(AssetPath("AlphaTest.png")).size()));
  // Panel: one double-sided quad; Base: a box of six quads.
  ASSERT_EQ(b->meshCount, 2);
  // The quad is two triangles, doubled for its back, which makes 4. The box has 6 * 2 = 12.
  EXPECT_EQ(b->meshes[0].faceCount, 4);
  EXPECT_EQ(b->meshes[1].faceCount, 12);
  EXPECT_EQ(b->meshes[0].uvSetCount, 1);
  EXPECT_EQ(b->triangleListCount, 2);
  // Three indices per triangle: 4 * 3 = 12 for the panel, 12 * 3 = 36 for the box.
  EXPECT_EQ(b->triangleLists[0].indexCount, 12);
  EXPECT_EQ(b->triangleLists[1].indexCount, 36);
  // Six faces with four corners each. The two triangles of a face share vertices, but neighbouring
  // faces differ in normal and cannot.
  EXPECT_EQ(b->triangleLists[1].vertexCount, 24);  // hard box edges
  EXPECT_EQ(b->triangleCount, 16);
  // The panel stands in front of the camera's target; the box is below it.
  EXPECT_FLOAT_EQ(b->frames[0].boundsMin[1], 60.0f);
  EXPECT_FLOAT_EQ(b->frames[0].boundsMax[1], 180.0f);
  EXPECT_FLOAT_EQ(b->frames[1].boundsMax[1], 50.0f);
  MV1DeleteModelBase(base);
}

TEST_F(ModelInstanceTest, InstancesShareTheBaseAndKeepTheirOwnMaterialState) {
  std::u16string folder = AssetFolder();
  int base = LoadAsset("AlphaTest.mqo", folder.c_str());
  ASSERT_GE(base, 0);
  int first = MV1CreateModelFromBase(base);
  int second = MV1CreateModelFromBase(base);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ModelInstance* a = GetModelInstance(first);
  ModelInstance* c = GetModelInstance(second);
  EXPECT_EQ(a->base, c->base);
  // The count decides how long the base lives, as the deletions at the end of this test show.
  EXPECT_EQ(Base(base)->instanceCount, 2);
  EXPECT_EQ(a->frames[0].base, c->frames[0].base);
  EXPECT_EQ(a->visible, 1);
  EXPECT_EQ(a->depthFunc, 4);
  EXPECT_EQ(a->maxAnisotropy, 16);
  EXPECT_FLOAT_EQ(a->scale[1], 1.0f);
  EXPECT_EQ(a->changeBits[0], 0);  // cleared once the matrices were computed
  EXPECT_EQ(a->meshChangeBits[0], 0xFF);
  EXPECT_EQ(MV1GetFrameCount(first), 2);
  EXPECT_EQ(MV1GetMaterialCount(first), 3);
  EXPECT_EQ(MV1GetMeshCount(first), 2);

  // Changed on the first instance only; neither the second instance nor the shared base may see
  // it.
  ASSERT_EQ(MV1SetMaterialAlphaTest(first, 0, 1, 7, 128), 0);
  EXPECT_EQ(a->materials[0].alphaTestEnable, 1);
  EXPECT_EQ(a->materials[0].alphaTestRef, 128);
  EXPECT_EQ(c->materials[0].alphaTestEnable, 0);
  EXPECT_EQ(a->base->materials[0].alphaTestEnable, 0);
  // The scene has three materials, so index 3 is the first one out of range.
  EXPECT_EQ(MV1SetMaterialAlphaTest(first, 3, 1, 7, 128), -1);

  int64_t live = TrackedTotalSize();
  EXPECT_EQ(MV1DeleteModel(first), 0);
  EXPECT_NE(GetModelBase(base), nullptr);  // the second instance keeps it
  // The first instance's own memory is returned although the base stays.
  EXPECT_LT(TrackedTotalSize(), live);
  EXPECT_EQ(Base(base)->instanceCount, 1);
  EXPECT_EQ(MV1DeleteModel(second), 0);
  // No direct delete of the base was made: it went with its last instance.
  EXPECT_EQ(GetModelBase(base), nullptr);
  // A handle already deleted is reported as an error.
  EXPECT_EQ(MV1DeleteModel(second), -1);
}

TEST_F(ModelInstanceTest, BaseWithInstancesOutlivesADirectDeleteAndLeaksNothing) {
  // Taken before the load, so the final comparison covers the base and the instance together.
  int64_t before = TrackedTotalSize();
  int base = LoadAsset("AlphaTest.mqo", u"");
  ASSERT_GE(base, 0);
  int model = MV1CreateModelFromBase(base);
  ASSERT_GE(model, 0);
  MV1DeleteModelBase(base);  // refused while an instance holds it
  ASSERT_NE(GetModelBase(base), nullptr);
  EXPECT_EQ(GetModelInstance(model)->base, GetModelBase(base));
  MV1DeleteModel(model);
  EXPECT_EQ(GetModelBase(base), nullptr);
  EXPECT_EQ(TrackedTotalSize(), before);
  // The base is gone, so its old handle no longer yields an instance.
  EXPECT_EQ(MV1CreateModelFromBase(base), -1);
}

TEST_F(ModelInstanceTest, FrameWorldMatricesFollowTheHierarchy) {
  int base = Load(
      "Object \"p\" {\r\n\tdepth 0\r\n\ttranslation 0 10 0\r\n\trotation 0 0 90\r\n\tvertex 3 {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n\t}\r\n"
      "\tface 1 {\r\n3 V(0 1 2)\r\n\t}\r\n}\r\n"
      "Object \"c\" {\r\n\tdepth 1\r\n\ttranslation 5 10 0\r\n\tvertex 3 {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n\t}\r\n"
      "\tface 1 {\r\n3 V(0 1 2)\r\n\t}\r\n}\r\nEof\r\n");
  ASSERT_GE(base, 0);
  int model = MV1CreateModelFromBase(base);
  ASSERT_GE(model, 0);
  ModelInstance* m = GetModelInstance(model);
  const ModelFrame& child = m->frames[1];
  // The parent is the frame inside this instance, not the one in the base, so every instance has a
  // hierarchy of its own.
  EXPECT_EQ(child.parent, &m->frames[0]);
  // Child local translation (5, 10) turned 90 degrees by the parent, then moved by (0, 10).
  EXPECT_NEAR(child.worldMatrix[3][0], -10.0f, 1e-4);
  EXPECT_NEAR(child.worldMatrix[3][1], 15.0f, 1e-4);
  EXPECT_NEAR(child.worldMatrix[3][3], 1.0f, 1e-6);
  const BaseFrame& baseChild = Base(base)->frames[1];
  // The base stores the same placement as its initial pose, here in a matrix of four rows and
  // three columns.
  EXPECT_NEAR(baseChild.initialWorld.m[3][0], -10.0f, 1e-4);
  Matrix4x3 product;
  // A matrix times its inverse is the identity: ones where row equals column, and zeros elsewhere,
  // including the translation row.
  MultiplyMatrix4x3(&product, baseChild.initialWorld, baseChild.initialWorldInverse);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, 1e-5);
  // Parent rotated 90 degrees about z: its local matrix decomposes to that angle.
  EXPECT_NEAR(Base(base)->frames[0].rotate[2], static_cast<float>(M_PI / 2), 1e-5);
  // This was the only instance, so the base is released with it and needs no delete here.
  MV1DeleteModel(model);
}

}  // namespace
