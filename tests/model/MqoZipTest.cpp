// Zip-compressed Metasequoia files: the first ".mqo" entry is inflated and
// read as UTF-8; broken containers fail cleanly.
#include "ModelTestSupport.h"

namespace {

// The compressed form carries a code-page line, so its text proper starts at byte 60.
const std::string kUtf8Header = "Metasequoia Document\r\nFormat Text Ver 1.1\r\nCodePage utf8\r\n\r\n";
// Names are given as UTF-8 bytes, three for the material's single character and six for the
// object's two.
const std::string kBody =
    "Material 1 {\r\n\t\"\xE8\xB5\xA4\" col(1 0 0 1) dif(1)\r\n}\r\n"
    "Object \"\xE4\xB8\x89\xE8\xA7\x92\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n\t}\r\n"
    "\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n";

class MqoZipTest : public ModelTest {
 protected:
  void ExpectRejected(const std::string& image, const char* log) {
    int64_t before = TrackedTotalSize();
    size_t mark = LogMark();
    EXPECT_EQ(LoadImage(image), -1);
    EXPECT_EQ(TrackedTotalSize(), before);
    std::vector<std::string> lines = LogSince(mark);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), log);
  }
};

TEST_F(MqoZipTest, FirstMqoEntryIsReadAsUtf8) {
  // A text file stands before the model and an unreadable .mqo after it, so simply taking the
  // first or the last entry would fail.
  std::string zip = MakeZip({{"readme.txt", "not a model"}, {"model.mqo", kUtf8Header + kBody},
                             {"other.mqo", "ignored"}});
  int base = LoadImage(zip);
  ASSERT_GE(base, 0);
  ModelBase* b = Base(base);
  ASSERT_EQ(b->frameCount, 1);
  EXPECT_EQ(WideStrCmp(b->frames[0].wideName, u"三角"), 0);
  EXPECT_EQ(WideStrCmp(b->materials[0].wideName, u"赤"), 0);
  EXPECT_EQ(b->triangleCount, 1);
  MV1DeleteModelBase(base);
}

TEST_F(MqoZipTest, CompressedAlphaTestMatchesThePlainFile) {
  std::vector<unsigned char> plain = ReadFileBytes(AssetPath("AlphaTest.mqo"));
  std::vector<unsigned char> packed = ReadFileBytes(AssetPath("AlphaTest.mqoz"));
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(packed.empty());
  int a = LoadImage(std::string(plain.begin(), plain.end()));
  int b = LoadImage(std::string(packed.begin(), packed.end()));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ModelBase *x = Base(a), *y = Base(b);
  // Only counts are compared, not vertices or names: both routes have to lead to the same
  // structure.
  EXPECT_EQ(x->frameCount, y->frameCount);
  EXPECT_EQ(x->meshCount, y->meshCount);
  EXPECT_EQ(x->materialCount, y->materialCount);
  EXPECT_EQ(x->textureCount, y->textureCount);
  EXPECT_EQ(x->triangleListCount, y->triangleListCount);
  EXPECT_EQ(x->triangleCount, y->triangleCount);
  EXPECT_EQ(x->positionCount, y->positionCount);
  EXPECT_EQ(x->meshVertexCount, y->meshVertexCount);
  MV1DeleteModelBase(a);
  MV1DeleteModelBase(b);
}

TEST_F(MqoZipTest, BrokenContainersFailWithALogLine) {
  // Two messages for two stages: this one when no usable entry is found, the next when an entry is
  // found but its data does not inflate as claimed.
  const char* kNoModel = "MQO Load Error : 圧縮ファイル内に MQO ファイルが見つかりませんでした";
  const char* kInflate = "MQO Load Error : 圧縮された MQO ファイルの解凍に失敗しました";
  std::string good = MakeZip({{"m.mqo", kUtf8Header + kBody}});

  ExpectRejected(MakeZip({{"readme.txt", "x"}}), kNoModel);  // runs into the central directory
  ExpectRejected(good.substr(0, 20), kNoModel);               // header cut short
  ExpectRejected(good.substr(0, 60), kNoModel);               // data cut short

  std::string corrupt = good;
  // An entry's fixed header has 30 bytes and the name "m.mqo" takes 5, so the deflate data starts
  // at byte 35. 0xFF there selects block type 3, which deflate reserves as an error.
  for (size_t i = 30 + 5; i < 30 + 5 + 16; i++) corrupt[i] = static_cast<char>(0xFF);
  ExpectRejected(corrupt, kInflate);

  std::string lying = good;  // claims a size far beyond what deflate can give
  // Bytes 22 to 25 hold the uncompressed size, lowest byte first: FF FF FF 10 claims 0x10FFFFFF =
  // 285212671 bytes, while deflate expands its input about 1032 times at best.
  lying[22] = lying[23] = lying[24] = static_cast<char>(0xFF);
  lying[25] = 0x10;
  ExpectRejected(lying, kInflate);

  std::string shortClaim = good;  // the data inflates to more than claimed
  // Claims 10 bytes although the text's header alone has 60, so inflating must not run on past the
  // claimed size.
  shortClaim[22] = 10;
  shortClaim[23] = shortClaim[24] = shortClaim[25] = 0;
  ExpectRejected(shortClaim, kInflate);

  std::string nameTooLong = good;
  // Bytes 26 and 27 hold the name length; 65535 reaches past the end of this small archive.
  nameTooLong[26] = static_cast<char>(0xFF);
  nameTooLong[27] = static_cast<char>(0xFF);
  ExpectRejected(nameTooLong, kNoModel);
}

TEST_F(MqoZipTest, ZipToolOutputLoads) {
  // GTEST_SKIP returns from the test, so the steps below can count on the tool.
  if (std::system("command -v zip > /dev/null 2>&1") != 0) GTEST_SKIP() << "no zip tool";
  // Binary mode keeps the \r\n pairs as they are. Both files land in the working directory.
  FILE* file = std::fopen("tool.mqo", "wb");
  ASSERT_NE(file, nullptr);
  std::string text = kUtf8Header + kBody;
  std::fwrite(text.data(), 1, text.size(), file);
  // Closing flushes the text to disk, which has to happen before zip reads it.
  std::fclose(file);
  ASSERT_EQ(std::system("zip -q -X tool.zip tool.mqo"), 0);
  std::vector<unsigned char> zip = ReadFileBytes("tool.zip");
  int base = LoadImage(std::string(zip.begin(), zip.end()));
  ASSERT_GE(base, 0);
  EXPECT_EQ(Base(base)->triangleCount, 1);
  MV1DeleteModelBase(base);
}

}  // namespace
