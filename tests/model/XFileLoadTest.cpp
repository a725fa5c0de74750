// X files that load: the three forms of the project's models, the frames,
// meshes, materials, skin weights and animation sets they give, and the
// syntax the text form allows.
#include <cmath>

#include "XFileTestSupport.h"

namespace {

// Supplies the text-form header, so a test writes out only the objects it is about.
std::string Text(const std::string& body) { return kXTextHeader + body; }

// The inside of a Mesh: three positions, then one face of three corners using vertices 0, 1 and 2.
// The braces are left to the caller, which can add nested objects behind the face.
const char kTriangle[] = "3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;;";

// Separates two refusals. An image without the X signature gives -1 and leaves the log empty; one
// that has the signature but an unusable form must fail with a log line.
TEST_F(XFileTest, HeaderChecks) {
  size_t mark = LogMark();
  EXPECT_EQ(LoadX("Metasequoia Document\r\n"), -1);
  EXPECT_EQ(LoadX("xof"), -1);
  EXPECT_TRUE(LogSince(mark).empty()) << "an image that is not an X file is passed on silently";
  // The first two forms are compressed. The third shows that the form word is matched by case,
  // unlike the object keywords in TextSyntax.
  for (const char* form : {"xof 0303tzip0032", "xof 0303bzip0032", "xof 0303TXT 0032"})
    ExpectRejected(std::string(form) + "\nMesh { }", "対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです", form);
  // Eleven characters of a sixteen-character header: the signature is there, so the early end is
  // reported and not passed over.
  ExpectRejected("xof 0303txt", "予期しない EOF です", "short header");
}

// The text model is the reference for both binary ones. Float arrays are compared byte for byte,
// so a number written as text, as a float or as a double must end up as the identical float.
// Counts are asserted before the arrays they measure, because the loops index b up to a's counts.
TEST_F(XFileTest, TheThreeFormsGiveTheSameModelBase) {
  for (const char* model : {"frames", "skinned", "poly40"}) {
    int text = LoadX(XDataFile(std::string(model) + ".x"));
    int bin32 = LoadX(XDataFile(std::string(model) + ".bin32.x"));
    int bin64 = LoadX(XDataFile(std::string(model) + ".bin64.x"));
    ASSERT_GE(text, 0) << model;
    ASSERT_GE(bin32, 0) << model;
    ASSERT_GE(bin64, 0) << model;
    const ModelBase* a = Base(text);
    for (int other : {bin32, bin64}) {
      const ModelBase* b = Base(other);
      SCOPED_TRACE(model);
      ASSERT_EQ(a->frameCount, b->frameCount);
      ASSERT_EQ(a->meshCount, b->meshCount);
      ASSERT_EQ(a->materialCount, b->materialCount);
      ASSERT_EQ(a->textureCount, b->textureCount);
      ASSERT_EQ(a->triangleListCount, b->triangleListCount);
      ASSERT_EQ(a->triangleCount, b->triangleCount);
      ASSERT_EQ(a->skinBoneCount, b->skinBoneCount);
      for (int f = 0; f < a->frameCount; f++) {
        EXPECT_STREQ(a->frames[f].name, b->frames[f].name);
        EXPECT_EQ(std::memcmp(&a->frames[f].initialWorld, &b->frames[f].initialWorld, sizeof(Matrix4x3)), 0) << f;
      }
      for (int m = 0; m < a->materialCount; m++) {
        EXPECT_EQ(std::memcmp(a->materials[m].diffuse, b->materials[m].diffuse, sizeof(float) * 16), 0);
        EXPECT_EQ(a->materials[m].blendParam, b->materials[m].blendParam);
      }
      ASSERT_EQ(a->meshVertexCount, b->meshVertexCount);
      // Mesh vertices carry the vertex colours and texture coordinates.
      for (int m = 0; m < a->meshCount; m++) {
        const BaseMesh &x = a->meshes[m], &y = b->meshes[m];
        ASSERT_EQ(x.vertexCount, y.vertexCount);
        ASSERT_EQ(x.vertexStride, y.vertexStride);
        EXPECT_EQ(std::memcmp(x.vertices, y.vertices, static_cast<size_t>(x.vertexCount) * x.vertexStride), 0) << "mesh " << m;
      }
      ASSERT_EQ(a->indexCount, b->indexCount);
      EXPECT_EQ(std::memcmp(a->indices, b->indices, sizeof(uint16_t) * a->indexCount), 0);
      EXPECT_EQ(std::memcmp(a->normals, b->normals, sizeof(FrameNormal) * a->normalCount), 0);
      for (int t = 0; t < 4; t++) {
        ASSERT_EQ(a->vertexCounts[t], b->vertexCounts[t]);
        // The vertex arrays of the four types lie one behind the other with the indices after the
        // last, so a length is the distance to the next start. For t = 3 the end is a->indices.
        // Reordering these blocks in the model would make the length wrong.
        const ptrdiff_t bytes = (t + 1 < 4 ? a->vertexArrays[t + 1] : reinterpret_cast<uint8_t*>(a->indices)) - a->vertexArrays[t];
        EXPECT_EQ(std::memcmp(a->vertexArrays[t], b->vertexArrays[t], static_cast<size_t>(bytes)), 0) << "vertex type " << t;
      }
      ASSERT_EQ(a->animKeySetCount, b->animKeySetCount);
      for (int k = 0; k < a->animKeySetCount; k++) {
        const BaseAnimKeySet &x = a->animKeySets[k], &y = b->animKeySets[k];
        ASSERT_EQ(x.keyCount, y.keyCount);
        // The number of floats in a key depends on its kind, while times has one float per key.
        EXPECT_EQ(std::memcmp(x.values, y.values, sizeof(float) * x.keyCount * AnimKeyValueCount(x.kind)), 0) << k;
        EXPECT_EQ(std::memcmp(x.times, y.times, sizeof(float) * x.keyCount), 0) << k;
      }
    }
    for (int h : {text, bin32, bin64}) MV1DeleteModelBase(h);
  }
}

TEST_F(XFileTest, FramesMaterialsAndTheBox) {
  const int handle = LoadX(XDataFile("frames.x"));
  ASSERT_GE(handle, 0);
  const ModelBase* base = Base(handle);
  // Root, its child Body, and Box: the named mesh's own frame under Body.
  ASSERT_EQ(base->frameCount, 3);
  const BaseFrame* root = FrameNamed(base, "Root");
  const BaseFrame* box = FrameNamed(base, "Box");
  ASSERT_TRUE(root && box);
  EXPECT_EQ(root->parent, nullptr);
  ASSERT_NE(box->parent, nullptr);
  EXPECT_STREQ(box->parent->name, "Body");
  EXPECT_STREQ(box->parent->parent->name, "Root");
  EXPECT_FLOAT_EQ(box->initialWorld.m[3][0], 10);
  EXPECT_FLOAT_EQ(box->initialWorld.m[3][1], 5);
  EXPECT_EQ(base->triangleCount, 12);

  ASSERT_EQ(base->materialCount, 2);
  const BaseMaterial& red = base->materials[0];
  EXPECT_STREQ(red.name, "Red");
  EXPECT_FLOAT_EQ(red.diffuse[0], 1);
  EXPECT_FLOAT_EQ(red.diffuse[3], 1);
  EXPECT_FLOAT_EQ(red.specular[0], 1);
  EXPECT_FLOAT_EQ(red.power, 8);
  EXPECT_EQ(red.blendParam, 255);
  ASSERT_EQ(red.diffuseLayerCount, 1);
  ASSERT_EQ(base->textureCount, 1);
  EXPECT_STREQ(base->textures[0].colorPath, "checker.png");
  EXPECT_NE(base->textures[0].colorFileImage, nullptr) << "the texture file is read from the model's folder";
  // Face alpha 0.5: blend parameter 127, the colour itself opaque.
  const BaseMaterial& glass = base->materials[1];
  // 0.5 * 255 is 127.5, which is cut to 127 and not rounded up.
  EXPECT_EQ(glass.blendParam, 127);
  EXPECT_FLOAT_EQ(glass.diffuse[3], 1);
  EXPECT_FLOAT_EQ(glass.emissive[0], 0.1f);

  // Two meshes (one per material), coloured per vertex; file normals kept.
  ASSERT_EQ(base->meshCount, 2);
  // Both count mesh vertices, not positions. A box corner is one position shared by three faces
  // with different normals, so it appears as three mesh vertices.
  int red0 = 0, green6 = 0;
  for (int m = 0; m < base->meshCount; m++) {
    const BaseMesh& mesh = base->meshes[m];
    EXPECT_EQ(mesh.usesVertexColor, 1);
    EXPECT_EQ(mesh.uvSetCount, 1);
    for (int v = 0; v < mesh.vertexCount; v++) {
      const MeshVertex* mv = reinterpret_cast<const MeshVertex*>(mesh.vertices + static_cast<size_t>(v) * mesh.vertexStride);
      const float* p = FramePositionAt(*mesh.frame, mv->positionIndex);
      const float* n = mesh.frame->normals[mv->normalIndex].normal;
      // A face normal of this box lies along one axis, such as (0, -1, 0), so its absolute
      // components add up to 1. A normal averaged over a corner would give about 3 * 0.577 = 1.73.
      EXPECT_FLOAT_EQ(std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]), 1) << "a face normal of the file";
      // The colour bytes run blue, green, red, so index 2 is red and index 1 is green.
      if (p[0] == -1 && p[1] == -1 && p[2] == -1) red0 += mv->diffuse[2] == 255 && mv->diffuse[1] == 0;
      if (p[0] == 1 && p[1] == 1 && p[2] == 1) green6 += mv->diffuse[1] == 255 && mv->diffuse[2] == 0;
    }
  }
  EXPECT_EQ(red0, 3) << "vertex 0 is red on its three faces";
  EXPECT_EQ(green6, 3);
  MV1DeleteModelBase(handle);
}

