// Skinned read-models: faces classified by the bones on their positions,
// bone palettes, the four vertex layouts and the weighted frame positions.
#include "ModelTestSupport.h"

namespace {

class ConvertSkinTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    idleBytes = TrackedTotalSize();
    ClearReadModel(&model);
    model.charCode = VN_CHARCODE_SHIFT_JIS;
    mesh = AddSkinFixture(&model);
    root = model.firstFrame;
  }
  void TearDown() override {
    FreeReadModel(&model);
    ModelTest::TearDown();
  }
  // Bone n influences the listed positions with the listed weights.
  void Influence(const char* bone, std::vector<int> positions, std::vector<float> weights) {
    AddInfluence(&model, mesh, bone, positions, weights);
  }
  int Convert() {
    ModelLoadParams params;
    InitModelLoadParams(&params);
    return ConvertReadModel(&params, &model, u"", 0);
  }
  int64_t idleBytes = 0;
  ReadModel model;
  ReadFrame* root;
  ReadMesh* mesh;
};

TEST_F(ConvertSkinTest, FacesGoIntoTheListTypeTheirBonesNeed) {
  // Triangle 0: two bones; 1: six on one position; 2: nine; 3: none.
  Influence("bone1", {0, 1, 3, 6}, {1, 1, 1, 1});
  Influence("bone2", {0, 2, 3, 6}, {3, 1, 1, 1});
  for (int b = 3; b <= 6; b++) Influence(("bone" + std::to_string(b)).c_str(), {3, 6}, {1, 1});
  for (int b = 7; b <= 9; b++) Influence(("bone" + std::to_string(b)).c_str(), {6}, {1});
  int handle = Convert();
  ASSERT_GE(handle, 0);
  ModelBase* b = Base(handle);
  ASSERT_EQ(b->triangleListCount, 4);
  const BaseTriangleList* lists = b->triangleLists;
  EXPECT_EQ(lists[0].vertexType, MV1_VERTEX_SKIN4);
  EXPECT_EQ(lists[0].vertexSize, 48);
  EXPECT_EQ(lists[0].boneCount, 2);
  EXPECT_EQ(lists[1].vertexType, MV1_VERTEX_SKIN8);
  EXPECT_EQ(lists[1].vertexSize, 64);
  EXPECT_EQ(lists[1].boneCount, 6);
  EXPECT_EQ(lists[2].vertexType, MV1_VERTEX_SKINFREE);
  EXPECT_EQ(lists[2].maxBones, 9);
  EXPECT_EQ(lists[2].vertexSize, (8 * 9 + 47) & ~15);
  EXPECT_EQ(lists[3].vertexType, MV1_VERTEX_RIGID);
  for (int l = 0; l < 4; l++) EXPECT_EQ(lists[l].vertexCount, 3);

  const BaseFrame& frame = b->frames[0];
  EXPECT_EQ(frame.maxBoneWeights, 9);
  EXPECT_EQ(frame.positionStride, 12 + 8 * 9);
  EXPECT_EQ(frame.skinBoneCount, 9);
  EXPECT_EQ(frame.usesBoneLists, 1);
  EXPECT_EQ(frame.skinBones[0].frame, 1);  // "bone1" is frame 1
  EXPECT_EQ(frame.skinBones[8].frame, 9);
  // Position 0: bone1 and bone2 with weights 1 and 3, rescaled; then the end mark.
  const uint8_t* p0 = frame.positions;
  const int32_t* pairs = reinterpret_cast<const int32_t*>(p0 + 12);
  float w0, w1;
  std::memcpy(&w0, &pairs[1], 4);
  std::memcpy(&w1, &pairs[3], 4);
  EXPECT_EQ(pairs[0], 0);
  EXPECT_EQ(pairs[2], 1);
  EXPECT_FLOAT_EQ(w0, 0.25f);
  EXPECT_FLOAT_EQ(w1, 0.75f);
  EXPECT_EQ(pairs[4], -1);
  float rest;
  std::memcpy(&rest, &pairs[5], 4);
  EXPECT_EQ(rest, 0.0f);

  // The Skin4 vertex of position 0 carries both weights and their palette slots.
  int first = -1;
  for (int v = 0; v < 3; v++)
    if (reinterpret_cast<const MeshVertex*>(lists[0].mesh->vertices + lists[0].vertexToMeshVertex[v] *
                                            lists[0].mesh->vertexStride)
            ->positionIndex == 0)
      first = v;
  ASSERT_GE(first, 0);
  const VertexSkin4* v = reinterpret_cast<const VertexSkin4*>(lists[0].vertices) + first;
  EXPECT_FLOAT_EQ(v->weights[0], 0.25f);
  EXPECT_FLOAT_EQ(v->weights[1], 0.75f);
  EXPECT_EQ(v->weights[2], 0.0f);
  EXPECT_EQ(lists[0].bones[v->slots[0]], 0);
  EXPECT_EQ(lists[0].bones[v->slots[1]], 1);
  EXPECT_FLOAT_EQ(v->position[3], 1.0f);
  MV1DeleteModelBase(handle);
}

TEST_F(ConvertSkinTest, FacesSharingBonesShareAPalette) {
  // Every triangle on bone1 alone, and triangle 3 on bone2 as well: one list.
  Influence("bone1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, std::vector<float>(12, 1));
  Influence("bone2", {9}, {1});
  int handle = Convert();
  ASSERT_GE(handle, 0);
  ModelBase* b = Base(handle);
  ASSERT_EQ(b->triangleListCount, 1);
  EXPECT_EQ(b->triangleLists[0].boneCount, 2);
  EXPECT_EQ(b->triangleLists[0].indexCount, 12);
  EXPECT_EQ(b->frames[0].maxBoneWeights, 2);
  MV1DeleteModelBase(handle);
}

TEST_F(ConvertSkinTest, BoneNamingNoFrameFailsWithTheFrameName) {
  Influence("missing", {0}, {1});
  size_t mark = LogMark();
  EXPECT_EQ(Convert(), -1);
  FreeReadModel(&model);
  EXPECT_EQ(TrackedTotalSize(), idleBytes);  // nothing beyond the read-model's own arena
  std::vector<std::string> lines = LogSince(mark);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "Read Model Convert Error : フレーム root のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました");
}

}  // namespace
