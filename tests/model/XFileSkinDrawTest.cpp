// The project's skinned X file, opened and drawn headless in each of its
// three forms: a strip on a chain of ten bones whose faces fall in lists of
// all three skinned types. In the bind pose it covers the pixels of its
// rigid form; with bones turned, every face covers the pixels where the CPU
// blend of the base's own frames, offsets and weights puts it, and leaves
// bare the pixels it moved off.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "SkinDrawSupport.h"
#include "XFileTestSupport.h"

namespace {

using namespace skintest;

using modeltest::kWidth;
using modeltest::kHeight;
constexpr int kFaceCount = 10;
// The strip (1 x 10 units along y) lies across the screen, ten times its size.
constexpr double kScale = 10, kTurn = -std::numbers::pi / 2;
const Vec3f kPosition = {-50, 0, 0};

M4 ToM4(const Matrix4x3& m) {
  M4 r;
  for (int i = 0; i < 4; i++)
    for (int c = 0; c < 3; c++) r.m[i][c] = m.m[i][c];
  return r;
}
M4 PlacementMatrix() {
  return Mul(Mul(Scaling(kScale), RotationZ(kTurn)), Translation(kPosition.x, kPosition.y, kPosition.z));
}

const MeshVertex* MeshVertexOf(const BaseTriangleList& list, int vertex) {
  const BaseMesh& mesh = *list.mesh;
  return reinterpret_cast<const MeshVertex*>(mesh.vertices +
                                             static_cast<size_t>(list.vertexToMeshVertex[vertex]) * mesh.vertexStride);
}
const float* FramePositionOf(const BaseTriangleList& list, int vertex) {
  return FramePositionAt(*list.mesh->frame, MeshVertexOf(list, vertex)->positionIndex);
}
struct Influence {
  const BaseSkinBone* bone;
  float weight;
};
std::vector<Influence> InfluencesOf(const BaseFrame& frame, const float* position) {
  std::vector<Influence> out;
  const uint8_t* pairs = reinterpret_cast<const uint8_t*>(position + 3);
  for (int k = 0; k < frame.maxBoneWeights; k++) {
    int32_t bone;
    float weight;
    std::memcpy(&bone, pairs + 8 * k, 4);
    std::memcpy(&weight, pairs + 8 * k + 4, 4);
    if (bone < 0) break;
    out.push_back({bone < frame.skinBoneCount ? &frame.skinBones[bone] : nullptr, weight});
  }
  return out;
}

// The frames' local matrices of one instance: the base's, some posed.
struct Pose {
  const ModelBase* base;
  std::vector<M4> local;