// Tallies the triangle lists by vertex type. Not one may be rigid and each of the three skinned
// types has to occur, so the data exercises them together.
TEST_F(XFileTest, SkinWeightsOnTenBonesMakeListsOfAllThreeSkinnedTypes) {
  for (const char* file : {"skinned.x", "skinned.bin64.x"}) {
    const int handle = LoadX(XDataFile(file));
    ASSERT_GE(handle, 0) << file;
    const ModelBase* base = Base(handle);
    EXPECT_EQ(base->skinBoneCount, 10) << file;
    int types[4] = {0, 0, 0, 0};
    for (int l = 0; l < base->triangleListCount; l++) types[base->triangleLists[l].vertexType]++;
    EXPECT_EQ(types[MV1_VERTEX_RIGID], 0);
    EXPECT_GT(types[MV1_VERTEX_SKIN4], 0);
    EXPECT_GT(types[MV1_VERTEX_SKIN8], 0);
    EXPECT_GT(types[MV1_VERTEX_SKINFREE], 0);
    const BaseFrame* bone3 = FrameNamed(base, "Bone3");
    ASSERT_NE(bone3, nullptr);
    EXPECT_FLOAT_EQ(bone3->initialWorld.m[3][1], 3) << "bones chain by one unit each";
    MV1DeleteModelBase(handle);
  }
}

