// Optional conversion passes: position welding (tolerance, skin sets, faces
// re-pointed), degenerate seam triangles, the passes over the finished base
// (shared positions and normals, recalculated normals) and their failure paths.
#include <array>
#include <cmath>

#include "ModelTestSupport.h"

namespace {

using Tri = std::array<int, 3>;

// Fixture that builds read-models by hand and converts them with chosen passes. A test fills
// `model` through MakeMesh and Influence, Convert turns it into a base handle, and Triangles and
// VertexOf lead from list corners back to frame positions and normals. The library's load settings
// are saved in SetUp and put back in TearDown, since one test changes them. Each successful handle
// belongs to the test, which deletes it with MV1DeleteModelBase.
class ConvertWeldTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    saved = *GetModelLoadSettings();
    ClearReadModel(&model);
    model.charCode = VN_CHARCODE_SHIFT_JIS;
    // Influence refers to bones by these frame names. The root is frame 0 of the base, where the
    // tests read the welded positions.
    root = AddReadFrame(&model, "root", nullptr);
    AddReadFrame(&model, "boneA", root);
    AddReadFrame(&model, "boneB", root);
  }
  void TearDown() override {
    // Disarmed before anything else, so a test that ends early cannot leave an allocation failure
    // armed for the next one.
    TrackedFailNthAlloc(0);
    FreeReadModel(&model);
    *GetModelLoadSettings() = saved;
    ModelTest::TearDown();
  }
  // A mesh of the given positions and triangles with one material.
  ReadMesh* MakeMesh(const std::vector<std::array<float, 3>>& positions, const std::vector<Tri>& triangles,
                     bool doubleSided = false) {
    ReadMesh* mesh = AddReadMesh(&model, root);
    mesh->materials[0] = AddReadMaterial(&model, "m");
    mesh->materials[0]->doubleSided = doubleSided;
    mesh->materialCount = 1;
    mesh->positionCount = static_cast<int>(positions.size());
    // Allocated from the read-model, so FreeReadModel releases it and nothing here needs its own
    // free.
    mesh->positions = static_cast<float*>(ReadModelAlloc(&model, sizeof(float) * 3 * positions.size()));
    for (size_t p = 0; p < positions.size(); p++) std::memcpy(mesh->positions + 3 * p, positions[p].data(), 12);
    // The face storage has to exist before the loop below writes counts and indices into it.
    SetReadFaceCapacity(&model, mesh, static_cast<int>(triangles.size()), 3);
    mesh->faceCount = static_cast<int>(triangles.size());
    for (size_t f = 0; f < triangles.size(); f++) {
      mesh->faces[f].vertexCount = 3;
      // Slot 0 of `indices` holds position indices; the recalculated-normals test fills slot 1
      // with normal indices.
      for (int c = 0; c < 3; c++) mesh->faces[f].indices[0][c] = triangles[f][c];
    }
    return mesh;
  }
  // Entry i of `weights` belongs to entry i of `positions`. The same bone may be named in several
  // calls, which lets a test choose the order in which a position receives its bones.
  void Influence(ReadMesh* mesh, const char* bone, std::vector<int> positions, std::vector<float> weights) {
    AddInfluence(&model, mesh, bone, positions, weights);
  }
  // The switches are written after InitModelLoadParams, so the arguments alone decide which of
  // these passes run, whatever the library settings hold. The default smoothing angle is in
  // radians, about 89.5 degrees. A negative result means the conversion failed.
  int Convert(bool weld, bool degenerate, float smoothing = 1.5620697f, bool recalc = false) {
    ModelLoadParams params;
    InitModelLoadParams(&params);
    params.settings.recalcNormals = recalc;
    params.settings.weldPositions = weld;
    params.settings.addDegenerateTriangles = degenerate;
    params.settings.smoothingAngle = smoothing;
    return ConvertReadModel(&params, &model, u"", 0);
  }
  // Follows a corner through three tables: list index to list vertex, list vertex to mesh vertex,
  // then a byte offset from the stride, because mesh vertices are a raw buffer whose element size
  // is known only at run time. Corner 5, for example, is the last corner of the second triangle.
  static const MeshVertex* VertexOf(const BaseTriangleList& list, int corner) {
    const BaseMesh& mesh = *list.mesh;
    int mv = list.vertexToMeshVertex[list.indices[corner]];
    return reinterpret_cast<const MeshVertex*>(mesh.vertices + static_cast<size_t>(mv) * mesh.vertexStride);
  }
  // Flattens the lists into triples of frame position indices. Going through positions rather than
  // list vertices makes corners with split normals compare equal, while an exact comparison still
  // fixes the triangle order, the winding and the starting corner.
  static std::vector<Tri> Triangles(ModelBase* b) {
    std::vector<Tri> out;
    for (int l = 0; l < b->triangleListCount; l++)
      for (int i = 0; i + 2 < b->triangleLists[l].indexCount; i += 3)
        out.push_back({VertexOf(b->triangleLists[l], i)->positionIndex, VertexOf(b->triangleLists[l], i + 1)->positionIndex,
                       VertexOf(b->triangleLists[l], i + 2)->positionIndex});
    return out;
  }
  ModelLoadSettings saved;
  ReadModel model;
  ReadFrame* root;
};

