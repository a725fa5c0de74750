// Conversion geometry: triangulation, double-sided copies, normal
// smoothing, triangle-list splitting and the Euler decomposition.
#include <array>
#include <cmath>

#include "ModelTestSupport.h"
#include "model/VnModelConvert.h"

namespace {

// Loads small models written as text and checks the geometry that conversion produces. A test
// passes its text to Load or LoadFace, takes the ModelBase behind the returned handle and reads
// its frames, meshes and triangle lists. Corners are followed from a list index to a mesh vertex
// and from there to the position and normal indices of the frame. The handle has to be given back
// with MV1DeleteModelBase when the checks are done. The Euler test loads nothing and works on
// matrices alone.
class ConvertGeometryTest : public ModelTest {
 protected:
  // Position indices of every triangle of the base's meshes, in list order.
  std::vector<std::array<int, 3>> Triangles(ModelBase* b) {
    std::vector<std::array<int, 3>> out;
    for (int l = 0; l < b->triangleListCount; l++) {
      const BaseTriangleList& list = b->triangleLists[l];
      const BaseMesh& mesh = *list.mesh;
      for (int i = 0; i + 2 < list.indexCount; i += 3) {
        std::array<int, 3> t;
        for (int c = 0; c < 3; c++) {
          // List indices are local to their list, so they have to be translated before they can
          // address the mesh's vertex array.
          int mv = list.vertexToMeshVertex[list.indices[i + c]];
          // The vertex array is addressed in bytes with the stride stored in the mesh, so stepping
          // by sizeof(MeshVertex) would not be a valid replacement.
          t[c] = reinterpret_cast<const MeshVertex*>(mesh.vertices + mv * mesh.vertexStride)->positionIndex;
        }
        out.push_back(t);
      }
    }
    return out;
  }
  // The vertices argument brings its own count, braces and line end, for example "4 {...}" and a
  // line break, while face is a single face line without one. Returns the model handle, which is
  // negative on failure.
  int LoadFace(const std::string& vertices, const std::string& face, const std::string& materials = "") {
    return Load(materials + "Object \"o\" {\r\n\tdepth 0\r\n\tvertex " + vertices + "\tface 1 {\r\n\t\t" + face +
                "\r\n\t}\r\n}\r\nEof\r\n");
  }
};

using Tri = std::array<int, 3>;

// A convex quad is cut along corners 0 and 2. In both darts that diagonal would run outside the
// shape, so the cut joins 1 and 3. Larger polygons give 0 1 2, then 0 2 and the last corner, then
// a fan from the last corner: the hexagon continues with 5 2 3 and 5 3 4.
TEST_F(ConvertGeometryTest, PolygonsAreCutAsTheirShapeRequires) {
  struct Case {
    const char* name;
    const char* vertices;
    const char* face;
    std::vector<Tri> expected;
  } cases[] = {
      {"pentagon", "5 {\r\n0 0 0\r\n10 0 0\r\n12 8 0\r\n5 14 0\r\n-2 8 0\r\n}\r\n", "5 V(0 1 2 3 4)",
       {{0, 1, 2}, {0, 2, 4}, {4, 2, 3}}},
      {"hexagon", "6 {\r\n0 0 0\r\n10 0 0\r\n14 6 0\r\n10 12 0\r\n0 12 0\r\n-4 6 0\r\n}\r\n", "6 V(0 1 2 3 4 5)",
       {{0, 1, 2}, {0, 2, 5}, {5, 2, 3}, {5, 3, 4}}},
      {"convex quad", "4 {\r\n0 0 0\r\n10 0 0\r\n10 10 0\r\n0 10 0\r\n}\r\n", "4 V(0 1 2 3)", {{0, 1, 2}, {0, 2, 3}}},
      {"dart concave at 3", "4 {\r\n0 0 0\r\n10 0 0\r\n10 10 0\r\n7 3 0\r\n}\r\n", "4 V(0 1 2 3)",
       {{0, 1, 3}, {1, 2, 3}}},
      {"dart concave at 1", "4 {\r\n10 10 0\r\n7 3 0\r\n0 0 0\r\n10 0 0\r\n}\r\n", "4 V(0 1 2 3)",
       {{0, 1, 3}, {1, 2, 3}}},
  };
  for (const Case& c : cases) {
    int base = LoadFace(c.vertices, c.face);
    ASSERT_GE(base, 0) << c.name;
    // The comparison is exact, so the order of the triangles and the starting corner and winding
    // of each one count as well.
    EXPECT_EQ(Triangles(Base(base)), c.expected) << c.name;
    MV1DeleteModelBase(base);
  }
}

TEST_F(ConvertGeometryTest, DoubleSidedMaterialAddsAReversedCopyOfEachTriangle) {
  int base = LoadFace("4 {\r\n0 0 0\r\n10 0 0\r\n10 10 0\r\n0 10 0\r\n}\r\n", "4 V(0 1 2 3) M(0)",
                      "Material 1 {\r\n\t\"two\" dbls(1) col(1 1 1 1)\r\n}\r\n");
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  // Each copy follows its original directly with the corners reversed, so 0 1 2 is followed by 2 1
  // 0.
  std::vector<Tri> expected = {{0, 1, 2}, {2, 1, 0}, {0, 2, 3}, {3, 2, 0}};
  EXPECT_EQ(Triangles(b), expected);
  EXPECT_EQ(b->triangleCount, 4);
  // The copy faces the other way, so its corners carry the opposite normal.
  const BaseFrame& frame = b->frames[0];
  const BaseTriangleList& list = b->triangleLists[0];
  auto normalZ = [&](int corner) {
    int mv = list.vertexToMeshVertex[list.indices[corner]];
    const MeshVertex* v = reinterpret_cast<const MeshVertex*>(b->meshes[0].vertices + mv * b->meshes[0].vertexStride);
    return frame.normals[v->normalIndex].normal[2];
  };
  // Corner 0 belongs to the first triangle and corner 3 starts its copy. They are different
  // positions, but the quad is flat, so only the sign may differ.
  EXPECT_NEAR(normalZ(0), -normalZ(3), 1e-5);
  EXPECT_NEAR(std::fabs(normalZ(0)), 1.0f, 1e-5);
  MV1DeleteModelBase(base);
}

// A cube of 8 positions and 6 quads, with the given smoothing attributes.
std::string Cube(const std::string& attributes) {
  return "Object \"cube\" {\r\n\tdepth 0\r\n" + attributes +
         "\tvertex 8 {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1\r\n\t}\r\n"
         "\tface 6 {\r\n4 V(1 3 2 0)\r\n4 V(6 7 5 4)\r\n4 V(2 6 4 0)\r\n4 V(5 7 3 1)\r\n4 V(3 7 6 2)\r\n"
         "4 V(4 5 1 0)\r\n\t}\r\n}\r\nEof\r\n";
}

// The cube has 6 quads or 12 triangles. Sharing nothing gives 12 * 3 = 36 vertices, sharing within
// each side gives 6 * 4 = 24, and sharing across the edges leaves the 8 positions. The limit is
// compared with the 90 degrees between sides, so 89.5 splits them and 91 joins them.
TEST_F(ConvertGeometryTest, SmoothingAngleDecidesWhichCornersShareANormal) {
  struct Case {
    const char* attributes;
    int vertices;  // distinct mesh vertices of the cube
  } cases[] = {
      {"\tshading 0\r\n", 36},            // flat: every triangle has its own normals
      {"\tfacet 0\r\n", 36},              // angle 0 as well
      {"\tfacet 59.5\r\n", 24},           // sides split at the 90 degree edges
      {"\tfacet -10\r\n", 24},            // negative means 89.5 degrees
      {"\tfacet 91\r\n", 8},              // every edge smoothed
      {"\tshading 2\r\n\tfacet 91\r\n", 36},  // a shading other than 1 makes facet flat
  };
  for (const Case& c : cases) {
    int base = Load(Cube(c.attributes));
    ASSERT_GE(base, 0) << c.attributes;
    ModelBase* b = Base(base);
    EXPECT_EQ(b->meshes[0].vertexCount, c.vertices) << c.attributes;
    // Every normal is unit length and points out of the cube.
    const BaseFrame& f = b->frames[0];
    for (int v = 0; v < b->meshes[0].vertexCount; v++) {
      const MeshVertex* mv = reinterpret_cast<const MeshVertex*>(b->meshes[0].vertices + v * b->meshes[0].vertexStride);
      const float* n = f.normals[mv->normalIndex].normal;
      const float* p = FramePositionAt(f, mv->positionIndex);
      // Dot product of the normal with the direction from the cube's centre to the vertex. The
      // centre is (0.5, 0.5, -0.5) because z changes sign on loading: the text has 0 to 1, the
      // frame 0 to -1.
      float out = n[0] * (p[0] - 0.5f) + n[1] * (p[1] - 0.5f) + n[2] * (p[2] + 0.5f);
      EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4) << c.attributes;
      EXPECT_GT(out, 0.0f) << c.attributes;
    }
    MV1DeleteModelBase(base);
  }
}