// Follows one animation into its key sets. Scale, position and rotation give one set each and the
// matrix keys are split into three more, which makes the six sets that the checks below address by
// index.
TEST_F(XFileTest, AnimationSetKeepsItsKeysWithMatricesSplitAndRotationsAsAngles) {
  const int handle = LoadX(XDataFile("skinned.bin64.x"));
  ASSERT_GE(handle, 0);
  const ModelBase* base = Base(handle);
  ASSERT_EQ(base->animationSetCount, 1);
  const BaseAnimationSet& set = base->animationSets[0];
  EXPECT_STREQ(set.name, "Walk");
  // The animation of a frame nobody has is dropped, and its length with it.
  EXPECT_FLOAT_EQ(set.length, 120);
  ASSERT_EQ(set.animationCount, 1);
  const BaseAnimation& walk = set.animations[0];
  EXPECT_STREQ(base->frames[walk.frame].name, "Bone1");
  // animationOfFrame leads back from a frame to its animation: 0 for the animated Bone1, -1 for a
  // frame without one.
  EXPECT_EQ(base->animationOfFrame[walk.frame], 0);
  EXPECT_EQ(base->animationOfFrame[0], -1);
  // Scale and position keys as read, then the rotation keys as Euler angles,
  // then the matrix key as translation, scale and rotation.
  ASSERT_EQ(walk.keySetCount, 6);
  const int kinds[6] = {MV1_ANIMKEY_SCALE, MV1_ANIMKEY_TRANSLATE, MV1_ANIMKEY_ROTATE, MV1_ANIMKEY_TRANSLATE,
                        MV1_ANIMKEY_SCALE, MV1_ANIMKEY_ROTATE};
  for (int k = 0; k < 6; k++) EXPECT_EQ(walk.keySets[k].kind, kinds[k]) << k;
  const BaseAnimKeySet& scale = walk.keySets[0];
  ASSERT_EQ(scale.keyCount, 2);
  EXPECT_FLOAT_EQ(scale.times[1], 80);
  // values is flat with three floats per key here, so index 3 is the x of the second key.
  EXPECT_FLOAT_EQ(scale.values[3], 2);
  EXPECT_FLOAT_EQ(walk.keySets[1].values[3], 0.5f);
  const BaseAnimKeySet& moved = walk.keySets[3];
  ASSERT_EQ(moved.keyCount, 1);
  EXPECT_FLOAT_EQ(moved.times[0], 120);
  EXPECT_FLOAT_EQ(moved.values[0], 0.25f);
  EXPECT_FLOAT_EQ(moved.values[1], 1);
  EXPECT_FLOAT_EQ(walk.keySets[4].values[0], 1);
  EXPECT_EQ(walk.keySets[5].rotateOrder, 0);
  EXPECT_NEAR(walk.keySets[5].values[2], 0, 1e-6);
  // The file's (w, x, y, z) = (0.707107, 0, 0, 0.707107) at time 60 turns x towards y: +90 degrees about z.
  const BaseAnimKeySet& turn = walk.keySets[2];
  ASSERT_EQ(turn.keyCount, 2);
  EXPECT_FLOAT_EQ(turn.times[1], 60);
  EXPECT_NEAR(turn.values[0] + turn.values[1] + turn.values[2], 0, 1e-6);
  // Index 3 + 2 is the z angle of the second key. The w of 0.707107 is the cosine of half the
  // angle: 45 degrees, so the whole is 90, or 1.5707963 radians.
  EXPECT_NEAR(turn.values[3 + 2], 1.5707963f, 1e-5);
  EXPECT_NEAR(turn.values[3 + 0] + turn.values[3 + 1], 0, 1e-5);
  MV1DeleteModelBase(handle);
}