// The cases bracket a tolerance of 0.00001 from both sides. It applies to each axis separately:
// 0.000009 on all three axes is a distance of about 0.0000156 and still merges.
TEST_F(ConvertWeldTest, PositionsWithinTheToleranceMergeAndNoFurther) {
  struct Case {
    const char* name;
    float dx, dy, dz;
    bool merges;
  } cases[] = {
      {"exact", 0, 0, 0, true},
      {"just inside on x", 0.000009f, 0, 0, true},
      {"just inside on every axis", -0.000009f, 0.000009f, -0.000009f, true},
      {"just outside on x", 0.000011f, 0, 0, false},
      {"just outside on z only", 0, 0, -0.000011f, false},
  };
  for (const Case& c : cases) {
    // MakeMesh adds a mesh on every call, so each case starts from a fresh read-model.
    FreeReadModel(&model);
    ClearReadModel(&model);
    model.charCode = VN_CHARCODE_SHIFT_JIS;
    // The old frame went with the freed model, and MakeMesh attaches its mesh to this member, so
    // it has to be set again.
    root = AddReadFrame(&model, "root", nullptr);
    // Two triangles sharing an edge; the second one's corners 3 and 4 repeat 0 and 2.
    MakeMesh({{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}, {c.dx, c.dy, c.dz}, {0, 0.5f, 0}, {-0.5f, 0, 0}},
             {{0, 1, 2}, {3, 4, 5}});
    int handle = Convert(true, false);
    ASSERT_GE(handle, 0) << c.name;
    ModelBase* b = Base(handle);
    const BaseFrame& frame = b->frames[0];
    // Position 4 always merges with 2; 3 with 0 only inside the tolerance.
    if (c.merges) {
      // 3 becomes 0 and 4 becomes 2. Positions 0, 1, 2 and 5 are kept, 5 is renumbered to 3, and
      // the face {3, 4, 5} turns into {0, 2, 3}.
      EXPECT_EQ(frame.positionCount, 4) << c.name;
      EXPECT_EQ(Triangles(b), (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}})) << c.name;
    } else {
      // Only 4 merges. Positions 0, 1, 2, 3 and 5 are kept, 5 is renumbered to 4, and the face
      // becomes {3, 2, 4}.
      EXPECT_EQ(frame.positionCount, 5) << c.name;
      EXPECT_EQ(Triangles(b), (std::vector<Tri>{{0, 1, 2}, {3, 2, 4}})) << c.name;
    }
    // The kept positions are compacted in their order.
    EXPECT_FLOAT_EQ(FramePositionAt(frame, 1)[0], 0.5f) << c.name;
    // The last kept position is the original position 5, whatever its new index.
    EXPECT_FLOAT_EQ(FramePositionAt(frame, frame.positionCount - 1)[0], -0.5f) << c.name;
    MV1DeleteModelBase(handle);
  }
}

TEST_F(ConvertWeldTest, WeldingIsOffByDefaultAndKeepsEveryPosition) {
  // Positions 3 and 4 repeat 0 and 2 exactly, so welding would leave four.
  MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {{0, 1, 2}, {3, 4, 5}});
  int handle = Convert(false, false);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(Base(handle)->frames[0].positionCount, 6);
  MV1DeleteModelBase(handle);
}

