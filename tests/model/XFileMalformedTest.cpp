// X files that must not load: forged counts, lists and indices in both
// forms, every truncation, every failed allocation. Each fails with -1 and
// its log line, reads nothing outside the image and leaves nothing allocated.
#include "XFileTestSupport.h"

namespace {

// The header is sound, so a forged body fails on its own objects and not in the header checks.
std::string Text(const std::string& body) { return kXTextHeader + body; }
// Kept apart from the face so that a case can put a forged face list behind good positions. Valid
// corner indices are 0 to 2.
const std::string kPositions = "3; 0;0;0;, 0;1;0;, 1;0;0;;";
const std::string kTriangle = kPositions + " 1; 3;0,1,2;;";
// Places inside after the face list, still within the Mesh braces. The mesh itself is whole, so a
// failure comes from the nested object.
std::string MeshWith(const std::string& inside) { return Text("Mesh {" + kTriangle + inside + "}\n"); }
const std::string kMaterial = "Material M { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }\n";

// image owns its bytes, but log is a borrowed pointer, so the text behind it has to outlive the
// table.
struct Forged {
  const char* name;
  std::string image;
  const char* log;
};

TEST_F(XFileTest, ForgedTextFilesFailWithTheirLogLine) {
  // Declared before the table because the cases keep only its c_str() pointer; a temporary string
  // would leave them dangling.
  const std::string parseError = "Load XFile : オブジェクト  ( Mesh ) 解析中にエラーが発生しました";
  // Several cases sit right on the limit: corner index 3 with vertices 0 to 2, normal index 1 with
  // one normal, material index 1 with one material. The count of 2000000000 has a single position
  // behind it, so the values run out long before the count is reached.
  const Forged cases[] = {
      {"object not closed", Text("Frame A { Mesh {" + kTriangle), "予期しない EOF です"},
      {"values cut short", Text("Mesh { 3; 0;0;0;, 0;1;"), parseError.c_str()},
      {"word for a number", Text("Mesh { three; }"), parseError.c_str()},
      {"vertex count beyond the text", Text("Mesh { 2000000000; 0;0;0;; }"), parseError.c_str()},
      {"negative vertex count", Text("Mesh { -1; }"), parseError.c_str()},
      {"face index past the vertices", Text("Mesh {" + kPositions + " 1; 3;0,1,3;; }"),
       "Load XFile : 面の頂点インデックス( 3 )が範囲外です"},
      {"negative corner count", Text("Mesh {" + kPositions + " 1; -3;0,1,2;; }"), parseError.c_str()},
      {"texture coordinates for two of three vertices", MeshWith("MeshTextureCoords { 2; 0;0;, 1;1;; }"),
       "Load XFile : テクスチャ座標の数( 2 )と頂点座標の数( 3 )が違いました"},
      {"normals for another face count", MeshWith("MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; }"),
       "Load XFile : メッシュリストの面の数( 1 )と法線の面の数( 2 )が違いました"},
      {"normal face of other corners", MeshWith("MeshNormals { 1; 0;0;1;; 1; 4;0,0,0,0;; }"),
       "Load XFile : 0 番目の面の頂点数と法線の面の頂点数が違いました"},
      {"normal index past the normals", MeshWith("MeshNormals { 1; 0;0;1;; 1; 3;0,1,0;; }"),
       "Load XFile : 面の頂点インデックス( 1 )が範囲外です"},
      {"material index not below the count", MeshWith("MeshMaterialList { 1; 1; 1;; " + kMaterial + "}"),
       "Load XFile : nMaterials より大きいマテリアルインデックスがありました"},
      {"fewer materials than declared", MeshWith("MeshMaterialList { 2; 1; 0;; " + kMaterial + "}"),
       "Load XFile : マテリアルリストのマテリアル数( 2 )と実際のマテリアルの数( 1 )が違いました"},
      {"vertex colour of no vertex", MeshWith("MeshVertexColors { 1; 7; 1;0;0;1;;; }"),
       "Load XFile : 頂点カラーの頂点インデックス( 7 )が範囲外です"},
      {"skin bone that is no frame", MeshWith("SkinWeights { \"Ghost\"; 1; 0; 1.0; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }"),
       "Read Model Convert Error : フレーム Mesh のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました"},
      {"skin weight on no vertex",
       Text("Frame B { Mesh {" + kTriangle +
            "SkinWeights { \"B\"; 1; 5; 1.0; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } } }"),
       "Read Model Convert Error : 頂点へのボーンの影響に関するデータの初期化に失敗しました"},
      {"unterminated texture name", Text("Material M { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"a.png"),
       "Load XFile : オブジェクト  ( TextureFilename ) 解析中にエラーが発生しました"},
      {"animation key with too few values",
       Text("Frame B { }\nAnimationSet S { Animation { { B } AnimationKey { 0; 1; 0;3;1,0,0;;; } } }"),
       "Load XFile : アニメーションキーの値の数( 3 )が足りません"},
      {"unknown block never closed", Text("Header { 1; 0; 1;"), "予期しない EOF です"},
  };
  for (const Forged& c : cases) ExpectRejected(c.image, c.log, c.name);
}

// Two faults recur: a list of the right kind with the wrong number of values, logged with the
// number needed, and a list of the other kind. Spellings such as FloadList and IntergerList are
// the loader's own log text, so they can change only together with it.
TEST_F(XFileTest, ForgedBinaryFilesFailWithTheirLogLine) {
  // XBinaryTriangle leaves the mesh open, so a nested object can follow in the same chain. Of the
  // two Close calls after it, the first ends that object and the second the mesh.
  auto mesh = [](XBinary& b) -> XBinary& { return XBinaryTriangle(b); };
  std::vector<Forged> cases;
  // Takes the image out of b at once, so the XBinary may end with its block and the next case
  // starts from a new one.
  auto add = [&](const char* name, const XBinary& b, const char* log) { cases.push_back({name, b.Image(), log}); };
  {
    XBinary b;
    add("material list of ten", b.Object("Material").Floats({1, 1, 1, 1, 0, 0, 0, 0, 0, 0}).Close(),
        "Load XFile : Material Not 11");
  }
  {
    XBinary b;
    add("material as integers", b.Object("Material").Ints({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}).Close(),
        "Load XFile : Material FloadList");
  }
  {
    XBinary b;
    // Three vertices need 3 * 3 = 9 floats and the list has 6.
    add("mesh positions short", b.Object("Mesh").Ints({3}).Floats({0, 0, 0, 1, 1, 1}).Close(),
        "Load XFile : Mesh Not 9 ( 6 )");
  }
  {
    XBinary b;
    add("mesh positions missing", b.Object("Mesh").Ints({3}).Ints({0, 0, 0}).Close(), "Load XFile : Mesh FloadList");
  }
  {
    XBinary b;
    add("normals short", mesh(b).Object("MeshNormals").Ints({1}).Floats({0, 0}).Close().Close(),
        "Load XFile : MeshNormals Not 3 ( 2 )");
  }
  {
    XBinary b;
    add("texture coordinates short", mesh(b).Object("MeshTextureCoords").Ints({3}).Floats({0, 0, 1, 1}).Close().Close(),
        "Load XFile : MeshTextureCorrds Not 6 ( 4 )");
  }
  {
    XBinary b;
    add("texture coordinates as integers", mesh(b).Object("MeshTextureCoords").Ints({3}).Ints({0, 0}).Close().Close(),
        "Load XFile : MeshTextureCorrds FloadList");
  }
  {
    XBinary b;
    add("material list as floats", mesh(b).Object("MeshMaterialList").Floats({1, 1, 0}).Close().Close(),
        "Load XFile : MeshMaterialList IntergerList");
  }
  {
    XBinary b;
    add("vertex colour as integers", mesh(b).Object("MeshVertexColors").Ints({1, 0}).Ints({1, 0, 0, 1}).Close().Close(),
        "Load XFile : IndexedColor FloadList");
  }
  {
    XBinary b;
    add("matrix of fifteen", b.Object("Frame").Object("FrameTransformMatrix").Floats(std::vector<double>(15, 0)).Close().Close(),
        "Load XFile : FrameTransformMatrix Not 16 ( 15 )");
  }
  {
    XBinary b;
    add("matrix as integers", b.Object("Frame").Object("FrameTransformMatrix").Ints(std::vector<int>(16, 0)).Close().Close(),
        "Load XFile : FrameTransformMatrix FloadList");
  }
  {
    XBinary b;
    // Here a first list of four floats is read as one row. Rows are numbered from 0, so the short
    // second row is No.1.
    add("matrix row of three",
        b.Object("Frame").Object("FrameTransformMatrix").Floats({1, 0, 0, 0}).Floats({0, 1, 0}).Close().Close(),
        "Load XFile : FrameTransformMatrix MatrixLine No.1 Not 4 ( 3 )");
  }
  {
    XBinary b;
    add("matrix row missing", b.Object("Frame").Object("FrameTransformMatrix").Floats({1, 0, 0, 0}).Ints({0}).Close().Close(),
        "Load XFile : FrameTransformMatrix MatrixLine No.1 FloadList");
  }
  {
    XBinary b;
    add("skin header of two", mesh(b).Object("XSkinMeshHeader").Ints({1, 2}).Close().Close(),
        "Load XFile : XSkinMeshHeader Not 3 ( 2 )");
  }
  {
    XBinary b;
    add("skin header as floats", mesh(b).Object("XSkinMeshHeader").Floats({1, 2, 3}).Close().Close(),
        "Load XFile : XSkinMeshHeader IntergerList");
  }
  {
    XBinary b;
    // The leading 2 announces two vertex indices, so 1 + 2 = 3 integers are due and 2 are there.
    add("skin vertices short", mesh(b).Object("SkinWeights").String("B").Ints({2, 0}).Close().Close(),
        "Load XFile : SkinWeights TargetVertex Not 3 ( 2 )");
  }
  {
    XBinary b;
    add("skin vertices as floats", mesh(b).Object("SkinWeights").String("B").Floats({1, 0}).Close().Close(),
        "Load XFile : SkinWeights TargetVertex IntegerList");
  }
  {
    XBinary b;
    // One weight and a 4x4 matrix make 1 + 16 = 17 floats.
    add("skin weights short", mesh(b).Object("SkinWeights").String("B").Ints({1, 0}).Floats({1, 0, 0}).Close().Close(),
        "Load XFile : SkinWeights WeightValue Not 17 ( 3 )");
  }
  {
    XBinary b;
    add("skin weights missing", mesh(b).Object("SkinWeights").String("B").Ints({1, 0}).Ints({1}).Close().Close(),
        "Load XFile : SkinWeights WeightValue FloatList");
  }
  {
    XBinary b;
    // A list claiming two thousand million floats in a file of a few bytes.
    add("float list longer than the file", b.Object("Mesh").Ints({3}).Token(7).U32(0x7FFFFFF0).Close(),
        "Load XFile : Mesh FloadList");
  }
  {
    XBinary b;
    add("name longer than the file", b.Token(1).U32(0xFFFFFFF0).Raw("Mesh"), "予期しない EOF です");
  }
  {
    XBinary b;
    add("object not closed", mesh(b), "予期しない EOF です");
  }
  for (const Forged& c : cases) ExpectRejected(c.image, c.log, c.name);
}

// Every prefix of a file either loads or fails cleanly; nothing leaks and
// the sanitizer build sees every read stay inside the copy of the prefix.
TEST_F(XFileTest, EveryTruncationLoadsOrFailsCleanly) {
  for (const char* file : {"skinned.bin32.x", "frames.bin64.x", "frames.x"}) {
    const std::string image = XDataFile(file);
    int failed = 0;
    // Starts with the empty image and stops one byte before the whole file, so only cut files are
    // counted.
    for (size_t length = 0; length < image.size(); length++) {
      int64_t before = TrackedTotalSize();
      int base = LoadX(image.substr(0, length));
      if (base >= 0) MV1DeleteModelBase(base);
      else failed++;
      ASSERT_EQ(TrackedTotalSize(), before) << file << " cut at " << length;
    }
    // Not every prefix has to fail, since a cut close to the end may still load. Of 1000 prefixes
    // more than 900 must, which catches a loader that accepts half-read files.
    EXPECT_GT(failed, static_cast<int>(image.size()) * 9 / 10) << file;
  }
}

TEST_F(XFileTest, EveryFailedAllocationFailsTheLoadWithoutLeaking) {
  for (const char* file : {"skinned.x", "frames.bin32.x"}) {
    const std::string image = XDataFile(file);
    int failures = 0, n = 1;
    // Fails the n-th allocation, one n per round. A successful load does not end the scan until n
    // passes 600, because a load may survive one failed allocation and still fail at a later one.
    for (;; n++) {
      int64_t before = TrackedTotalSize();
      TrackedFailNthAlloc(n);
      int base = LoadX(image);
      // Disarmed at once, so that the deletion and the checks run with allocation working again.
      TrackedFailNthAlloc(0);
      if (base >= 0) {
        MV1DeleteModelBase(base);
        // Past the last allocation of the load nothing fails any more.
        if (n > 600) break;
      } else {
        failures++;
      }
      ASSERT_EQ(TrackedTotalSize(), before) << file << " allocation " << n;
      // Bounds the loop, which would run on if the load kept failing however large n grew.
      ASSERT_LT(n, 5000) << file;
    }
    // Shows that the injected failures reached the loader; without this the scan could pass having
    // tested nothing.
    EXPECT_GT(failures, 50) << file;
  }
}

}  // namespace
