// Metasequoia objects: hierarchy by depth, transforms, visibility,
// shading, dropped faces and mirroring.
#include <array>
#include <cmath>

#include "ModelTestSupport.h"

namespace {

// The parts are joined as they stand, so each must bring its own line breaks. Depth belongs first
// in `attributes`, because the loader takes the first attribute for it, as the test on a missing
// depth shows.
std::string Object(const std::string& name, const std::string& attributes, const std::string& vertices,
                   const std::string& faces) {
  return "Object \"" + name + "\" {\r\n" + attributes + vertices + faces + "}\r\n";
}

// The count comes from the list, so it can't disagree with the lines that follow. %g writes whole
// numbers without a decimal point, 10 as "10".
std::string Vertices(const std::vector<std::array<float, 3>>& points) {
  std::string out = "\tvertex " + std::to_string(points.size()) + " {\r\n";
  char line[128];
  for (const auto& p : points) {
    std::snprintf(line, sizeof(line), "\t\t%g %g %g\r\n", p[0], p[1], p[2]);
    out += line;
  }
  return out + "\t}\r\n";
}

// Lines go in unchecked, which lets a test pass faces with one or two corners.
std::string Faces(const std::vector<std::string>& faces) {
  std::string out = "\tface " + std::to_string(faces.size()) + " {\r\n";
  for (const auto& f : faces) out += "\t\t" + f + "\r\n";
  return out + "\t}\r\n";
}

const std::vector<std::array<float, 3>> kTriangle = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};

class MqoObjectTest : public ModelTest {};

TEST_F(MqoObjectTest, DepthBuildsTheHierarchyAndPositionsBecomeLocal) {
  std::string body =
      Object("root", "\tdepth 0\r\n\ttranslation 10 0 0\r\n", Vertices({{10, 0, 0}, {11, 0, 0}, {10, 1, 0}}),
             Faces({"3 V(0 1 2)"})) +
      Object("child", "\tdepth 1\r\n\ttranslation 0 5 0\r\n\tscale 2 2 2\r\n",
             Vertices({{10, 5, 0}, {12, 5, 0}, {10, 7, 0}}), Faces({"3 V(0 1 2)"})) +
      Object("grandchild", "\tdepth 2\r\n", Vertices(kTriangle), Faces({"3 V(0 1 2)"})) +
      Object("second", "\tdepth 0\r\n", Vertices(kTriangle), Faces({"3 V(0 1 2)"})) + "Eof\r\n";
  int base = Load(body);
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->frameCount, 4);
  EXPECT_STREQ(b->frames[0].name, "root");
  EXPECT_STREQ(b->frames[1].name, "child");
  EXPECT_STREQ(b->frames[2].name, "grandchild");
  EXPECT_STREQ(b->frames[3].name, "second");
  EXPECT_EQ(b->frames[1].parent, &b->frames[0]);
  EXPECT_EQ(b->frames[2].parent, &b->frames[1]);
  EXPECT_EQ(b->frames[3].parent, nullptr);
  EXPECT_EQ(b->rootFrameCount, 2);
  EXPECT_EQ(b->frames[0].totalChildCount, 2);
  EXPECT_EQ(b->frames[0].childCount, 1);
  // A bit set by frame index: bits 1 and 2 stand for child and grandchild. totalChildCount counts
  // both, childCount only the direct child.
  EXPECT_EQ(b->frames[0].descendants.words[0], 0b110u);
  // The child's file positions (model space) are local to its frame:
  // world = scale 2, translate (0,5,0), then the parent's (10,0,0).
  const float* p = FramePositionAt(b->frames[1], 1);
  // Vertex 1 lies at (12,5,0) in the file. Less the frame's world origin (10,5,0) that is (2,0,0),
  // and undoing the scale of 2 gives (1,0,0).
  EXPECT_NEAR(p[0], 1.0f, 1e-5);
  EXPECT_NEAR(p[1], 0.0f, 1e-5);
  // Translation sits in row 3 of the matrix: x = 10 from the parent, y = 5 from the child.
  EXPECT_FLOAT_EQ(b->frames[1].initialWorld.m[3][0], 10.0f);
  EXPECT_FLOAT_EQ(b->frames[1].initialWorld.m[3][1], 5.0f);
  EXPECT_FLOAT_EQ(b->frames[1].initialWorld.m[0][0], 2.0f);
  // The type depends on the transform: 2 for the child with its scale, 1 for the root with a
  // translation alone, 0 for an object with neither.
  EXPECT_EQ(b->frames[1].localMatrixType, 2);
  EXPECT_EQ(b->frames[0].localMatrixType, 1);
  EXPECT_EQ(b->frames[3].localMatrixType, 0);
  EXPECT_NEAR(b->frames[1].scale[0], 2.0f, 1e-5);
  EXPECT_EQ(b->frames[1].scaleNotOne, 1);
  MV1DeleteModelBase(base);
}