TEST_F(XFileTest, FortyCornerFaceInBothForms) {
  for (const char* file : {"poly40.x", "poly40.bin32.x", "poly40.bin64.x"}) {
    const int handle = LoadX(XDataFile(file));
    ASSERT_GE(handle, 0) << file;
    // A face of n corners is cut into n - 2 triangles, so 40 corners give 38.
    EXPECT_EQ(Base(handle)->triangleCount, 38) << file;
    MV1DeleteModelBase(handle);
  }
}

TEST_F(XFileTest, TextSyntax) {
  // Lower-case keywords, comments of both kinds between values, names glued to braces.
  const int handle = LoadX(Text(
      "template Frame { <3D82AB46-62DA-11cf-AB39-0020AF71E433> [...] }\n"
      "frame Outer{\n"
      " FRAMETRANSFORMMATRIX { 1,0,0,0, 0,1,0,0, 0,0,1,0, // row three\n 2,3,4,1;; }\n"
      " mesh {\n  3; // positions\n  0;0;0;, # first\n  0;1;0;,\n  1;0;0;;\n  1; 3;0,1,2;;\n }\n"
      "}\n"));
  ASSERT_GE(handle, 0);
  const ModelBase* base = Base(handle);
  ASSERT_EQ(base->frameCount, 1) << "an unnamed mesh draws in its frame";
  EXPECT_STREQ(base->frames[0].name, "Outer");
  // This 4 stands on the line after the // comment, so it arrives only if the comment ends at the
  // line break.
  EXPECT_FLOAT_EQ(base->frames[0].initialWorld.m[3][2], 4);
  EXPECT_EQ(base->triangleCount, 1);
  MV1DeleteModelBase(handle);
}

