// Skinned models drawn with read-back pixels. Three quads, one per skinned
// list type (four bones, eight bones, free), each corner on several bones:
// in the bind pose they cover exactly the pixels of their rigid twin; with
// bones posed, every pixel not on an edge is covered exactly where the CPU
// blend of the skin puts the quads.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SkinDrawSupport.h"
#include "graphics/VnCamera.h"
#include "graphics/VnLighting.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "model/d3d11/VnModelD3D11.h"

namespace {

using namespace skintest;

constexpr int kBoneCount = 10;
constexpr float kRootLift = 5;  // the mesh frame sits above the model origin

struct Influence {
  int bone;
  float weight;  // before the rescale to a sum of 1
};
// One quad of the mesh: corners counter-clockwise, each with its influences.
struct QuadCase {
  const char* listType;
  int vertexType;
  double corners[4][3];
  std::vector<Influence> influences[4];
};

// Corner 3 of the first and last quad has no influence: it follows the mesh frame.
const QuadCase kQuads[] = {
    {"four bones",
     MV1_VERTEX_SKIN4,
     {{-95, 80, 0}, {-55, 80, 0}, {-55, 120, 0}, {-95, 120, 0}},
     {{{0, 1}, {1, 3}}, {{1, 2}, {2, 2}}, {{0, 1}, {2, 1}, {3, 2}}, {}}},
    {"eight bones",
     MV1_VERTEX_SKIN8,
     {{-20, 80, 0}, {20, 80, 0}, {20, 120, 0}, {-20, 120, 0}},
     {{{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 3}, {5, 1}}, {{3, 1}}, {{1, 1}, {5, 1}}, {{2, 1}, {4, 1}, {0, 2}}}},
    {"free (CPU)",
     MV1_VERTEX_SKINFREE,
     {{55, 80, 0}, {95, 80, 0}, {95, 120, 0}, {55, 120, 0}},
     {{{0, 1}, {1, 2}, {2, 1}, {3, 3}, {4, 1}, {5, 2}, {6, 1}, {7, 1}, {8, 2}, {9, 1}},
      {{9, 1}, {1, 1}},
      {{6, 1}, {7, 3}},
      {}}},
};

// Bind-pose local translation of bone b (a child of the root frame).
M4 BoneBind(int b) { return Translation(-90 + 20 * b, 100 + (b % 3) * 7, 0); }

class ModelSkinDrawTest : public SkinScreenTest {
 protected:
  void SetUp() override { StartScreen(Vec3f{0, 100, -220}, Vec3f{0, 100, 0}); }