TEST_F(MqoObjectTest, RotationAndTranslationEndInTheLocalMatrix) {
  // heading 90: rotate y = -90 degrees; file z flips.
  int base = Load(Object("r", "\tdepth 0\r\n\trotation 90 0 0\r\n\ttranslation 1 2 3\r\n", Vertices(kTriangle),
                         Faces({"3 V(0 1 2)"})) +
                  "Eof\r\n");
  ASSERT_GE(base, 0);
  const BaseFrame& f = Base(base)->frames[0];
  EXPECT_NEAR(f.rotate[1], -static_cast<float>(M_PI / 2), 1e-5);
  EXPECT_NEAR(f.rotate[0], 0.0f, 1e-5);
  EXPECT_FLOAT_EQ(f.translate[0], 1.0f);
  EXPECT_FLOAT_EQ(f.translate[1], 2.0f);
  EXPECT_FLOAT_EQ(f.translate[2], -3.0f);
  EXPECT_EQ(f.rotateOrder, 0);
  MV1DeleteModelBase(base);
}

TEST_F(MqoObjectTest, ObjectWithoutDepthIsARootAndSkipsItsFirstAttribute) {
  int base = Load(Object("a", "\tdepth 0\r\n", Vertices(kTriangle), Faces({"3 V(0 1 2)"})) +
                  Object("b", "\tvisible 0\r\n\tshading 1\r\n", Vertices(kTriangle), Faces({"3 V(0 1 2)"})) +
                  "Eof\r\n");
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->frameCount, 2);
  EXPECT_EQ(b->frames[1].parent, nullptr);
  // "visible" came first and was taken as the depth slot: the frame stays visible.
  EXPECT_EQ(b->frames[1].flags & FRAME_FLAG_VISIBLE, FRAME_FLAG_VISIBLE);
  MV1DeleteModelBase(base);
}

TEST_F(MqoObjectTest, VisibleAndShadingAndFacetSetFrameState) {
  struct Case {
    const char* attributes;
    int visible;
    // Expected smoothing angle in radians: facet 45 gives pi/4, no facet line gives the default
    // 1.5207964, and shading 0 gives 0 even when a facet line is present.
    float angle;
  } cases[] = {
      {"\tdepth 0\r\n\tvisible 15\r\n\tfacet 45\r\n", 1, static_cast<float>(M_PI / 4)},
      {"\tdepth 0\r\n\tvisible 0\r\n", 0, 1.5207964f},
      {"\tdepth 0\r\n\tshading 0\r\n\tfacet 45\r\n", 1, 0.0f},
      {"\tdepth 0\r\n\tshading 1\r\n\tfacet 30\r\n", 1, static_cast<float>(M_PI / 6)},
  };
  for (const Case& c : cases) {
    int base = Load(Object("o", c.attributes, Vertices(kTriangle), Faces({"3 V(0 1 2)"})) + "Eof\r\n");
    ASSERT_GE(base, 0) << c.attributes;
    const BaseFrame& f = Base(base)->frames[0];
    // Compares the masked value with 1, which works only while FRAME_FLAG_VISIBLE is the lowest
    // bit. The file's 15 has to come out as that single bit.
    EXPECT_EQ(f.flags & FRAME_FLAG_VISIBLE, c.visible) << c.attributes;
    EXPECT_NEAR(f.smoothingAngle, c.angle, 1e-5) << c.attributes;
    MV1DeleteModelBase(base);
  }
}

TEST_F(MqoObjectTest, FacesWithFewerThanThreeCornersAreDropped) {
  int base = Load(Object("o", "\tdepth 0\r\n", Vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}),
                         Faces({"2 V(0 1)", "3 V(0 1 2)", "1 V(3)", "3 V(1 3 2)"})) +
                  "Eof\r\n");
  ASSERT_GE(base, 0);
  // Of the four faces the two with three corners remain. Good faces follow short ones, so a
  // dropped face must still be read to its end.
  EXPECT_EQ(Base(base)->triangleCount, 2);
  MV1DeleteModelBase(base);
}