  explicit Pose(const ModelBase* b) : base(b) {
    for (int f = 0; f < b->frameCount; f++) local.push_back(ToM4(b->frames[f].localMatrix));
  }
  // Model-space world matrix of a frame.
  M4 World(int frame) const {
    const BaseFrame* parent = base->frames[frame].parent;
    return parent ? Mul(local[frame], World(parent->index)) : local[frame];
  }
  // Where the skin puts a list vertex in the world: the weighted sum of its
  // bones' offset x world, then the placement.
  void Skinned(const BaseTriangleList& list, int vertex, double out[3]) const {
    const float* p = FramePositionOf(list, vertex);
    const double position[3] = {p[0], p[1], p[2]};
    double sum[3] = {0, 0, 0};
    for (const Influence& i : InfluencesOf(*list.mesh->frame, p)) {
      if (i.bone == nullptr) continue;  // reported by the weight test
      double at[3];
      Apply(Mul(ToM4(i.bone->offset), World(i.bone->frame)), position, at);
      for (int c = 0; c < 3; c++) sum[c] += i.weight * at[c];
    }
    Apply(PlacementMatrix(), sum, out);
  }
  // Where the vertex would be without its skin: in its mesh frame.
  void Rigid(const BaseTriangleList& list, int vertex, double out[3]) const {
    const float* p = FramePositionOf(list, vertex);
    const double position[3] = {p[0], p[1], p[2]};
    Apply(Mul(World(list.mesh->frame->index), PlacementMatrix()), position, out);
  }
};

// One triangle of a list: the face it came from (the strip's row), the list type, its pixels.
struct Triangle {
  int face, listType;
  Pixel corners[3];
};
int FaceOf(const BaseTriangleList& list, const uint16_t* corners) {
  float bottom = 1e9f;
  for (int k = 0; k < 3; k++) bottom = std::min(bottom, FramePositionOf(list, corners[k])[1]);
  return static_cast<int>(std::lround(bottom));
}
enum class Placing { kSkinned, kRigid };
std::vector<Triangle> ProjectTriangles(const Pose& pose, Placing placing) {
  std::vector<Triangle> out;
  for (int l = 0; l < pose.base->triangleListCount; l++) {
    const BaseTriangleList& list = pose.base->triangleLists[l];
    for (int t = 0; t + 2 < list.indexCount; t += 3) {
      Triangle triangle{FaceOf(list, list.indices + t), list.vertexType, {}};
      for (int k = 0; k < 3; k++) {
        double world[3];
        if (placing == Placing::kSkinned) pose.Skinned(list, list.indices[t + k], world);
        else pose.Rigid(list, list.indices[t + k], world);
        triangle.corners[k] = ProjectToPixels(world);
      }
      out.push_back(triangle);
    }
  }
  return out;
}

// Inside the triangle and farther than margin pixels from its edges (a
// negative margin: within that distance outside it, or inside).
bool Inside(const Triangle& t, double x, double y, double margin) {
  const double area = (t.corners[1][0] - t.corners[0][0]) * (t.corners[2][1] - t.corners[0][1]) -
                      (t.corners[1][1] - t.corners[0][1]) * (t.corners[2][0] - t.corners[0][0]);
  const double side = area > 0 ? -1 : 1;
  for (int e = 0; e < 3; e++)
    if (side * EdgeDistance(t.corners[e], t.corners[(e + 1) % 3], x, y) <= margin) return false;
  return true;
}

// Per face: pixels well inside its triangles (must be covered) and pixels
// well inside where its triangles were before (must be bare unless a drawn
// triangle is near); the wrong ones of each; and bare-expected pixels
// anywhere that are covered.
struct FaceCoverage {
  int inside = 0, bareInside = 0, vacated = 0, coveredVacated = 0;
};
struct Coverage {
  FaceCoverage faces[kFaceCount];
  int strayCovered = 0;
};
Coverage CheckCoverage(const Image& image, const std::vector<Triangle>& drawn, const std::vector<Triangle>& before) {
  Coverage result;
  for (int y = 0; y < image.height; y++)
    for (int x = 0; x < image.width; x++) {
      const double px = x + 0.5, py = y + 0.5;
      const bool covered = Covered(image.At(x, y));
      bool near = false;
      for (const Triangle& t : drawn) {
        near = near || Inside(t, px, py, -1.0);
        if (t.face >= 0 && t.face < kFaceCount && Inside(t, px, py, 1.0)) {
          result.faces[t.face].inside++;
          result.faces[t.face].bareInside += !covered;
        }
      }
      if (near) continue;
      result.strayCovered += covered;
      for (const Triangle& t : before)
        if (t.face >= 0 && t.face < kFaceCount && Inside(t, px, py, 1.0)) {
          result.faces[t.face].vacated++;
          result.faces[t.face].coveredVacated += covered;
        }
    }
  return result;
}

// The list type each face's triangles are drawn with.
int ExpectedListType(int face) { return face < 3 ? MV1_VERTEX_SKIN4 : face < 7 ? MV1_VERTEX_SKIN8 : MV1_VERTEX_SKINFREE; }

// A pose: some bones moved or turned about their own origin, ahead of their bind-pose local matrix.
struct BoneTurn {
  const char* bone;
  M4 turn;
};
struct PoseCase {
  const char* name;
  std::vector<BoneTurn> turns;
};
const PoseCase kPoses[] = {
    {"bent in its plane",
     {{"Bone0", Translation(0.8, 0.2, 0)},
      {"Bone3", RotationZ(0.5)},
      {"Bone6", RotationZ(0.9)},
      {"Bone8", RotationZ(-0.8)}}},
    {"twisted out of its plane",
     {{"Bone0", Translation(-0.7, -0.3, 0)},
      {"Bone2", RotationY(1.1)},
      {"Bone4", Mul(RotationZ(-1.2), Translation(0, 0, -1.0))},
      {"Bone7", RotationZ(1.4)},
      {"Bone9", Mul(RotationY(-0.8), RotationZ(0.8))}}},
};

class XFileSkinDrawTest : public SkinScreenTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    StartScreen(Vec3f{0, 0, -60}, Vec3f{0, 0, 0});
    ASSERT_FALSE(HasFatalFailure());
    model_ = MV1OpenModel(XDataPath(GetParam()).c_str());
    ASSERT_NE(model_, -1) << GetParam();
    ASSERT_EQ(MV1PlaceModel(model_, kPosition, Vec3f{0, 0, static_cast<float>(kTurn)},
                            Vec3f{static_cast<float>(kScale), static_cast<float>(kScale), static_cast<float>(kScale)}),
              0);
    base_ = GetModelInstance(model_)->base;
  }
  void TearDown() override {
    if (model_ != -1) {
      EXPECT_EQ(MV1ReleaseModel(model_), 0);
    }
    SkinScreenTest::TearDown();
  }

  Image Draw() {
    SetClearColor(0, 0, 0, 0);
    ClearDrawTarget();
    EXPECT_EQ(MV1RenderModel(model_), 0);
    return ReadScreen();
  }
  std::string ShotName(const char* what) const {
    std::string file = GetParam();
    std::replace(file.begin(), file.end(), '.', '_');
    return "xskin_" + file + "_" + what + ".png";
  }
  // The strip's corners all lie well inside the frame, or the checks would miss faces.
  static void ExpectInFrame(const std::vector<Triangle>& triangles) {
    for (const Triangle& t : triangles)
      for (const Pixel& p : t.corners) {
        EXPECT_TRUE(p[0] > 4 && p[0] < kWidth - 4 && p[1] > 4 && p[1] < kHeight - 4)
            << "face " << t.face << " corner at " << p[0] << ", " << p[1];
      }
  }

  int model_ = -1;
  const ModelBase* base_ = nullptr;
};