// The 15000 quads make 30000 triangles. The first list takes 21834 of them, which is 65502 indices
// and stays below 65536, and the second takes the remaining 8166.
TEST_F(ConvertGeometryTest, ThirtyThousandTrianglesSplitInto21834And8166) {
  // 150 x 100 quads of a grid.
  const int columns = 150, rows = 100;
  std::string text = "Object \"grid\" {\r\n\tdepth 0\r\n\tvertex " + std::to_string((columns + 1) * (rows + 1)) + " {\r\n";
  for (int y = 0; y <= rows; y++)
    for (int x = 0; x <= columns; x++) text += std::to_string(x) + " " + std::to_string(y) + " 0\r\n";
  text += "\t}\r\n\tface " + std::to_string(columns * rows) + " {\r\n";
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < columns; x++) {
      // A row holds 151 vertices, so the quad at x = 0, y = 1 starts at 151 and uses 151, 302, 303
      // and 152.
      int a = y * (columns + 1) + x;
      text += "4 V(" + std::to_string(a) + " " + std::to_string(a + columns + 1) + " " +
              std::to_string(a + columns + 2) + " " + std::to_string(a + 1) + ")\r\n";
    }
  text += "\t}\r\n}\r\nEof\r\n";
  int base = Load(text);
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  // The split affects only the triangle lists; the mesh stays whole.
  ASSERT_EQ(b->meshCount, 1);
  ASSERT_EQ(b->triangleListCount, 2);
  EXPECT_EQ(b->triangleLists[0].indexCount, 65502);
  EXPECT_EQ(b->triangleLists[1].indexCount, 8166 * 3);
  EXPECT_EQ(b->triangleCount, 30000);
  for (int l = 0; l < 2; l++) {
    const BaseTriangleList& list = b->triangleLists[l];
    EXPECT_LT(list.vertexCount, 65536);
    // An ASSERT, so that a bad list stops at its first wrong index instead of reporting thousands.
    for (int i = 0; i < list.indexCount; i++) ASSERT_LT(list.indices[i], list.vertexCount);
    EXPECT_EQ(list.edgeIndexCount, list.indexCount);
  }
  MV1DeleteModelBase(base);
}