  // The three quads in the root frame, skinned or as the rigid twin, the
  // material with a normal map or as a toon with an outline when asked; a
  // model handle or -1.
  int MakeModel(bool skinned, bool normalMap = false, bool toon = false) {
    ReadModel model;
    ClearReadModel(&model);
    model.charCode = VN_CHARCODE_SHIFT_JIS;
    ReadFrame* root = AddReadFrame(&model, "root", nullptr);
    root->localMatrix[3][1] = kRootLift;
    for (int b = 0; b < kBoneCount; b++) {
      ReadFrame* bone = AddReadFrame(&model, ("bone" + std::to_string(b)).c_str(), root);
      bone->localMatrix[3][0] = static_cast<float>(BoneBind(b).m[3][0]);
      bone->localMatrix[3][1] = static_cast<float>(BoneBind(b).m[3][1]);
    }
    ReadMesh* mesh = AddReadMesh(&model, root);
    ReadMaterial* material = AddReadMaterial(&model, "skin");
    material->doubleSided = 1;
    if (toon) {
      material->type = 1;
      material->outlineWidth = 3;
      material->outlineColor[0] = material->outlineColor[3] = 1;
    }
    for (int c = 0; c < 3; c++) material->emissive[c] = 0.1f;  // lit by the normals, below white
    if (normalMap) {
      const std::string png = MakePng(2, 2, std::vector<unsigned char>(16, 128));
      FILE* file = std::fopen("normal.png", "wb");
      if (file == nullptr) return -1;
      std::fwrite(png.data(), 1, png.size(), file);
      std::fclose(file);
      material->normalTextures.textures[material->normalTextures.count++] =
          AddReadTexture(&model, "normal", "normal.png", nullptr, 1, 0.1f, 0, 0);
    }
    mesh->materials[0] = material;
    mesh->materialCount = 1;
    const int quadCount = static_cast<int>(std::size(kQuads));
    mesh->positionCount = 4 * quadCount;
    mesh->positions = static_cast<float*>(ReadModelAlloc(&model, sizeof(float) * 3 * mesh->positionCount));
    SetReadFaceCapacity(&model, mesh, quadCount, 4);
    mesh->faceCount = quadCount;
    // A normal map needs texture coordinates: the tangent frame follows them.
    if (normalMap) {
      mesh->uvCount[0] = 4 * quadCount;
      mesh->uvs[0] = static_cast<float*>(ReadModelAlloc(&model, sizeof(float) * 4 * mesh->uvCount[0]));
      for (int i = 0; i < mesh->uvCount[0]; i++) {
        const float corner[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        float* uv = mesh->uvs[0] + 4 * i;
        uv[0] = corner[i % 4][0], uv[1] = corner[i % 4][1], uv[2] = uv[3] = 0;
      }
    }
    for (int q = 0; q < quadCount; q++) {
      mesh->faces[q].vertexCount = 4;
      for (int c = 0; c < 4; c++) {
        mesh->faces[q].indices[0][c] = 4 * q + c;
        if (normalMap) mesh->faces[q].indices[3][c] = 4 * q + c;
        // Positions are in the mesh frame, which the root's lift moves up.
        for (int k = 0; k < 3; k++)
          mesh->positions[3 * (4 * q + c) + k] = static_cast<float>(kQuads[q].corners[c][k] - (k == 1 ? kRootLift : 0));
      }
    }
    if (skinned)
      for (int b = 0; b < kBoneCount; b++) {
        std::vector<int> positions;
        std::vector<float> weights;
        for (int q = 0; q < quadCount; q++)
          for (int c = 0; c < 4; c++)
            for (const Influence& i : kQuads[q].influences[c])
              if (i.bone == b) positions.push_back(4 * q + c), weights.push_back(i.weight);
        if (positions.empty()) continue;
        AddInfluence(&model, mesh, ("bone" + std::to_string(b)).c_str(), positions, weights);
        // The offset takes mesh-frame positions into the bone's bind space.
        ReadSkinWeight* weight = mesh->skinWeights[mesh->skinWeightCount - 1];
        weight->offsetMatrix[3][0] = static_cast<float>(-BoneBind(b).m[3][0]);
        weight->offsetMatrix[3][1] = static_cast<float>(-BoneBind(b).m[3][1]);
      }
    ModelLoadParams params;
    InitModelLoadParams(&params);
    const int base = ConvertReadModel(&params, &model, u"", 0);
    FreeReadModel(&model);
    if (base < 0) return -1;
    if (MV1_D3D11_PrepareBase(GetModelBase(base)) != 0) return -1;
    const int handle = MV1CreateModelFromBase(base);
    if (handle < 0) return -1;
    Place(handle, kPlacement);
    return handle;
  }

  // Turned about y, then moved.
  struct Placement {
    float angle, x, y, z;
    M4 Matrix() const { return Mul(RotationY(angle), Translation(x, y, z)); }
  };
  static constexpr Placement kPlacement = {0.3f, 8, -6, 10};
  static void Place(int model, const Placement& p) {
    EXPECT_EQ(MV1PlaceModel(model, Vec3f{p.x, p.y, p.z}, Vec3f{0, p.angle, 0}, Vec3f{1, 1, 1}), 0);
  }
  static void Pose(int model, const std::vector<M4>& pose) {
    for (int b = 0; b < kBoneCount; b++) {
      Matrix4x3 local;
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) local.m[r][c] = static_cast<float>(pose[b].m[r][c]);
      ASSERT_EQ(SetModelFrameLocalMatrix(model, 1 + b, &local), 0);  // frame 0 is the root
    }
  }