// The lists split the strip by row as its weights demand, and every vertex
// carries the equal weights of its row on bones 0 to min(row, 9).
TEST_P(XFileSkinDrawTest, FacesFallInListsOfAllThreeSkinnedTypes) {
  int trianglesOfFace[kFaceCount] = {};
  for (int l = 0; l < base_->triangleListCount; l++) {
    const BaseTriangleList& list = base_->triangleLists[l];
    for (int t = 0; t + 2 < list.indexCount; t += 3) {
      const int face = FaceOf(list, list.indices + t);
      ASSERT_TRUE(face >= 0 && face < kFaceCount) << face;
      trianglesOfFace[face]++;
      EXPECT_EQ(list.vertexType, ExpectedListType(face)) << "face " << face;
    }
    for (int v = 0; v < list.vertexCount; v++) {
      const float* p = FramePositionOf(list, v);
      const int row = static_cast<int>(std::lround(p[1]));
      const std::vector<Influence> influences = InfluencesOf(*list.mesh->frame, p);
      ASSERT_EQ(influences.size(), static_cast<size_t>(std::min(row, 9) + 1)) << "row " << row;
      std::set<std::string> bones;
      for (const Influence& i : influences) {
        ASSERT_NE(i.bone, nullptr);
        EXPECT_NEAR(i.weight, 1.0 / influences.size(), 1e-5) << "row " << row;
        bones.insert(base_->frames[i.bone->frame].name);
      }
      for (int b = 0; b <= std::min(row, 9); b++) EXPECT_EQ(bones.count("Bone" + std::to_string(b)), 1u) << "row " << row;
    }
  }
  for (int f = 0; f < kFaceCount; f++) EXPECT_EQ(trianglesOfFace[f], 2) << "face " << f;
}

