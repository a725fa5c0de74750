// Metasequoia materials: attributes, "NoMaterial", per-object material
// lists and the fate of unused materials' textures.
#include "ModelTestSupport.h"

namespace {

// Used as a printf format: the %s after V(0 1 2) takes the rest of the face line, so a literal
// percent sign added here would have to be doubled. It ends with Eof and therefore goes last in a
// document.
const char kTriangle[] =
    "Object \"tri\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t10 0 0\r\n\t\t0 10 0\r\n\t}\r\n"
    "\tface 1 {\r\n\t\t3 V(0 1 2)%s\r\n\t}\r\n}\r\nEof\r\n";

// faceTail brings its own leading space, as in " M(0)"; an empty one leaves the face without a
// material. snprintf would cut the text at 511 characters.
std::string Triangle(const char* faceTail) {
  char text[512];
  std::snprintf(text, sizeof(text), kTriangle, faceTail);
  return text;
}

class MqoMaterialTest : public ModelTest {};

TEST_F(MqoMaterialTest, AttributesFollowTheWorkingColour) {
  int base = Load(
      "Material 1 {\r\n\t\"red\" shader(3) col(1 0 0 0.5) dif(0.8) amb(0.6) emi(0.5) spc(0.25) power(5) "
      "vcol(1) uv(0.5 2)\r\n}\r\n" +
      Triangle(" M(0)"));
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->materialCount, 2);  // the file's and "NoMaterial"
  const BaseMaterial& m = b->materials[0];
  EXPECT_STREQ(m.name, "red");
  // Worked from col(1 0 0 0.5): diffuse is the colour times dif, 1 * 0.8 = 0.8 in red, with alpha
  // 0.5 taken from col. Emissive is the colour times emi, 0.5 in red only. Ambient and specular do
  // not take the colour and come out grey, 0.6 and 0.25.
  const float diffuse[4] = {0.8f, 0, 0, 0.5f}, ambient[4] = {0.6f, 0.6f, 0.6f, 0}, emissive[4] = {0.5f, 0, 0, 0},
              specular[4] = {0.25f, 0.25f, 0.25f, 0};
  for (int c = 0; c < 4; c++) {
    EXPECT_FLOAT_EQ(m.diffuse[c], diffuse[c]) << c;
    EXPECT_FLOAT_EQ(m.ambient[c], ambient[c]) << c;
    EXPECT_FLOAT_EQ(m.emissive[c], emissive[c]) << c;
    EXPECT_FLOAT_EQ(m.specular[c], specular[c]) << c;
  }
  // power(5) is stored as 20, so the file's number is scaled, not copied.
  EXPECT_FLOAT_EQ(m.power, 20.0f);
  EXPECT_EQ(m.blendMode, 1);
  EXPECT_EQ(m.blendParam, 255);
  EXPECT_EQ(m.alphaTestEnable, 0);
  EXPECT_STREQ(b->materials[1].name, "NoMaterial");
  // Half-transparent material: the mesh is drawn as semi-transparent.
  ASSERT_EQ(b->meshCount, 1);
  EXPECT_EQ(b->meshes[0].semiTransparent, 1);
  EXPECT_EQ(b->meshes[0].material, &b->materials[0]);
  MV1DeleteModelBase(base);
}

// There is no Material chunk and the face has no M, so the loader's own record is the only one and
// has to serve the mesh.
TEST_F(MqoMaterialTest, WithoutMaterialChunkFacesUseWhiteNoMaterial) {
  int base = Load(Triangle(""));
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->materialCount, 1);
  EXPECT_STREQ(b->materials[0].name, "NoMaterial");
  ASSERT_EQ(b->meshCount, 1);
  const MeshVertex* v = reinterpret_cast<const MeshVertex*>(b->meshes[0].vertices);
  for (int c = 0; c < 4; c++) EXPECT_EQ(v->diffuse[c], 255);
  EXPECT_EQ(b->meshes[0].semiTransparent, 0);
  MV1DeleteModelBase(base);
}