  Image Draw(int model) {
    SetClearColor(0, 0, 0, 0);
    ClearDrawTarget();
    EXPECT_EQ(MV1RenderModel(model), 0);
    return ReadScreen();
  }

  // Where the CPU puts corner c of quad q with the bones' posed local matrices.
  static void SkinnedCorner(int q, int c, const std::vector<M4>& boneLocal, const M4& placement, double out[3]) {
    const M4 root = Translation(0, kRootLift, 0);
    const double* corner = kQuads[q].corners[c];
    const double p[3] = {corner[0], corner[1] - kRootLift, corner[2]};
    const std::vector<Influence>& influences = kQuads[q].influences[c];
    double sum = 0;
    for (const Influence& i : influences) sum += i.weight;
    double world[3] = {0, 0, 0};
    if (influences.empty()) Apply(Mul(root, placement), p, world);
    for (const Influence& i : influences) {
      const M4 offset = Translation(-BoneBind(i.bone).m[3][0], -BoneBind(i.bone).m[3][1], 0);
      const M4 skin = Mul(Mul(offset, Mul(boneLocal[i.bone], root)), placement);
      double at[3];
      Apply(skin, p, at);
      for (int k = 0; k < 3; k++) world[k] += at[k] * i.weight / sum;
    }
    std::memcpy(out, world, sizeof(world));
  }

  // The quads projected to pixels.
  static std::vector<std::vector<Pixel>> ProjectQuads(const std::vector<M4>& boneLocal,
                                                      const Placement& placement = kPlacement) {
    std::vector<std::vector<Pixel>> quads;
    for (size_t q = 0; q < std::size(kQuads); q++) {
      std::vector<Pixel> corners;
      for (int c = 0; c < 4; c++) {
        double w[3];
        SkinnedCorner(static_cast<int>(q), c, boneLocal, placement.Matrix(), w);
        corners.push_back(ProjectToPixels(w));
      }
      quads.push_back(corners);
    }
    return quads;
  }

  static std::vector<M4> BindPose() {
    std::vector<M4> pose;
    for (int b = 0; b < kBoneCount; b++) pose.push_back(BoneBind(b));
    return pose;
  }