// Bind pose: the skin puts every vertex where its mesh frame does, and the
// drawing covers exactly those triangles.
TEST_P(XFileSkinDrawTest, BindPoseCoversTheRigidStrip) {
  const Pose pose(base_);
  for (int l = 0; l < base_->triangleListCount; l++) {
    const BaseTriangleList& list = base_->triangleLists[l];
    for (int v = 0; v < list.vertexCount; v++) {
      double skinned[3], rigid[3];
      pose.Skinned(list, v, skinned);
      pose.Rigid(list, v, rigid);
      for (int c = 0; c < 3; c++) EXPECT_NEAR(skinned[c], rigid[c], 1e-3) << "list " << l << ", vertex " << v;
    }
  }
  const std::vector<Triangle> rigid = ProjectTriangles(pose, Placing::kRigid);
  ExpectInFrame(rigid);
  const Image image = Draw();
  Save(image, ShotName("bind"));
  const Coverage coverage = CheckCoverage(image, rigid, {});
  for (int f = 0; f < kFaceCount; f++) {
    EXPECT_GT(coverage.faces[f].inside, 300) << "face " << f;
    EXPECT_EQ(coverage.faces[f].bareInside, 0) << "face " << f << " of list type " << ExpectedListType(f);
  }
  EXPECT_EQ(coverage.strayCovered, 0);
}

// Posed bones: each face is drawn where the CPU blend puts it, and the
// place it left in the bind pose is bare.
TEST_P(XFileSkinDrawTest, PosedBonesPutEveryFaceWhereTheCpuBlendDoes) {
  const std::vector<Triangle> bind = ProjectTriangles(Pose(base_), Placing::kSkinned);
  for (size_t c = 0; c < std::size(kPoses); c++) {
    const PoseCase& poseCase = kPoses[c];
    SCOPED_TRACE(poseCase.name);
    Pose pose(base_);
    for (const BoneTurn& turn : poseCase.turns) {
      const BaseFrame* bone = FrameNamed(base_, turn.bone);
      ASSERT_NE(bone, nullptr) << turn.bone;
      pose.local[bone->index] = Mul(turn.turn, pose.local[bone->index]);
      Matrix4x3 local;
      for (int r = 0; r < 4; r++)
        for (int k = 0; k < 3; k++) local.m[r][k] = static_cast<float>(pose.local[bone->index].m[r][k]);
      ASSERT_EQ(SetModelFrameLocalMatrix(model_, bone->index, &local), 0);
    }
    const std::vector<Triangle> posed = ProjectTriangles(pose, Placing::kSkinned);
    ExpectInFrame(posed);
    const Image image = Draw();
    Save(image, ShotName(c == 0 ? "bent" : "twisted"));
    const Coverage coverage = CheckCoverage(image, posed, bind);
    for (int f = 0; f < kFaceCount; f++) {
      SCOPED_TRACE("face " + std::to_string(f) + " of list type " + std::to_string(ExpectedListType(f)));
      EXPECT_GT(coverage.faces[f].inside, 100);
      EXPECT_EQ(coverage.faces[f].bareInside, 0);
      EXPECT_GT(coverage.faces[f].vacated, 40) << "the pose moves the face off its bind-pose pixels";
      EXPECT_EQ(coverage.faces[f].coveredVacated, 0);
    }
    EXPECT_EQ(coverage.strayCovered, 0);
    for (const BoneTurn& turn : poseCase.turns)
      ASSERT_EQ(SetModelFrameLocalMatrix(model_, FrameNamed(base_, turn.bone)->index, nullptr), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, XFileSkinDrawTest, ::testing::Values("skinned.x", "skinned.bin32.x", "skinned.bin64.x"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.size() - 2);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