// A mesh outside any frame gets a frame of its own to draw in, called Mesh or by the mesh's name.
// Without a MeshMaterialList it gets a white, opaque material.
TEST_F(XFileTest, UnnamedRootMeshDrawsUnderMeshWithMaterialNormal) {
  const int handle = LoadX(Text(std::string("Mesh {") + kTriangle + "}\n"));
  ASSERT_GE(handle, 0);
  const ModelBase* base = Base(handle);
  ASSERT_EQ(base->frameCount, 1);
  EXPECT_STREQ(base->frames[0].name, "Mesh");
  ASSERT_EQ(base->materialCount, 1);
  EXPECT_STREQ(base->materials[0].name, "Normal");
  for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(base->materials[0].diffuse[c], 1);
  MV1DeleteModelBase(handle);
  // A named one takes its own name.
  const int named = LoadX(Text(std::string("Mesh Plate {") + kTriangle + "}\n"));
  ASSERT_GE(named, 0);
  EXPECT_STREQ(Base(named)->frames[0].name, "Plate");
  MV1DeleteModelBase(named);
}

// Loads the same triangle with Blue written inside the material list and with Blue defined at the
// top and named in braces. Checking blendParam besides the name shows that the referenced values
// arrive too: alpha 0.5 gives 127.
TEST_F(XFileTest, MaterialsByReferenceEqualNestedOnes) {
  const std::string material = "Material Blue { 0;0;1;0.5;; 3; 0;0;0;; 0;0;0;; }\n";
  const int nested = LoadX(Text(std::string("Mesh {") + kTriangle + "MeshMaterialList { 1; 1; 0;; " + material + "} }\n"));
  const int referenced =
      LoadX(Text(material + "Mesh {" + kTriangle + "MeshMaterialList { 1; 1; 0;; { Blue } } }\n"));
  ASSERT_GE(nested, 0);
  ASSERT_GE(referenced, 0);
  const ModelBase* a = Base(nested);
  const ModelBase* b = Base(referenced);
  ASSERT_EQ(a->meshCount, 1);
  ASSERT_EQ(b->meshCount, 1);
  EXPECT_STREQ(a->meshes[0].material->name, "Blue");
  EXPECT_STREQ(b->meshes[0].material->name, "Blue");
  EXPECT_EQ(a->meshes[0].material->blendParam, 127);
  EXPECT_EQ(b->meshes[0].material->blendParam, 127);
  MV1DeleteModelBase(nested);
  MV1DeleteModelBase(referenced);
}