  // The skinned draw covers the quads (well over a thousand pixels) in the twin's colours exactly.
  static void ExpectSamePixels(const Image& got, const Image& want) {
    int differing = 0, covered = 0;
    for (size_t i = 0; i < got.pixels.size(); i++) {
      const Rgba &a = got.pixels[i], &b = want.pixels[i];
      differing += a.r != b.r || a.g != b.g || a.b != b.b;
      covered += Covered(a);
    }
    EXPECT_GT(covered, 1200);
    EXPECT_EQ(differing, 0);
  }
};

// Bones 1, 4 and 7 turn about their own origin; bone 0 is lifted and bone 9 pushed back.
std::vector<M4> BentPose() {
  std::vector<M4> pose;
  for (int b = 0; b < kBoneCount; b++) pose.push_back(BoneBind(b));
  pose[1] = Mul(RotationZ(0.6), BoneBind(1));
  pose[4] = Mul(RotationZ(-0.5), BoneBind(4));
  pose[7] = Mul(RotationZ(0.8), BoneBind(7));
  pose[0] = Mul(Translation(0, 18, 0), BoneBind(0));
  pose[9] = Mul(Translation(6, -10, 30), BoneBind(9));
  return pose;
}

// Around a projected quad (cut along 0-2, as the conversion cut the square):
// the pixels farther than a pixel from its outline that the image gets
// wrong, covered outside or bare inside; how many were checked, how many inside.
struct CoverageCheck {
  int wrong = 0, checked = 0, inside = 0;
};
CoverageCheck CheckQuad(const Image& image, const std::vector<Pixel>& q, bool (*covered)(const Rgba&)) {
  CoverageCheck result;
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const auto& c : q)
    x0 = std::min(x0, c[0]), y0 = std::min(y0, c[1]), x1 = std::max(x1, c[0]), y1 = std::max(y1, c[1]);
  const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (int y = std::max(0, int(y0) - 3); y < std::min(image.height, int(y1) + 4); y++)
    for (int x = std::max(0, int(x0) - 3); x < std::min(image.width, int(x1) + 4); x++) {
      const double px = x + 0.5, py = y + 0.5;
      bool inside = false, nearEdge = false;
      for (const auto& t : triangles) {
        double d[3];
        for (int e = 0; e < 3; e++) d[e] = EdgeDistance(q[t[e]], q[t[(e + 1) % 3]], px, py);
        const bool allPositive = d[0] > 0 && d[1] > 0 && d[2] > 0, allNegative = d[0] < 0 && d[1] < 0 && d[2] < 0;
        if (allPositive || allNegative) inside = true;
      }
      // The quad's outline only: the shared diagonal is inside either way.
      for (int e = 0; e < 4; e++)
        if (std::fabs(EdgeDistance(q[e], q[(e + 1) % 4], px, py)) < 1.0) {
          // Only where the point is near the segment, not its far extension.
          const double ex = q[(e + 1) % 4][0] - q[e][0], ey = q[(e + 1) % 4][1] - q[e][1];
          const double t = ((px - q[e][0]) * ex + (py - q[e][1]) * ey) / (ex * ex + ey * ey);
          if (t > -0.1 && t < 1.1) nearEdge = true;
        }
      if (nearEdge) continue;
      result.checked++;
      result.inside += inside;
      if (covered(image.At(x, y)) != inside) result.wrong++;
    }
  return result;
}

TEST_F(ModelSkinDrawTest, TheConversionMakesOneListOfEachSkinnedType) {
  const int model = MakeModel(true);
  ASSERT_NE(model, -1);
  const ModelBase* base = GetModelInstance(model)->base;
  ASSERT_EQ(base->triangleListCount, 3);
  for (int l = 0; l < 3; l++) EXPECT_EQ(base->triangleLists[l].vertexType, kQuads[l].vertexType) << kQuads[l].listType;
  EXPECT_EQ(MV1ReleaseModel(model), 0);
}

TEST_F(ModelSkinDrawTest, BindPoseCoversTheRigidTwinsPixels) {
  const int rigid = MakeModel(false), skinned = MakeModel(true);
  ASSERT_NE(rigid, -1);
  ASSERT_NE(skinned, -1);
  const Image want = Draw(rigid);
  const Image got = Draw(skinned);
  Save(want, "model_skin_rigid_twin.png");
  Save(got, "model_skin_bind_pose.png");
  ExpectSamePixels(got, want);
  // And the rigid twin is where the projection of the quads says.
  const auto quads = ProjectQuads(BindPose());
  for (size_t q = 0; q < quads.size(); q++) {
    const CoverageCheck check = CheckQuad(want, quads[q], Covered);
    EXPECT_GT(check.inside, 250) << kQuads[q].listType;
    EXPECT_EQ(check.wrong, 0) << kQuads[q].listType;
  }
  MV1ReleaseModel(rigid);
  MV1ReleaseModel(skinned);
}