TEST_F(MqoObjectTest, MirroringCopiesPositionsAndFacesPerAxis) {
  // A triangle with one corner on every mirror plane (the origin) and one
  // on the x = 0 plane only; a corner is shared when it lies on all planes of a copy.
  const std::vector<std::array<float, 3>> points = {{0, 0, 0}, {0, 10, 5}, {10, 3, 7}};
  struct Case {
    // Bit mask: 1 mirrors in x, 2 in y, 4 in z. The number of copies doubles with each bit set, so
    // 7 gives 8.
    int axes;
    int copies;
    // Worked for axes 3: the origin counts once. (0,10,5) is shared by the original and the x
    // copy, while the y and xy copies have their own, which makes 3. (10,3,7) lies on no plane and
    // counts 4 times. 1 + 3 + 4 = 8.
    int positions;  // distinct positions referenced by faces
  } cases[] = {{1, 2, 4}, {2, 2, 5}, {4, 2, 5}, {3, 4, 8}, {7, 8, 16}};
  for (const Case& c : cases) {
    std::string attributes = "\tdepth 0\r\n\tmirror 1\r\n\tmirror_axis " + std::to_string(c.axes) + "\r\n";
    int base = Load(Object("m", attributes, Vertices(points), Faces({"3 V(0 1 2)"})) + "Eof\r\n");
    ASSERT_GE(base, 0) << c.axes;
    ModelBase* b = Base(base);
    EXPECT_EQ(b->triangleCount, c.copies) << c.axes;
    // Three positions are stored per copy even where corners are shared: with axes 1 there are
    // six, of which the faces use four.
    EXPECT_EQ(b->frames[0].positionCount, 3 * c.copies) << c.axes;
    // The origin is shared by every copy.
    int referenced = 0;
    std::vector<int> seen(b->frames[0].positionCount, 0);
    const BaseMesh& mesh = b->meshes[0];
    for (int v = 0; v < mesh.vertexCount; v++) {
      int index = reinterpret_cast<const MeshVertex*>(mesh.vertices + v * mesh.vertexStride)->positionIndex;
      // Counts an index on its first sighting only, since several mesh vertices can point at one
      // position.
      if (!seen[index]++) referenced++;
    }
    EXPECT_EQ(referenced, c.positions) << c.axes;
    MV1DeleteModelBase(base);
  }
}

TEST_F(MqoObjectTest, MirrorOnXReversesTheCopyAndNegatesX) {
  int base = Load(Object("m", "\tdepth 0\r\n\tmirror 1\r\n\tmirror_axis 1\r\n",
                         Vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}), Faces({"3 V(0 1 2)"})) +
                  "Eof\r\n");
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  const BaseFrame& f = b->frames[0];
  ASSERT_EQ(f.positionCount, 6);
  // The copy's positions follow the three originals, so index 4 mirrors vertex 1, which has x =
  // 10.
  EXPECT_FLOAT_EQ(FramePositionAt(f, 4)[0], -10.0f);
  // Both triangles face the same way (reversed winding of a mirrored copy).
  const BaseTriangleList& list = b->triangleLists[0];
  ASSERT_EQ(list.indexCount, 6);
  // Goes from a corner of the triangle list to the list's vertex, on to the mesh vertex and then
  // to the frame's normal, as each table has its own numbering. Corners 0 and 3 open the two
  // triangles.
  auto normalOf = [&](int corner) {
    const MeshVertex* v = reinterpret_cast<const MeshVertex*>(
        b->meshes[0].vertices + list.vertexToMeshVertex[list.indices[corner]] * b->meshes[0].vertexStride);
    return f.normals[v->normalIndex].normal[2];
  };
  // Negating x alone would flip the winding and with it the normal's z; equal values show that the
  // copy's corners were reversed.
  EXPECT_NEAR(normalOf(0), normalOf(3), 1e-5);
  // The corners on x = 0 are shared by both halves, with one smoothed normal.
  EXPECT_EQ(list.vertexCount, 4);
  MV1DeleteModelBase(base);
}

}  // namespace