TEST_F(ConvertWeldTest, OnlyPositionsWithTheSameSkinPairsMerge) {
  // Pairs of coincident positions: (0, 3) same bones and weights given in
  // another order, (1, 4) same bones with other weights, (2, 5) one
  // influenced and one not.
  ReadMesh* mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {3, 5, 4}});
  Influence(mesh, "boneA", {0, 1, 2, 4}, {0.25f, 0.5f, 1, 0.75f});
  Influence(mesh, "boneB", {3, 0, 1, 4}, {0.75f, 0.75f, 0.5f, 0.25f});
  // Given in a call of its own after boneB, so position 3 lists boneB first and position 0 lists
  // boneA first. The comparison must not depend on that order.
  Influence(mesh, "boneA", {3}, {0.25f});
  int handle = Convert(true, false);
  ASSERT_GE(handle, 0);
  ModelBase* b = Base(handle);
  const BaseFrame& frame = b->frames[0];
  // Only 3 merges into 0. Positions 0, 1, 2, 4 and 5 remain, 4 and 5 become 3 and 4, and the face
  // {3, 5, 4} turns into {0, 4, 3}.
  ASSERT_EQ(frame.positionCount, 5);
  EXPECT_EQ(Triangles(b), (std::vector<Tri>{{0, 1, 2}, {0, 4, 3}}));
  // The merged position's influences are not counted twice: position 0
  // keeps its own two pairs.
  EXPECT_EQ(frame.maxBoneWeights, 2);
  // A position record is three floats, 12 bytes, followed by pairs of an int32 bone and a float
  // weight. The weights therefore sit at pairs[1] and pairs[3] and are copied out as bits.
  const int32_t* pairs = reinterpret_cast<const int32_t*>(frame.positions + 12);
  float weights[2];
  std::memcpy(&weights[0], &pairs[1], 4);
  std::memcpy(&weights[1], &pairs[3], 4);
  EXPECT_FLOAT_EQ(weights[0], 0.25f);
  EXPECT_FLOAT_EQ(weights[1], 0.75f);
  MV1DeleteModelBase(handle);
}

// A seam adds two triangles to the two from the mesh, hence four. With foldZ -3 the face normals
// run along (0, 0, 1) and (3, 3, 1), about 1.34 radians apart and well beyond the 0.5 given. The
// double-sided case starts from one triangle, and its reversed copy makes two.
TEST_F(ConvertWeldTest, SeamsBetweenSplitNormalsGetZeroAreaTriangles) {
  struct Case {
    const char* name;
    float foldZ;       // z of the second triangle's far corner
    float smoothing;   // radians
    bool doubleSided;
    int triangles;
  } cases[] = {
      {"flat and smooth: one normal per corner, no seam", 0, 1.5620697f, false, 2},
      {"fold sharper than the angle", -3, 0.5f, false, 4},
      {"flat with smoothing 0: every face its own normals", 0, 0, false, 4},
      {"a double-sided triangle and its copy are no seam", 0, 0, true, 2},
  };
  for (const Case& c : cases) {
    FreeReadModel(&model);
    ClearReadModel(&model);
    model.charCode = VN_CHARCODE_SHIFT_JIS;
    root = AddReadFrame(&model, "root", nullptr);
    if (c.doubleSided)
      MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, true);
    else
      MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, c.foldZ}}, {{0, 1, 2}, {2, 1, 3}});
    int handle = Convert(false, true, c.smoothing);
    ASSERT_GE(handle, 0) << c.name;
    ModelBase* b = Base(handle);
    std::vector<Tri> tris = Triangles(b);
    ASSERT_EQ(static_cast<int>(tris.size()), c.triangles) << c.name;
    EXPECT_EQ(b->triangleCount, c.triangles) << c.name;
    // Every added triangle lies on the shared edge 1-2 and joins both sides' normals.
    for (size_t t = 2; t < tris.size() && !c.doubleSided; t++) {
      for (int k = 0; k < 3; k++) EXPECT_TRUE(tris[t][k] == 1 || tris[t][k] == 2) << c.name;
      // One material and no bones give a single list, so triangle t starts at corner 3 * t of list
      // 0.
      const BaseTriangleList& list = b->triangleLists[0];
      int n0 = VertexOf(list, 3 * static_cast<int>(t))->normalIndex, n1 = VertexOf(list, 3 * static_cast<int>(t) + 1)->normalIndex,
          n2 = VertexOf(list, 3 * static_cast<int>(t) + 2)->normalIndex;
      // With the same normal at all three corners the triangle would bridge nothing.
      EXPECT_TRUE(n0 != n1 || n1 != n2) << c.name;
    }
    MV1DeleteModelBase(handle);
  }
}