// Skinned vertex shaders end as the rigid ones do: on the vertex-lighting
// path, and for a toon material with its outline pass, the bind pose draws
// the rigid twin's pixels exactly, every list with a shader of its own kind.
TEST_F(ModelSkinDrawTest, BindPoseMatchesTheRigidTwinOnTheVertexPathAndWithAnOutline) {
  struct Case {
    const char* name;
    int perPixel;
    bool toon;
    int passes;  // the outline pass draws each list again
  } cases[] = {{"vertex lighting", 0, false, 1}, {"toon with outline", 1, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetPerPixelLighting(c.perPixel), 0);
    const int rigid = MakeModel(false, false, c.toon), skinned = MakeModel(true, false, c.toon);
    ASSERT_NE(rigid, -1);
    ASSERT_NE(skinned, -1);
    const size_t mark = LogMark();
    int64_t before = MV1_D3D11_DrawCallCount();
    const Image want = Draw(rigid);
    EXPECT_EQ(MV1_D3D11_DrawCallCount() - before, c.passes);  // the twin is one rigid list
    before = MV1_D3D11_DrawCallCount();
    const Image got = Draw(skinned);
    EXPECT_EQ(MV1_D3D11_DrawCallCount() - before, 3 * c.passes);
    EXPECT_TRUE(LogSince(mark).empty());
    Save(got, std::string("model_skin_bind_pose_") + (c.toon ? "toon" : "vertex_lit") + ".png");
    ExpectSamePixels(got, want);
    EXPECT_EQ(MV1ReleaseModel(rigid), 0);
    EXPECT_EQ(MV1ReleaseModel(skinned), 0);
  }
  EXPECT_EQ(SetPerPixelLighting(1), 0);
}

TEST_F(ModelSkinDrawTest, PosedBonesMoveEachListTypeWhereTheCpuBlendPutsIt) {
  for (const bool normalMap : {false, true}) {
    SCOPED_TRACE(normalMap ? "with a normal map" : "without a normal map");
    const int model = MakeModel(true, normalMap);
    ASSERT_NE(model, -1);
    ASSERT_EQ(GetModelInstance(model)->base->materials[0].normalLayerCount, normalMap ? 1 : 0);
    const std::vector<M4> pose = BentPose();
    Pose(model, pose);
    const Image posed = Draw(model);
    Save(posed, normalMap ? "model_skin_posed_normal_map.png" : "model_skin_posed.png");
    const auto quads = ProjectQuads(pose);
    const auto bind = ProjectQuads(BindPose());
    for (size_t q = 0; q < quads.size(); q++) {
      const CoverageCheck check = CheckQuad(posed, quads[q], Covered);
      EXPECT_GT(check.inside, 150) << kQuads[q].listType;
      EXPECT_EQ(check.wrong, 0) << kQuads[q].listType << " of " << check.checked << " pixels";
      // The pose really moved the quad: some corner is pixels away from its bind place.
      double moved = 0;
      for (int c = 0; c < 4; c++)
        moved = std::max(moved, std::hypot(quads[q][c][0] - bind[q][c][0], quads[q][c][1] - bind[q][c][1]));
      EXPECT_GT(moved, 8.0) << kQuads[q].listType;
    }

    // Back to the bind pose: the same pixels as before posing.
    for (int b = 0; b < kBoneCount; b++) ASSERT_EQ(SetModelFrameLocalMatrix(model, 1 + b, nullptr), 0);
    const Image back = Draw(model);
    const auto rest = ProjectQuads(BindPose());
    for (size_t q = 0; q < rest.size(); q++)
      EXPECT_EQ(CheckQuad(back, rest[q], Covered).wrong, 0) << kQuads[q].listType;
    EXPECT_EQ(SetModelFrameLocalMatrix(model, 1 + kBoneCount, nullptr), -1);
    MV1ReleaseModel(model);
  }
}