// Compares the rebuilt matrices and not the angles, since different triples can describe the same
// rotation. A middle angle beyond a quarter turn, for example, has an equivalent triple with a
// smaller one.
TEST_F(ConvertGeometryTest, EulerAnglesOfEveryOrderRebuildTheRotation) {
  const float angles[][3] = {{0.3f, -0.7f, 1.1f}, {-1.2f, 0.4f, -2.5f}, {2.0f, 1.3f, 0.1f}};
  for (int order = 0; order < 6; order++)
    for (const auto& a : angles) {
      float rotation[3][3], found[3], rebuilt[3][3];
      BuildRotation(order, a, rotation);
      ASSERT_EQ(DecomposeRotation(rotation, order, found), 0) << order;
      BuildRotation(order, found, rebuilt);
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(rebuilt[i][j], rotation[i][j], 1e-5) << order;
    }
}

// The texture coordinates are (0,1), (1,1), (1,0) and (0,0), so u grows with x and v falls as y
// grows. The tangent must therefore be +x, while the binormal lies along y and may have either
// sign.
TEST_F(ConvertGeometryTest, UvsGiveUnitTangentsPerpendicularBinormals) {
  int base = LoadFace("4 {\r\n0 0 0\r\n10 0 0\r\n10 10 0\r\n0 10 0\r\n}\r\n",
                      "4 V(0 1 2 3) UV(0 1 1 1 1 0 0 0)");
  ASSERT_GE(base, 0);
  const BaseFrame& f = Base(base)->frames[0];
  ASSERT_TRUE(f.flags & FRAME_FLAG_TANGENTS);
  for (int n = 0; n < f.normalCount; n++) {
    const FrameNormal& fn = f.normals[n];
    EXPECT_NEAR(fn.tangent[0], 1.0f, 1e-5);  // u grows along +x
    float dot = fn.tangent[0] * fn.binormal[0] + fn.tangent[1] * fn.binormal[1] + fn.tangent[2] * fn.binormal[2];
    EXPECT_NEAR(dot, 0.0f, 1e-5);
    EXPECT_NEAR(std::fabs(fn.binormal[1]), 1.0f, 1e-5);
  }
  MV1DeleteModelBase(base);
}

}  // namespace