TEST_F(MqoMaterialTest, ThreeMaterialsInOneObjectMakeThreeMeshesInFirstUseOrder) {
  int base = Load(
      "Material 3 {\r\n\t\"a\" col(1 0 0 1)\r\n\t\"b\" col(0 1 0 1)\r\n\t\"c\" col(0 0 1 1)\r\n}\r\n"
      "Object \"o\" {\r\n\tdepth 0\r\n\tvertex 4 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t\t1 1 0\r\n\t}\r\n"
      "\tface 4 {\r\n\t\t3 V(0 1 2) M(2)\r\n\t\t3 V(1 3 2) M(0)\r\n\t\t3 V(0 2 1) M(1)\r\n\t\t3 V(1 2 3) M(2)\r\n"
      "\t}\r\n}\r\nEof\r\n");
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  // The faces use materials 2, 0, 1, 2. The first three uses open meshes for c, a and b; the last
  // face joins mesh 0, which therefore holds two of the four triangles.
  ASSERT_EQ(b->meshCount, 3);
  ASSERT_EQ(b->frameCount, 1);
  EXPECT_EQ(b->frames[0].meshCount, 3);
  EXPECT_STREQ(b->meshes[0].material->name, "c");
  EXPECT_EQ(b->meshes[0].faceCount, 2);
  EXPECT_STREQ(b->meshes[1].material->name, "a");
  EXPECT_STREQ(b->meshes[2].material->name, "b");
  EXPECT_EQ(b->triangleCount, 4);
  MV1DeleteModelBase(base);
}

TEST_F(MqoMaterialTest, UnusedMaterialKeepsItsRecordButNoTexture) {
  int base = Load(
      "Material 2 {\r\n\t\"used\" col(1 1 1 1) tex(\"used.png\")\r\n\t\"unused\" col(1 1 1 1) tex(\"unused.png\")\r\n}\r\n" +
      Triangle(" M(0)"));
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->materialCount, 3);
  EXPECT_EQ(b->materials[0].diffuseLayerCount, 1);
  // No face uses material 1, so it loses its layer, and the test below has to reach its texture by
  // index.
  EXPECT_EQ(b->materials[1].diffuseLayerCount, 0);
  ASSERT_EQ(b->textureCount, 2);  // the record stays and is loaded with the others
  EXPECT_STREQ(b->textures[b->materials[0].diffuseLayers[0].texture].colorPath, "used.png");
  EXPECT_STREQ(b->textures[1].colorPath, "unused.png");
  // Neither file exists: the texture stands in white rather than failing.
  EXPECT_EQ(b->textures[0].placeholder, 1);
  MV1DeleteModelBase(base);
}

TEST_F(MqoMaterialTest, SharedTextureFileIsOneTextureAndAplaneGivesAlphaPath) {
  int base = Load(
      "Material 3 {\r\n\t\"a\" tex(\"wood.png\")\r\n\t\"b\" tex(\"wood.png\")\r\n"
      "\t\"c\" tex(\"leaf.png\") aplane(\"leaf_mask.png\")\r\n}\r\n"
      "Object \"o\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n"
      "\tface 3 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t\t3 V(0 1 2) M(1)\r\n\t\t3 V(0 1 2) M(2)\r\n\t}\r\n}\r\nEof\r\n");
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  // Three tex entries give two textures: a and b name the same file without an alpha plane, so
  // they share one index.
  ASSERT_EQ(b->textureCount, 2);
  EXPECT_EQ(b->materials[0].diffuseLayers[0].texture, b->materials[1].diffuseLayers[0].texture);
  const BaseTexture& leaf = b->textures[b->materials[2].diffuseLayers[0].texture];
  EXPECT_STREQ(leaf.colorPath, "leaf.png");
  EXPECT_STREQ(leaf.alphaPath, "leaf_mask.png");
  EXPECT_EQ(WideStrCmp(leaf.wideAlphaPath, u"leaf_mask.png"), 0);
  MV1DeleteModelBase(base);
}

TEST_F(MqoMaterialTest, ObjectWhoseOnlyMaterialIsInvisibleHasNoMesh) {
  int base = Load("Material 1 {\r\n\t\"ghost\" col(1 1 1 0)\r\n}\r\n" + Triangle(" M(0)"));
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  EXPECT_EQ(b->frameCount, 1);
  // The only material has alpha 0, so its face yields no mesh, yet the object still gets its
  // frame.
  EXPECT_EQ(b->frames[0].meshCount, 0);
  EXPECT_EQ(b->meshCount, 0);
  MV1DeleteModelBase(base);
}

