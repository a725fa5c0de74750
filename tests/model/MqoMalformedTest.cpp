// Malformed Metasequoia files: each fails with -1, its log line and no
// tracked memory left behind; so does every failed allocation.
#include "ModelTestSupport.h"

namespace {

// One sound material chunk placed before the object cases, so parsing reaches the object before it
// meets the fault. It makes M(0) valid and M(1) the first number out of range.
const std::string kMaterial = "Material 1 {\r\n\t\"m\" col(1 1 1 1)\r\n}\r\n";

// Depth and a closed block of three vertices come before `inside`, so corner indices 0 to 2 are
// valid and the fault sits in `inside`. That text must end with a line break, because the object's
// closing brace follows it directly. A vertex block passed here is the object's second one.
std::string WithObject(const std::string& inside) {
  return kMaterial + "Object \"obj\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n\t}\r\n" + inside +
         "}\r\nEof\r\n";
}
// Wraps one face line in a block that declares one face, which keeps count errors out of the
// corner, M, UV and COL cases.
std::string WithFace(const std::string& face) { return WithObject("\tface 1 {\r\n\t\t" + face + "\r\n\t}\r\n"); }

struct Malformed {
  const char* name;
  std::string body;
  const char* log;
};

class MqoMalformedTest : public ModelTest {
 protected:
  // -1, the expected last log line, and the tracked totals unchanged.
  void ExpectRejected(const std::string& image, const char* log, const char* name) {
    // Both totals are read before the load and compared after it. The block count also shows a
    // change in which the byte sizes happen to cancel out.
    int64_t before = TrackedTotalSize();
    int countBefore = TrackedCount();
    size_t mark = LogMark();
    EXPECT_EQ(LoadImage(image), -1) << name;
    EXPECT_EQ(TrackedTotalSize(), before) << name;
    EXPECT_EQ(TrackedCount(), countBefore) << name;
    std::vector<std::string> lines = LogSince(mark);
    // back() on an empty vector is undefined, so this has to be an ASSERT. It returns from this
    // helper only, and the caller's loop goes on with the next case.
    ASSERT_FALSE(lines.empty()) << name;
    if (log) {
      EXPECT_EQ(lines.back(), log) << name;
    }
  }
};

TEST_F(MqoMalformedTest, EachFaultFailsWithItsLogLineAndLeaksNothing) {
  // Messages number materials and corners from 0: V(0 1 3) on three vertices is reported at corner
  // 2, V(-1 1 2) at corner 0. A vertex count of 2000000000 must be refused as a count, with the
  // same message as -3. The unclosed face case declares one face and lists two, so the second
  // stands where the brace is expected.
  const Malformed cases[] = {
      {"negative material count", "Material -1 {\r\n}\r\n", "MQO Load Error : マテリアルの数( -1 )が不正です"},
      {"no brace after count", "Material 1 \"m\"\r\n", "MQO Load Error : Material 数の後に { がありません"},
      {"unquoted material name", "Material 1 {\r\n\tm col(1 1 1 1)\r\n}\r\n",
       "MQO Load Error : No.0 の Material 名の取得に失敗しました"},
      {"attribute without (", "Material 1 {\r\n\t\"m\" col 1 1 1 1\r\n}\r\n",
       "MQO Load Error : No.0 の Material の col の後に ( がありませんでした"},
      {"attribute without )", "Material 1 {\r\n\t\"m\" dif(0.5\r\n}\r\n",
       "MQO Load Error : No.0 の Material の dif の数値の後に ) がありませんでした"},
      {"unquoted tex", "Material 1 {\r\n\t\"m\" tex(a.png)\r\n}\r\n",
       "MQO Load Error : No.0 の tex の文字列読み込みに失敗しました"},
      {"unquoted aplane", "Material 1 {\r\n\t\"m\" aplane(a.png)\r\n}\r\n",
       "MQO Load Error : No.0 の aplane の文字列読み込みに失敗しました"},
      {"unquoted bump", "Material 1 {\r\n\t\"m\" bump(a.png)\r\n}\r\n",
       "MQO Load Error : No.0 の bump の文字列読み込みに失敗しました"},
      {"bad byte in a material line", "Material 1 {\r\n\t\"m\" col(1 1 1 1) @\r\n}\r\n",
       "MQO Load Error : No.0 の Material の読み込み中にエラーが発生しました"},
      {"materials not closed", "Material 1 {\r\n\t\"m\"\r\nObject \"o\" {\r\n}\r\n",
       "MQO Load Error : Material チャンクの終端に } がありません"},
      {"unterminated string", "Scene {\r\n\t\"abc\r\n", "MQO Load Error : 予期せぬ EOF です"},
      {"unquoted object name", kMaterial + "Object obj {\r\n}\r\n",
       "MQO Load Error : Object チャンクの名前の取得に失敗しました"},
      {"object without brace", kMaterial + "Object \"obj\" depth 0\r\n",
       "MQO Load Error : Object チャンク名の後に { がありません"},
      {"object cut after brace", kMaterial + "Object \"obj\" {",
       "MQO Load Error : Object チャンクの depth 取得に失敗しました"},
      {"depth above 1024", kMaterial + "Object \"obj\" {\r\n\tdepth 1025\r\n}\r\n",
       "MQO Load Error : Object obj チャンクの depth の値( 1025 )が不正です"},
      {"negative depth", kMaterial + "Object \"obj\" {\r\n\tdepth -1\r\n}\r\n",
       "MQO Load Error : Object obj チャンクの depth の値( -1 )が不正です"},
      {"object cut short", kMaterial + "Object \"obj\" {\r\n\tdepth 0\r\n\tvisible 15\r\n",
       "MQO Load Error : Object obj チャンクの解析中にエラーが発生しました"},
      {"negative vertex count", WithObject("\tvertex -3 {\r\n\t}\r\n"),
       "MQO Load Error : Object obj チャンクの vertex の数の取得に失敗しました"},
      {"vertex count beyond the text", WithObject("\tvertex 2000000000 {\r\n\t}\r\n"),
       "MQO Load Error : Object obj チャンクの vertex の数の取得に失敗しました"},
      {"vertex without brace", WithObject("\tvertex 1 0 0 0\r\n"),
       "MQO Load Error : Object obj チャンクの vertex 後に { がありません"},
      {"vertex not closed", WithObject("\tvertex 1 {\r\n0 0 0\r\n\tface 0 {\r\n\t}\r\n"),
       "MQO Load Error : Object obj チャンクの vertex の終端に } がありません"},
      {"negative face count", WithObject("\tface -1 {\r\n\t}\r\n"),
       "MQO Load Error : Object obj チャンクの face の数の取得に失敗しました"},
      {"face without brace", WithObject("\tface 1 3 V(0 1 2)\r\n"),
       "MQO Load Error : Object obj チャンクの face 後に { がありません"},
      {"no V", WithFace("3 X(0 1 2)"), "MQO Load Error : Object obj チャンクの face の頂点数の数の後に V がありません"},
      {"V without (", WithFace("3 V 0 1 2"), "MQO Load Error : Object obj チャンクの face の V の ( がありません"},
      {"V without )", WithFace("3 V(0 1 2 M(0)"), "MQO Load Error : Object obj チャンクの face の V の ) がありません"},
      {"index beyond the vertices", WithFace("3 V(0 1 3)"),
       "MQO Load Error : Object obj チャンクの face の 2番目の V の頂点インデックスが不正です"},
      {"negative index", WithFace("3 V(-1 1 2)"),
       "MQO Load Error : Object obj チャンクの face の 0番目の V の頂点インデックスが不正です"},
      {"M without (", WithFace("3 V(0 1 2) M 0"), "MQO Load Error : Object obj チャンクの face の M の ( がありません"},
      {"M without )", WithFace("3 V(0 1 2) M(0 UV(0 0 0 0 0 0)"),
       "MQO Load Error : Object obj チャンクの face の M の ) がありません"},
      {"material beyond the materials", WithFace("3 V(0 1 2) M(1)"),
       "MQO Load Error : Object obj チャンクの face の M の値( 1 )が不正です"},
      {"material number 1024", WithFace("3 V(0 1 2) M(1024)"),
       "MQO Load Error : Object obj チャンクの face の M の値( 1024 )が不正です"},
      {"UV without (", WithFace("3 V(0 1 2) UV 0 0 0 0 0 0"),
       "MQO Load Error : Object obj チャンクの face の UV の ( がありません"},
      {"UV without )", WithFace("3 V(0 1 2) UV(0 0 0 0 0 0"),
       "MQO Load Error : Object obj チャンクの face の UV の ) がありません"},
      {"COL without (", WithFace("3 V(0 1 2) COL 1 2 3"),
       "MQO Load Error : Object obj チャンクの face の COL の ( がありません"},
      {"COL without )", WithFace("3 V(0 1 2) COL(1 2 3"),
       "MQO Load Error : Object obj チャンクの face の COL の ) がありません"},
      {"faces not closed", WithObject("\tface 1 {\r\n\t\t3 V(0 1 2)\r\n\t\t3 V(0 2 1)\r\n\t}\r\n"),
       "MQO Load Error : Object obj チャンクの face の終端に } がありません"},
      {"garbage between chunks", kMaterial + "Object \"obj\" {\r\n\tdepth 0\r\n}\r\n#garbage\r\nEof\r\n",
       "MQO Load Error : チャンク解析中に文字列解析エラーが発生しました"},
  };
  for (const Malformed& c : cases) ExpectRejected(std::string(kMqoHeader) + c.body, c.log, c.name);
}

TEST_F(MqoMalformedTest, NotAMetasequoiaFileIsRefusedSilently) {
  // None of these carries the full signature line: nothing at all, a cut one, one ending in a bare
  // \r instead of \r\n, and another format's signature padded to 48 bytes.
  const std::string images[] = {"", "Metasequoia", "Metasequoia Document\rFormat Text Ver 1.0\r\n",
                                std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x')};
  for (const std::string& image : images) {
    size_t mark = LogMark();
    int64_t before = TrackedTotalSize();
    EXPECT_EQ(LoadImage(image), -1);
    EXPECT_TRUE(LogSince(mark).empty());
    EXPECT_EQ(TrackedTotalSize(), before);
  }
}

TEST_F(MqoMalformedTest, EveryTruncationLoadsOrFailsCleanly) {
  std::vector<unsigned char> bytes = ReadFileBytes(AssetPath("AlphaTest.mqo"));
  ASSERT_FALSE(bytes.empty());
  std::string whole(bytes.begin(), bytes.end());
  int loaded = 0, failed = 0;
  // Starts at 22, the length of "Metasequoia Document\r\n" (20 characters and the line break). A
  // shorter cut loses the signature and is refused without a log line, which would break the check
  // in the failure branch.
  for (size_t length = 22; length < whole.size(); length++) {
    int64_t before = TrackedTotalSize();
    size_t mark = LogMark();
    int base = LoadImage(whole.substr(0, length));
    if (base >= 0) {
      loaded++;
      // Must come before the totals are compared, or the loaded model's own memory would count as
      // a leak.
      MV1DeleteModelBase(base);
    } else {
      failed++;
      EXPECT_FALSE(LogSince(mark).empty()) << length;
    }
    ASSERT_EQ(TrackedTotalSize(), before) << length;
  }
  // Keeps the loop from proving nothing: with a tiny asset, or a loader that accepted every cut,
  // the checks above would pass without testing the failure paths.
  EXPECT_GT(failed, 1000);
  EXPECT_GT(loaded, 0);  // cut inside the "Eof" line or before an object
}

TEST_F(MqoMalformedTest, EveryFailedAllocationFailsTheLoadWithoutLeaking) {
  std::vector<unsigned char> bytes = ReadFileBytes(AssetPath("AlphaTest.mqo"));
  std::string image(bytes.begin(), bytes.end());
  int failures = 0;
  for (int n = 1; n <= 400; n++) {
    int64_t before = TrackedTotalSize();
    // Arms one failure for the load that follows. Raising n from 1 moves it through the load one
    // allocation at a time, so the cleanup is tried from many different half-built states.
    TrackedFailNthAlloc(n);
    int base = LoadImage(image);
    // Disarmed straight after the load. If that made fewer than n allocations, the pending failure
    // would otherwise hit later code.
    TrackedFailNthAlloc(0);
    // A failed texture read is a missing file (white stand-in), not a failure.
    if (base >= 0) MV1DeleteModelBase(base);
    else failures++;
    ASSERT_EQ(TrackedTotalSize(), before) << n;
  }
  EXPECT_GT(failures, 20);
  // With no failure armed the same image has to load, so the failures counted above came from the
  // allocations and not from a bad or missing asset.
  EXPECT_GE(LoadImage(image), 0);
}

}  // namespace