// Each instance keeps its own pose, and the CPU-skinned list its own buffer:
// a posed instance and a resting one of the same base, drawn in one frame,
// each land where their own skin puts them; their buffers go with them.
TEST_F(ModelSkinDrawTest, InstancesOfOneBaseKeepTheirOwnPoses) {
  const int bufferIdle = D3D11Objects.live[D3D11_OBJECT_BUFFER];
  const int posed = MakeModel(true);
  ASSERT_NE(posed, -1);
  const int resting = MV1CreateModelFromBase(GetModelInstance(posed)->baseHandle);
  ASSERT_NE(resting, -1);
  const Placement below = {-0.2f, -10, -55, 0};
  Place(resting, below);
  Pose(posed, BentPose());
  SetClearColor(0, 0, 0, 0);
  ClearDrawTarget();
  EXPECT_EQ(MV1RenderModel(posed), 0);
  EXPECT_EQ(MV1RenderModel(resting), 0);
  const Image both = ReadScreen();
  Save(both, "model_skin_two_instances.png");
  const auto posedQuads = ProjectQuads(BentPose()), restingQuads = ProjectQuads(BindPose(), below);
  for (size_t q = 0; q < posedQuads.size(); q++) {
    EXPECT_EQ(CheckQuad(both, posedQuads[q], Covered).wrong, 0) << "posed, " << kQuads[q].listType;
    EXPECT_EQ(CheckQuad(both, restingQuads[q], Covered).wrong, 0) << "resting, " << kQuads[q].listType;
  }
  EXPECT_EQ(MV1ReleaseModel(posed), 0);
  EXPECT_EQ(MV1ReleaseModel(resting), 0);
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_BUFFER], bufferIdle);
}

// The device vertex of each list: the rigid 64 bytes (88 with the tangent
// frame), then the palette slots as first rows and the weights.
TEST_F(ModelSkinDrawTest, DeviceVerticesPutTheBlendDataAfterTheTangentFrame) {
  for (const bool normalMap : {false, true}) {
    const int model = MakeModel(true, normalMap);
    ASSERT_NE(model, -1);
    const ModelBase* base = GetModelInstance(model)->base;
    const int sizes[2][3] = {{84, 104, 64}, {108, 128, 64}};  // types 1, 2, 3; type 3 draws as rigid
    for (int l = 0; l < base->triangleListCount; l++) {
      const BaseTriangleList* list = &base->triangleLists[l];
      SCOPED_TRACE(std::string(kQuads[l].listType) + (normalMap ? ", normal map" : ""));
      const int listNormalMap = MV1_D3D11_ListNormalMap(list);
      EXPECT_EQ(listNormalMap, normalMap && list->vertexType != MV1_VERTEX_SKINFREE ? 1 : 0);
      const int size = MV1_D3D11_DeviceVertexSize(list->vertexType, listNormalMap);
      EXPECT_EQ(size, sizes[normalMap][list->vertexType - 1]);
      size_t bytes = 0;
      uint8_t* vertices = MV1_D3D11_BuildDeviceVertices(list, listNormalMap, &bytes);
      ASSERT_NE(vertices, nullptr);
      EXPECT_EQ(bytes, static_cast<size_t>(size) * list->vertexCount);
      const int d = normalMap ? 88 : 64;
      for (int v = 0; v < list->vertexCount && list->vertexType != MV1_VERTEX_SKINFREE; v++) {
        const uint8_t* at = vertices + static_cast<size_t>(v) * size;
        const uint8_t* from = list->vertices + static_cast<size_t>(v) * list->vertexSize;
        const float* weights = reinterpret_cast<const float*>(from);  // first in both skinned layouts
        const uint8_t* slots = list->vertexType == MV1_VERTEX_SKIN4
                                   ? reinterpret_cast<const VertexSkin4*>(from)->slots
                                   : reinterpret_cast<const VertexSkin8*>(from)->slots0;
        for (int k = 0; k < 4; k++) EXPECT_EQ(at[d + k], slots[k] * 3);
        EXPECT_EQ(std::memcmp(at + d + 4, weights, 16), 0);
        if (list->vertexType == MV1_VERTEX_SKIN8) {
          for (int k = 0; k < 4; k++)
            EXPECT_EQ(at[d + 20 + k], reinterpret_cast<const VertexSkin8*>(from)->slots1[k] * 3);
          EXPECT_EQ(std::memcmp(at + d + 24, weights + 4, 16), 0);
        }
      }
      VN_FREE(vertices);
    }
    MV1ReleaseModel(model);
  }
}