TEST_F(ConvertWeldTest, TheFinishedBaseSharesPositionsAndNormalsAcrossMeshesOfAFrame) {
  // Two meshes of one frame, coplanar triangles meeting along (1,0,0)-(0,1,0).
  MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  MakeMesh({{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}});
  // The same read-model is converted twice, so the first conversion must leave it fit for another.
  for (bool weld : {false, true}) {
    int handle = Convert(weld, false);
    ASSERT_GE(handle, 0);
    ModelBase* b = Base(handle);
    const BaseFrame& frame = b->frames[0];
    // The second mesh repeats positions 1 and 2 of the first and adds only (1, 1, 0), so 6 drops
    // to 4 and its face becomes {1, 3, 2}.
    EXPECT_EQ(frame.positionCount, weld ? 4 : 6);
    EXPECT_EQ(frame.normalCount, weld ? 1 : 6);  // one fan per corner of a lone triangle, all (0, 0, 1)
    EXPECT_EQ(b->positionCount, frame.positionCount);
    std::vector<Tri> expected = weld ? std::vector<Tri>{{0, 1, 2}, {1, 3, 2}} : std::vector<Tri>{{0, 1, 2}, {3, 4, 5}};
    EXPECT_EQ(Triangles(b), expected) << weld;
    // List vertices carry the positions and normals their mesh vertices name.
    for (int l = 0; l < b->triangleListCount; l++) {
      const BaseTriangleList& list = b->triangleLists[l];
      for (int v = 0; v < list.vertexCount; v++) {
        const BaseMesh& mesh = *list.mesh;
        const MeshVertex* mv = reinterpret_cast<const MeshVertex*>(
            mesh.vertices + static_cast<size_t>(list.vertexToMeshVertex[v]) * mesh.vertexStride);
        // The cast holds because no bone influences these meshes, which makes their lists rigid.
        const VertexRigid* rigid = reinterpret_cast<const VertexRigid*>(list.vertices) + v;
        // Compared as bytes, three floats each: once positions and normals are renumbered, the
        // list vertices must hold exact copies of what the new indices name.
        EXPECT_EQ(std::memcmp(rigid->position, FramePositionAt(frame, mv->positionIndex), 12), 0);
        EXPECT_EQ(std::memcmp(rigid->normal, frame.normals[mv->normalIndex].normal, 12), 0);
      }
    }
    MV1DeleteModelBase(handle);
  }
}

TEST_F(ConvertWeldTest, RecalculatedNormalsReplaceTheFilesNormals) {
  // A quad in the xy plane whose file normals point along x.
  ReadMesh* mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  mesh->normalCount = 1;
  mesh->normals = static_cast<float*>(ReadModelAlloc(&model, sizeof(float) * 3));
  // Only x is written, so the z of 0 expected below depends on the allocated floats starting as
  // zero.
  mesh->normals[0] = 1;
  for (int f = 0; f < 2; f++)
    for (int c = 0; c < 3; c++) mesh->faces[f].indices[1][c] = 0;
  for (bool recalc : {false, true}) {
    int handle = Convert(false, false, 1.5620697f, recalc);
    ASSERT_GE(handle, 0);
    ModelBase* b = Base(handle);
    const BaseFrame& frame = b->frames[0];
    const VertexRigid* rigid = reinterpret_cast<const VertexRigid*>(b->triangleLists[0].vertices);
    for (int n = 0; n < frame.normalCount; n++) {
      // Without the pass the file's (1, 0, 0) survives; with it the winding in the xy plane gives
      // (0, 0, 1).
      EXPECT_NEAR(frame.normals[n].normal[0], recalc ? 0 : 1, 1e-6) << recalc;
      EXPECT_NEAR(frame.normals[n].normal[2], recalc ? 1 : 0, 1e-6) << recalc;
    }
    // List vertices carry their own copy of the normal, so they are checked as well as the frame's
    // table.
    for (int v = 0; v < b->triangleLists[0].vertexCount; v++) EXPECT_NEAR(rigid[v].normal[2], recalc ? 1 : 0, 1e-6);
    MV1DeleteModelBase(handle);
  }
}