TEST_F(XFileTest, SixtyThreeNestedObjectsLoadAndSixtyFourAreTooDeep) {
  // Nests depth frames, puts the triangle mesh in the innermost and closes them again, so the
  // deepest level is depth + 1.
  auto nested = [](int depth) {
    std::string body;
    for (int i = 0; i < depth; i++) body += "Frame F" + std::to_string(i) + " {\n";
    body += std::string("Mesh {") + kTriangle + "}\n";
    for (int i = 0; i < depth; i++) body += "}\n";
    return body;
  };
  // The mesh is the 63rd level inside 62 frames.
  const int handle = LoadX(Text(nested(62)));
  ASSERT_GE(handle, 0);
  EXPECT_EQ(Base(handle)->frameCount, 62);
  MV1DeleteModelBase(handle);
  size_t mark = LogMark();
  ExpectRejected(Text(nested(63)), "Load XFile : オブジェクト  ( Mesh ) のネストが深すぎます", "64 deep");
  // mark was taken before ExpectRejected, so the lines of that load are seen here. The line about
  // the limit comes first, ahead of the one naming the Mesh.
  std::vector<std::string> lines = LogSince(mark);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "階層構造の限界数 64 を超えました");
}

TEST_F(XFileTest, BinaryMatrixInFourRowsAndGuidAfterTheName) {
  XBinary c;
  c.Object("Frame", "Rows").Name("FrameTransformMatrix").Open();
  // The matrix comes as four float lists of four in place of one list of sixteen. Its last row is
  // the translation that Tri, nested in this frame, must show in its world matrix.
  c.Floats({1, 0, 0, 0}).Floats({0, 1, 0, 0}).Floats({0, 0, 1, 0}).Floats({7, 8, 9, 1}).Close();
  // Token 5 with sixteen bytes is a GUID between the name and the opening brace. It has to be
  // skipped for the mesh to keep the name Tri.
  c.Name("Mesh").Name("Tri").Token(5).Raw(std::string(16, '\x11')).Open();
  c.Ints({3}).Floats({0, 0, 0, 0, 1, 0, 1, 0, 0}).Ints({1, 3, 0, 1, 2}).Close().Close();
  const int handle = LoadX(c.Image());
  ASSERT_GE(handle, 0);
  const BaseFrame* tri = FrameNamed(Base(handle), "Tri");
  ASSERT_NE(tri, nullptr);
  EXPECT_FLOAT_EQ(tri->initialWorld.m[3][0], 7);
  EXPECT_FLOAT_EQ(tri->initialWorld.m[3][2], 9);
  MV1DeleteModelBase(handle);
}

TEST_F(XFileTest, BinaryReferencesWithAndWithoutGuid) {
  XBinary b;
  // Eleven floats make a material: four for the face colour, one for the power, three each for the
  // specular and emissive colours.
  b.Object("Material", "Green").Floats({0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}).Close();
  for (bool guid : {false, true}) {
    b.Object("Frame", guid ? "WithGuid" : "Plain");
    // XBinaryTriangle leaves its mesh open, so the material list nests in it. The bare Open starts
    // the braces of the reference.
    XBinaryTriangle(b).Object("MeshMaterialList").Ints({1, 1, 0}).Open().Name("Green");
    if (guid) b.Token(5).Raw(std::string(16, '\x22'));
    // Closes the reference, the MeshMaterialList and the mesh, in that order. The outer frame
    // stays open to take the inner one, whose parent is checked at the end.
    b.Close().Close().Close();
    b.Object("Frame", guid ? "InnerWithGuid" : "InnerPlain").Close().Close();
  }
  const int handle = LoadX(b.Image());
  ASSERT_GE(handle, 0);
  const ModelBase* base = Base(handle);
  ASSERT_EQ(base->meshCount, 2);
  for (int m = 0; m < 2; m++) EXPECT_STREQ(base->meshes[m].material->name, "Green");
  // Both references lead to the one Green; neither adds a copy.
  EXPECT_EQ(base->materialCount, 1);
  // A GUID inside the braces does not close the objects around the reference early.
  for (const char* inner : {"InnerPlain", "InnerWithGuid"}) {
    const BaseFrame* frame = FrameNamed(base, inner);
    ASSERT_NE(frame, nullptr) << inner;
    ASSERT_NE(frame->parent, nullptr) << inner;
  }
  MV1DeleteModelBase(handle);
}

}  // namespace