// Posing the root frame moves the bones with it: the skinned quads turn as
// their rigid twin does, positions and lit normals alike.
TEST_F(ModelSkinDrawTest, APosedRootTurnsSkinAndRigidTwinAlike) {
  const int rigid = MakeModel(false), skinned = MakeModel(true);
  ASSERT_NE(rigid, -1);
  ASSERT_NE(skinned, -1);
  const Image resting = Draw(skinned);
  const M4 turn = Mul(Mul(Mul(RotationY(-0.9), Translation(0, kRootLift, 0)), RotationZ(0.25)), Translation(5, 3, -20));
  Matrix4x3 local;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) local.m[r][c] = static_cast<float>(turn.m[r][c]);
  ASSERT_EQ(SetModelFrameLocalMatrix(rigid, 0, &local), 0);
  ASSERT_EQ(SetModelFrameLocalMatrix(skinned, 0, &local), 0);
  const Image want = Draw(rigid);
  const Image got = Draw(skinned);
  Save(want, "model_skin_turned_rigid.png");
  Save(got, "model_skin_turned_skinned.png");
  int covered = 0, differing = 0, shadeChanged = 0, worst = 0;
  for (size_t i = 0; i < got.pixels.size(); i++) {
    const Rgba &a = got.pixels[i], &b = want.pixels[i], &r = resting.pixels[i];
    const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    covered += Covered(a);
    differing += d > 0;
    worst = std::max(worst, d);
    shadeChanged += Covered(a) && Covered(r) && std::abs(a.r - r.r) > 10;
  }
  EXPECT_GT(covered, 1200);
  EXPECT_GT(shadeChanged, 100);  // the turn changed the lighting, so the normals count
  EXPECT_EQ(differing, 0) << "worst channel difference " << worst;
  MV1ReleaseModel(rigid);
  MV1ReleaseModel(skinned);
}

// The CPU-skinned list's copy is made at the instance's first draw: when
// that allocation fails the list is skipped with a log line, the rest of the
// model draws, and the next draw makes the copy and draws it all.
TEST_F(ModelSkinDrawTest, AFailedCopyOfTheCpuSkinnedListSkipsOnlyThatList) {
  const int first = MakeModel(true);
  ASSERT_NE(first, -1);
  Draw(first);  // shaders and layouts exist from here on
  const int second = MV1CreateModelFromBase(GetModelInstance(first)->baseHandle);
  ASSERT_NE(second, -1);
  Place(second, kPlacement);
  MV1ReleaseModel(first);
  const auto quads = ProjectQuads(BindPose());
  const size_t mark = LogMark();
  SetClearColor(0, 0, 0, 0);
  ClearDrawTarget();
  TrackedFailNthAlloc(1);
  EXPECT_EQ(MV1RenderModel(second), 0);
  TrackedFailNthAlloc(0);
  const Image partial = ReadScreen();
  const std::vector<std::string> log = LogSince(mark);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("モデル処理用の汎用バッファの作成に失敗しました( サイズ "), std::string::npos) << log.back();
  EXPECT_EQ(CheckQuad(partial, quads[0], Covered).wrong, 0);
  EXPECT_EQ(CheckQuad(partial, quads[1], Covered).wrong, 0);
  const CoverageCheck skipped = CheckQuad(partial, quads[2], Covered);
  EXPECT_EQ(skipped.wrong, skipped.inside);  // nothing of the free list
  const Image whole = Draw(second);
  for (size_t q = 0; q < quads.size(); q++) EXPECT_EQ(CheckQuad(whole, quads[q], Covered).wrong, 0) << kQuads[q].listType;
  MV1ReleaseModel(second);
}

}  // namespace