TEST_F(MqoMaterialTest, VertexColoursKeepAlphaAboveHalfAndMultiplyTheMaterial) {
  // 0x80FF4020 = 2164211744 and 0xFF000000 = 4278190080: alpha bytes 128 and 255.
  int base = Load(
      "Material 1 {\r\n\t\"half\" col(0.5 1 1 1) dif(1)\r\n}\r\n"
      "Object \"o\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n"
      "\tface 2 {\r\n\t\t3 V(0 1 2) COL(2164211744 4278190080 4294967295)\r\n"
      "\t\t3 V(0 2 1) M(0) COL(4294967295 4294967295 4294967295)\r\n\t}\r\n}\r\nEof\r\n");
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->meshCount, 2);
  // Mesh 0: "NoMaterial" (first used by face 0), colours taken as they are.
  const BaseMesh& plain = b->meshes[0];
  EXPECT_STREQ(plain.material->name, "NoMaterial");
  EXPECT_EQ(plain.usesVertexColor, 1);
  ASSERT_EQ(plain.vertexCount, 3);
  // Steps by the mesh's own vertexStride in bytes. Indexing a MeshVertex array would go wrong for
  // a mesh whose stride differs from sizeof(MeshVertex).
  auto vertex = [](const BaseMesh& m, int i) {
    return reinterpret_cast<const MeshVertex*>(m.vertices + static_cast<size_t>(i) * m.vertexStride);
  };
  const MeshVertex* v0 = vertex(plain, 0);
  // COL is packed as 0xAABBGGRR while the vertex stores B, G, R, A, so red 0x20 from the lowest
  // byte ends up at index 2.
  EXPECT_EQ(v0->diffuse[2], 0x20);  // R
  EXPECT_EQ(v0->diffuse[1], 0x40);  // G
  EXPECT_EQ(v0->diffuse[0], 0xFF);  // B
  EXPECT_EQ(v0->diffuse[3], 0x80);  // A
  EXPECT_EQ(vertex(plain, 1)->diffuse[3], 0xFF);
  EXPECT_EQ(vertex(plain, 1)->diffuse[2], 0);
  // Due to the first corner alone: its alpha is 128, while the other two have 255.
  EXPECT_EQ(plain.hasTranslucentVertex, 1);
  // Mesh 1: white COL times the material's diffuse (0.5, 1, 1).
  const MeshVertex* w = vertex(b->meshes[1], 0);
  // 255 * 0.5 = 127.5 is cut to 127, not rounded; the channels with factor 1 stay 255.
  EXPECT_EQ(w->diffuse[2], 127);
  EXPECT_EQ(w->diffuse[1], 255);
  EXPECT_EQ(w->diffuse[3], 255);
  MV1DeleteModelBase(base);
}

TEST_F(MqoMaterialTest, ShiftJisNamesKeepTrailBytesInsideQuotes) {
  // "表" and "ソ" end in 0x5C; a quote inside the name would end it early.
  int base = Load(
      "Material 1 {\r\n\t\"\x95\x5C\" col(1 1 1 1)\r\n}\r\n"
      "Object \"\x83\x5C\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n\t}\r\n"
      "\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n");
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  // The wide names show that both bytes were decoded as one character. 0x5C alone is a backslash,
  // and a parser that took it for an escape would swallow the closing quote.
  EXPECT_EQ(WideStrCmp(b->materials[0].wideName, u"表"), 0);
  EXPECT_EQ(WideStrCmp(b->frames[0].wideName, u"ソ"), 0);
  // The narrow name keeps the file's Shift-JIS bytes unconverted.
  EXPECT_STREQ(b->frames[0].name, "\x83\x5C");
  MV1DeleteModelBase(base);
}

TEST_F(MqoMaterialTest, AlphaPlaneOnASharedTextureLeavesTheOtherMaterialAlone) {
  int base = Load(
      "Material 2 {\r\n\t\"plain\" tex(\"leaf.png\")\r\n\t\"masked\" tex(\"leaf.png\") aplane(\"mask.png\")\r\n}\r\n"
      "Object \"o\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n\t}\r\n"
      "\tface 2 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t\t3 V(0 2 1) M(1)\r\n\t}\r\n}\r\nEof\r\n");
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  const BaseTexture& plain = b->textures[b->materials[0].diffuseLayers[0].texture];
  const BaseTexture& masked = b->textures[b->materials[1].diffuseLayers[0].texture];
  // The first material asks for leaf.png without a mask, the second with one. Writing the mask
  // into a shared record would mask the first material too, so the two need separate textures with
  // the same colour path.
  EXPECT_EQ(plain.alphaPath, nullptr);
  EXPECT_STREQ(masked.colorPath, "leaf.png");
  EXPECT_STREQ(masked.alphaPath, "mask.png");
  EXPECT_EQ(b->textureCount, 2);
  MV1DeleteModelBase(base);
}

}  // namespace