TEST_F(ConvertWeldTest, TheAlphaTestSceneLoadsWithEveryOptionalPassFromTheLibrarySettings) {
  // Set in the library settings instead of load parameters, to show that an ordinary load picks
  // them up. TearDown restores them.
  GetModelLoadSettings()->weldPositions = 1;
  GetModelLoadSettings()->addDegenerateTriangles = 1;
  GetModelLoadSettings()->recalcNormals = 1;
  std::vector<unsigned char> bytes = ReadFileBytes(AssetPath("AlphaTest.mqo"));
  ASSERT_FALSE(bytes.empty());
  std::string folder = AssetPath("");
  std::u16string wideFolder(folder.begin(), folder.end());
  const int64_t before = TrackedTotalSize();
  int handle = LoadImage(std::string(bytes.begin(), bytes.end()), wideFolder.c_str());
  ASSERT_GE(handle, 0);
  ModelBase* b = Base(handle);
  ASSERT_EQ(b->meshCount, 2);
  // The double-sided panel has no seam; each of the box's twelve hard edges gets two.
  EXPECT_EQ(b->meshes[0].faceCount, 4);
  // Six quads make 12 triangles, and 12 edges with two seam triangles each add 24.
  EXPECT_EQ(b->meshes[1].faceCount, 12 + 24);
  // Splitting the normals at the hard edges does not split the positions: the box keeps its eight
  // corners.
  EXPECT_EQ(b->frames[1].positionCount, 8);
  // The panel's PNG has transparent and half-transparent areas.
  ASSERT_EQ(b->textureCount, 1);
  EXPECT_EQ(b->textures[0].hasAlpha, 1);
  EXPECT_EQ(b->textures[0].hasSemiTransparent, 1);
  EXPECT_EQ(b->meshes[0].semiTransparent, 1);
  EXPECT_EQ(b->meshes[1].semiTransparent, 0);
  MV1DeleteModelBase(handle);
  EXPECT_EQ(TrackedTotalSize(), before);
}

// Fails one allocation later on each run until the conversion needs fewer than n and succeeds. The
// limit of 300 only keeps the loop finite; `succeeded` shows it was not reached first.
TEST_F(ConvertWeldTest, FailedWorkMemoryFailsCleanlyWithItsLogLine) {
  const std::string weldText = "Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました";
  const std::string seamText = "Read Model Error : 縮退ポリゴン追加作業用のメモリの確保に失敗しました";
  const std::string facesText = "Read Model Error : 縮退ポリゴン追加後の面データを格納するメモリ領域の確保に失敗しました";
  bool sawWeld = false, sawSeam = false, sawFaces = false, succeeded = false;
  // SetUp's read-model is released first, so `idle` is the total without one and each run can be
  // measured against it.
  FreeReadModel(&model);
  const int64_t idle = TrackedTotalSize();
  // Each run on a fresh read-model; the Nth allocation of the conversion fails.
  for (int n = 1; n < 300 && !succeeded; n++) {
    ClearReadModel(&model);
    model.charCode = VN_CHARCODE_SHIFT_JIS;
    root = AddReadFrame(&model, "root", nullptr);
    AddReadFrame(&model, "boneA", root);
    // Gives both passes work in one run. Positions 3 and 4 repeat 0 and 1, leaving four after
    // welding, and the fold along that shared edge is sharper than 0.5 radians, so two triangles
    // become four.
    ReadMesh* mesh =
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, -3}}, {{0, 1, 2}, {5, 4, 3}});
    // Positions 0 and 3 get the same bone and weight; otherwise their skin sets would differ and
    // they would not merge.
    Influence(mesh, "boneA", {0, 3}, {1, 1});
    size_t mark = LogMark();
    // Armed after the read-model is built, so only the conversion's allocations count, and
    // disarmed right after it.
    TrackedFailNthAlloc(n);
    int handle = Convert(true, true, 0.5f);
    TrackedFailNthAlloc(0);
    if (handle >= 0) {
      succeeded = true;
      EXPECT_EQ(Base(handle)->frames[0].positionCount, 4);
      EXPECT_EQ(Base(handle)->triangleCount, 4);
      MV1DeleteModelBase(handle);
    } else {
      for (const std::string& line : LogSince(mark)) {
        // Accumulated over the runs, since one run fails at a single point; each message has to
        // turn up in at least one of them.
        sawWeld |= line == weldText;
        sawSeam |= line == seamText;
        sawFaces |= line == facesText;
      }
    }
    FreeReadModel(&model);
    // Holds for failed and successful runs alike: a failed conversion has to give back everything
    // it took before it stopped.
    EXPECT_EQ(TrackedTotalSize(), idle) << n;
  }
  // Leaves an empty read-model for the FreeReadModel in TearDown.
  ClearReadModel(&model);
  EXPECT_TRUE(succeeded);
  EXPECT_TRUE(sawWeld);
  EXPECT_TRUE(sawSeam);
  EXPECT_TRUE(sawFaces);
}

}  // namespace
