// The generated X grid of the model-loading benchmarks.
#include "BenchXGrid.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Appends binary X records to a string it doesn't own. Numbers are copied in the machine's byte
// order, which has to be little-endian for the file to be valid.
struct BinaryWriter {
  std::string& out;
  void Token(uint16_t t) { out.append(reinterpret_cast<const char*>(&t), 2); }
  void U32(uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
  // A name is its token, its length and its characters, with no terminating zero.
  void Name(const char* s) {
    Token(1);
    U32(static_cast<uint32_t>(std::strlen(s)));
    out += s;
  }
  // The count is in elements, while the copy takes four bytes for each.
  void Ints(const int* v, size_t n) {
    Token(6);
    U32(static_cast<uint32_t>(n));
    out.append(reinterpret_cast<const char*>(v), 4 * n);
  }
  void Floats(const float* v, size_t n) {
    Token(7);
    U32(static_cast<uint32_t>(n));
    out.append(reinterpret_cast<const char*>(v), 4 * n);
  }
};

}  // namespace

// The arrays are computed once and then written twice, so the text and the binary describe the
// same mesh.
XGrid MakeXGrid(int columns, int rows) {
  const int triangles = columns * rows * 2, vertices = (columns + 1) * (rows + 1);
  XGrid g;
  std::vector<float> positions, normals, uvs;
  for (int y = 0; y <= rows; y++)
    for (int x = 0; x <= columns; x++) {
      float h = static_cast<float>(5.0 * std::sin(x * 0.05) * std::cos(y * 0.05));
      positions.insert(positions.end(), {static_cast<float>(x), h, static_cast<float>(y)});
      normals.insert(normals.end(), {0, 1, 0});
      uvs.insert(uvs.end(), {x / float(columns), y / float(rows)});
    }
  // Both lists begin with the counts the format wants: the triangles in faces, the materials and
  // then the triangles in materials. The binary part can write them whole.
  std::vector<int> faces = {triangles}, materials = {2, triangles};
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < columns; x++) {
      int a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
      // Each triangle takes four ints, its corner count 3 and then three indices. In the
      // 500-column grid, cell (0, 0) gives 3, 0, 501, 1 and 3, 1, 501, 502.
      faces.insert(faces.end(), {3, a, c, b, 3, b, c, d});
      int material = x < columns / 2 ? 0 : 1;
      materials.insert(materials.end(), {material, material});
    }

  std::string& t = g.text;
  // Reserves 64 MiB so that the many small appends needn't move the string.
  t.reserve(64u << 20);
  t += "xof 0303txt 0032\n";
  const char* kMaterials =
      "Material Left { 1.0;0.5;0.25;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n"
      "Material Right { 0.25;0.5;1.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n";
  t += kMaterials;
  t += "Frame Grid {\nMesh {\n" + std::to_string(vertices) + ";\n";
  char line[128];
  for (int i = 0; i < vertices; i++) {
    // Entries are separated by a comma, and the last one ends with a semicolon.
    std::snprintf(line, sizeof(line), "%.4f;%.4f;%.4f;%c\n", positions[3 * i], positions[3 * i + 1], positions[3 * i + 2],
                  i + 1 < vertices ? ',' : ';');
    t += line;
  }
  // list[0] is the count. From index 1 the loop goes in steps of four and skips each leading 3,
  // which the format string writes itself.
  auto writeFaces = [&](const std::vector<int>& list) {
    t += std::to_string(list[0]) + ";\n";
    for (size_t i = 1; i < list.size(); i += 4) {
      std::snprintf(line, sizeof(line), "3;%d,%d,%d;%c\n", list[i + 1], list[i + 2], list[i + 3], i + 4 < list.size() ? ',' : ';');
      t += line;
    }
  };
  writeFaces(faces);
  t += "MeshNormals {\n" + std::to_string(vertices) + ";\n";
  for (int i = 0; i < vertices; i++) t += i + 1 < vertices ? "0.0;1.0;0.0;,\n" : "0.0;1.0;0.0;;\n";
  // There is one normal per vertex in the same order, so the normals reuse the position indices.
  writeFaces(faces);
  t += "}\nMeshTextureCoords {\n" + std::to_string(vertices) + ";\n";
  for (int i = 0; i < vertices; i++) {
    std::snprintf(line, sizeof(line), "%.5f;%.5f;%c\n", uvs[2 * i], uvs[2 * i + 1], i + 1 < vertices ? ',' : ';');
    t += line;
  }
  t += "}\nMeshMaterialList {\n2;\n" + std::to_string(triangles) + ";\n";
  // The 2 skips the leading counts. The last triangle lies in the last column and has material 1,
  // so only that branch needs the closing semicolon.
  for (int i = 0; i < triangles; i++) t += materials[2 + i] ? (i + 1 < triangles ? "1,\n" : "1;\n") : "0,\n";
  t += "{ Left }\n{ Right }\n}\n}\n}\n";

  std::string& b = g.binary;
  b.reserve(32u << 20);
  b += "xof 0303bin 0032";
  BinaryWriter w{b};
  // Four colour values, the power, then two groups of three, in the order of the text materials.
  const float left[11] = {1, 0.5f, 0.25f, 1, 5, 0, 0, 0, 0, 0, 0}, right[11] = {0.25f, 0.5f, 1, 1, 5, 0, 0, 0, 0, 0, 0};
  for (int m = 0; m < 2; m++) {
    w.Name("Material");
    w.Name(m ? "Right" : "Left");
    // Tokens 10 and 11 stand where the text has an opening and a closing brace.
    w.Token(10);
    w.Floats(m ? right : left, 11);
    w.Token(11);
  }
  const int vertexCount = vertices;
  w.Name("Frame");
  w.Name("Grid");
  w.Token(10);
  w.Name("Mesh");
  w.Token(10);
  w.Ints(&vertexCount, 1);
  w.Floats(positions.data(), positions.size());
  w.Ints(faces.data(), faces.size());
  w.Name("MeshNormals");
  w.Token(10);
  w.Ints(&vertexCount, 1);
  w.Floats(normals.data(), normals.size());
  w.Ints(faces.data(), faces.size());
  w.Token(11);
  w.Name("MeshTextureCoords");
  w.Token(10);
  w.Ints(&vertexCount, 1);
  w.Floats(uvs.data(), uvs.size());
  w.Token(11);
  w.Name("MeshMaterialList");
  w.Token(10);
  w.Ints(materials.data(), materials.size());
  // The order decides the material index: Left is 0, Right is 1.
  for (const char* name : {"Left", "Right"}) {
    w.Token(10);
    w.Name(name);
    w.Token(11);
  }
  // Closes the material list, the mesh and the frame.
  w.Token(11);
  w.Token(11);
  w.Token(11);
  return g;
}

