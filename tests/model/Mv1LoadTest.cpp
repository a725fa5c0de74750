// MV1 binary files without graphics: a base written and read back holds the
// same records (textures as file images, skinned lists of every type), and
// forged, truncated and mutated files are rejected with a log line, leaving
// no handle and no memory behind.
#include <algorithm>
#include <random>

#include "ModelTestSupport.h"
#include "Mv1TestSupport.h"
#include "XFileTestSupport.h"

namespace {

// Same lookup as in the drawing tests, repeated because each copy sits in the unnamed namespace of
// its own source file. It needs "/tests/model/" in the path the compiler was given.
std::string CorpusPath(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/model/")) + "/tests/fuzz/corpus/mqo_load/" + name;
}

class Mv1LoadTest : public ModelTest {
 protected:
  // Hands the bytes straight to the MV1 loader, so no other loader can accept them. The result is
  // a base handle, or -1 when the image is refused.
  int LoadFile(const std::string& bytes) {
    ModelLoadParams params;
    InitModelLoadParams(&params);
    // The parameters hold a bare pointer, so the local copy has to live until LoadMv1 returns. The
    // size is passed separately because the bytes may contain zeros.
    std::string copy = bytes;
    params.fileImage = copy.c_str();
    params.fileSize = static_cast<int>(copy.size());
    params.directory = u"";
    params.filePath = u"test.mv1";
    params.fileName = u"test.mv1";
    return LoadMv1(&params, 0);
  }
  int LoadPath(const std::string& path) {
    // Widens one char at a time, which gives the right name for ASCII paths.
    std::u16string wide(path.begin(), path.end());
    return MV1LoadModelBaseFile(wide.c_str());
  }
  // A skinned base with one list of each type (the skin conversion's fixture in small).
  int SkinnedBase() {
    ReadModel model;
    ClearReadModel(&model);
    model.charCode = VN_CHARCODE_SHIFT_JIS;
    ReadMesh* mesh = AddSkinFixture(&model);
    // The influence lists overlap so that the number of bones per vertex varies. Index 0 gets
    // bone1 and bone2 with weights 1 and 3, indices 1 and 2 get one bone each, index 3 gets six
    // (bone1 to bone6) and index 6 all nine. Changing these lists can change the four triangle
    // lists and ten frames the table below expects.
    AddInfluence(&model, mesh, "bone1", {0, 1, 3, 6}, {1, 1, 1, 1});
    AddInfluence(&model, mesh, "bone2", {0, 2, 3, 6}, {3, 1, 1, 1});
    for (int b = 3; b <= 6; b++) AddInfluence(&model, mesh, ("bone" + std::to_string(b)).c_str(), {3, 6}, {1, 1});
    for (int b = 7; b <= 9; b++) AddInfluence(&model, mesh, ("bone" + std::to_string(b)).c_str(), {6}, {1});
    ModelLoadParams params;
    InitModelLoadParams(&params);
    const int handle = ConvertReadModel(&params, &model, u"", 0);
    // The read model is freed whether or not the conversion succeeded; the caller receives just
    // the handle and must delete the base.
    FreeReadModel(&model);
    return handle;
  }
  // -1 from the load, a line of the MV1 loader in the log, no base and no memory left.
  void ExpectRejected(const std::string& file, const std::string& why) {
    // The file must start with the full MV1 mark. Without it the loader declines silently, as a
    // later test checks, and the demand for a log line here would fail.
    SCOPED_TRACE(why);
    // Handle count, tracked memory and log position are all taken before the load, so each check
    // compares with the state just before this one file.
    const int64_t before = TrackedTotalSize();
    const int bases = HandleManager.types[VN_HANDLETYPE_MODELBASE].count;
    const size_t mark = LogMark();
    EXPECT_EQ(LoadFile(file), -1);
    EXPECT_EQ(HandleManager.types[VN_HANDLETYPE_MODELBASE].count, bases);
    EXPECT_EQ(TrackedTotalSize(), before);
    bool logged = false;
    // The text has to stand at the start of a line. A message from another part of the library is
    // not enough.
    for (const std::string& line : LogSince(mark)) logged = logged || line.find("MV1 LoadModel Error : ") == 0;
    EXPECT_TRUE(logged);
  }
};

TEST_F(Mv1LoadTest, WrittenBasesReadBackWithEveryRecord) {
  // The counts pin down what the source loader produced, so that a round trip of an empty or
  // incomplete base cannot pass unnoticed.
  struct Case {
    const char* name;
    std::function<int()> load;
    int lists, frames, textures, animationSets;
  } cases[] = {
      {"AlphaTest.mqo", [&] { return LoadPath(AssetPath("AlphaTest.mqo")); }, 2, 2, 1, 0},
      {"AlphaTest.mqoz", [&] { return LoadPath(AssetPath("AlphaTest.mqoz")); }, 2, 2, 1, 0},
      {"hierarchy.mqo", [&] { return LoadPath(CorpusPath("hierarchy.mqo")); }, 2, 2, 0, 0},
      {"skinned, lists of types 0-3", [&] { return SkinnedBase(); }, 4, 10, 0, 0},
      {"frames.x", [&] { return LoadPath(XDataPath("frames.x")); }, -1, 3, -1, -1},
      {"skinned.x", [&] { return LoadPath(XDataPath("skinned.x")); }, -1, -1, -1, 1},
      {"skinned.bin64.x", [&] { return LoadPath(XDataPath("skinned.bin64.x")); }, -1, -1, -1, 1},
      {"poly40.bin32.x", [&] { return LoadPath(XDataPath("poly40.bin32.x")); }, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Measured before the source is loaded, so it must be reached again after both bases are
    // deleted.
    const int64_t before = TrackedTotalSize();
    const int source = c.load();
    ASSERT_GE(source, 0);
    // -1: whatever the source holds.
    if (c.lists >= 0) {
      ASSERT_EQ(Base(source)->triangleListCount, c.lists);
    }
    if (c.frames >= 0) {
      ASSERT_EQ(Base(source)->frameCount, c.frames);
    }
    if (c.textures >= 0) {
      ASSERT_EQ(Base(source)->textureCount, c.textures);
    }
    if (c.animationSets >= 0) {
      ASSERT_EQ(Base(source)->animationSetCount, c.animationSets);
    }
    const std::vector<uint8_t> image = Mv1ImageOf(source);
    ASSERT_FALSE(image.empty());
    const int loaded = LoadFile(Mv1FileOf(image));
    ASSERT_GE(loaded, 0);
    // Compares record by record and names the field that differs. The byte comparison after it
    // then covers the whole image, including anything this list of fields does not mention.
    ExpectSameBase(Base(source), Base(loaded));
    // The loaded base writes the same image again.
    EXPECT_EQ(Mv1ImageOf(loaded), image);
    MV1DeleteModelBase(source);
    MV1DeleteModelBase(loaded);
    EXPECT_EQ(TrackedTotalSize(), before);
  }
}

TEST_F(Mv1LoadTest, AnEmptyAnimationSectionLoads) {
  const int alpha = LoadPath(AssetPath("AlphaTest.mqo"));
  ASSERT_GE(alpha, 0);
  std::vector<uint8_t> image = Mv1ImageOf(alpha);
  MV1DeleteModelBase(alpha);
  // A section header alone: the four letters of the tag and a 32-bit size of 0. The loader must
  // accept it although not even the counts are present.
  const uint8_t section[8] = {'A', 'N', 'I', 'M', 0, 0, 0, 0};
  image.insert(image.end(), section, section + 8);
  // The number of sections is a 32-bit value at offset 4, lowest byte first. Adding 1 to that byte
  // is enough while the count is below 255.
  image[4]++;
  const int loaded = LoadFile(Mv1FileOf(image));
  EXPECT_GE(loaded, 0);
  MV1DeleteModelBase(loaded);
}

TEST_F(Mv1LoadTest, ImagesThatAreNotMv1AreLeftToTheNextLoader) {
  // Nothing at all, a mark that is one byte short, a mark with another fourth character, and the
  // start of a different format.
  for (const std::string& bytes : {std::string(""), std::string("MV1"), std::string("MV12xxxxxxxxxxxxx"),
                                   std::string("Metasequoia Document\r\n")}) {
    const size_t mark = LogMark();
    EXPECT_EQ(LoadFile(bytes), -1);
    // Silence is part of the contract: these bytes may belong to another loader, so refusing them
    // is not an error worth a log line.
    EXPECT_TRUE(LogSince(mark).empty());
  }
}

TEST_F(Mv1LoadTest, ForgedFieldsAreRejected) {
  const int alpha = LoadPath(AssetPath("AlphaTest.mqo"));
  const int skinned = SkinnedBase();
  const int walking = LoadPath(XDataPath("skinned.x"));
  ASSERT_GE(alpha, 0);
  ASSERT_GE(skinned, 0);
  ASSERT_GE(walking, 0);
  // Three starting points: plain has a texture and no animation, skin has all four list types, and
  // walk carries an animation set. The bases themselves can go once their images are taken.
  const std::vector<uint8_t> plain = Mv1ImageOf(alpha), skin = Mv1ImageOf(skinned), walk = Mv1ImageOf(walking);
  MV1DeleteModelBase(alpha);
  MV1DeleteModelBase(skinned);
  MV1DeleteModelBase(walking);
  // Overwrites four bytes in place and does not extend the image, so the offset must already lie
  // inside it. memcpy is used because fields after names need not be aligned.
  auto put32 = [](std::vector<uint8_t>& image, size_t at, int32_t value) { std::memcpy(&image[at], &value, 4); };
  auto get32 = [](const std::vector<uint8_t>& image, size_t at) {
    int32_t v;
    std::memcpy(&v, &image[at], 4);
    return v;
  };
  // Offsets in the first record of a section: a frame's parent follows its two names.
  auto afterNames = [&](const std::vector<uint8_t>& image, size_t at) {
    for (int k = 0; k < 2; k++) {
      const uint32_t length = static_cast<uint32_t>(get32(image, at));
      at += 4 + (length == kMv1NullString ? 0 : length * (k + 1));
    }
    return at;
  };
  // The ANIM section: seven counts, the sets (names, length, animation
  // count), the animations (frame, length, key set count), the key sets.
  auto anim = [&](const std::vector<uint8_t>& image) { return Mv1SectionOffset(image, "ANIM"); };
  // The 28 bytes are the seven counts and the 8 are the first set's length and animation count.
  // This finds the first animation only when there is a single set, because all sets are stored
  // before the animations; skinned.x has one.
  auto firstAnimation = [&](const std::vector<uint8_t>& image) { return afterNames(image, anim(image) + 28) + 8; };
  // Skips the animation records, 12 bytes each, using their number at offset 8 of the section.
  // With 3 animations the key sets begin 36 bytes after the first animation.
  auto firstKeySet = [&](const std::vector<uint8_t>& image) {
    return firstAnimation(image) + 12 * static_cast<size_t>(get32(image, anim(image) + 8));
  };
  // Each forge changes one thing and keeps the rest consistent, so that the intended check is the
  // one that refuses the file. In the decoded image the version is at 0, the section count at 4,
  // and the first section's tag and size at 8 and 12.
  struct Case {
    const char* why;
    const std::vector<uint8_t>* image;
    std::function<void(std::vector<uint8_t>&)> forge;
  } cases[] = {
      {"another version", &plain, [&](auto& i) { put32(i, 0, 2); }},
      {"one section more than there are", &plain, [&](auto& i) { put32(i, 4, get32(i, 4) + 1); }},
      {"a section's size beyond the file", &plain, [&](auto& i) { put32(i, 12, 0x7FFFFFF0); }},
      {"an unknown section", &plain, [&](auto& i) { std::memcpy(&i[Mv1SectionOffset(i, "MATL") - 8], "MATX", 4); }},
      {"a section missing", &plain,
       [&](auto& i) {
         // The offset is that of the payload, so the header begins 8 bytes earlier. Erasing those
         // 8 bytes removes the whole section when its payload is empty, as it is for a model
         // without skin bones.
         const size_t at = Mv1SectionOffset(i, "SKIN");
         i.erase(i.begin() + static_cast<long>(at) - 8, i.begin() + static_cast<long>(at));
         // Lowering the count keeps it in line with the sections that remain; otherwise the wrong
         // count would be the reason for the refusal.
         put32(i, 4, get32(i, 4) - 1);
       }},
      {"an animation section cut inside its counts", &plain,
       [&](auto& i) {
         // Announces 4 bytes and holds 4 bytes, so the section itself is well formed, but the
         // seven counts it should start with need 28.
         const uint8_t section[12] = {'A', 'N', 'I', 'M', 4, 0, 0, 0, 1, 0, 0, 0};
         i.insert(i.end(), section, section + 12);
         put32(i, 4, get32(i, 4) + 1);
       }},
      {"another animation layout version", &walk, [&](auto& i) { put32(i, anim(i), kMv1AnimVersion + 1); }},
      {"a negative animation count", &walk, [&](auto& i) { put32(i, anim(i) + 8, -1); }},
      {"more animation sets than the section holds", &walk, [&](auto& i) { put32(i, anim(i) + 4, 100000); }},
      {"more key data than the section holds", &walk, [&](auto& i) { put32(i, anim(i) + 16, 1 << 28); }},
      {"a set with more animations than there are", &walk,
       [&](auto& i) { put32(i, firstAnimation(i) - 4, get32(i, anim(i) + 8) + 1); }},
      {"an animation of frame 99", &walk, [&](auto& i) { put32(i, firstAnimation(i), 99); }},
      {"an animation with more key sets than there are", &walk,
       [&](auto& i) { put32(i, firstAnimation(i) + 8, get32(i, anim(i) + 12) + 1); }},
      {"a key set of kind 9", &walk, [&](auto& i) { put32(i, firstKeySet(i), 9); }},
      {"a key set of rotation order 6", &walk, [&](auto& i) { put32(i, firstKeySet(i) + 4, 6); }},
      {"a key count beyond the key data", &walk, [&](auto& i) { put32(i, firstKeySet(i) + 8, 1 << 20); }},
      {"a negative key count", &walk, [&](auto& i) { put32(i, firstKeySet(i) + 8, -1); }},
      {"key data left over", &walk,
       [&](auto& i) {
         // ANIM is the last section.
         put32(i, anim(i) - 4, get32(i, anim(i) - 4) + 4);
         // The section's size, stored 4 bytes before the payload, has just grown by 4 to cover
         // these bytes. Sizes agree everywhere, and what remains wrong is key data that no key set
         // uses.
         i.insert(i.end(), {0, 0, 0, 0});
       }},
      {"one frame more than the section holds", &plain, [&](auto& i) { put32(i, Mv1SectionOffset(i, "HEAD"), 1000); }},
      {"a negative count", &plain, [&](auto& i) { put32(i, Mv1SectionOffset(i, "HEAD") + 4, -1); }},
      {"a frame whose parent comes after it", &plain,
       [&](auto& i) { put32(i, afterNames(i, Mv1SectionOffset(i, "FRAM")), 1); }},
      {"a mesh of material 99", &plain, [&](auto& i) { put32(i, Mv1SectionOffset(i, "MESH"), 99); }},
      {"a mesh stride that does not fit its UV sets", &plain,
       [&](auto& i) { put32(i, Mv1SectionOffset(i, "MESH") + 8, 3); }},
      {"a list vertex type 7", &plain, [&](auto& i) { i[Mv1SectionOffset(i, "LIST")] = 7; }},
      {"a triangle index beyond its list", &plain,
       [&](auto& i) {
         // Points into the image, so it is valid only as long as the vector is not resized.
         const Mv1Counts* head = reinterpret_cast<const Mv1Counts*>(&i[Mv1SectionOffset(i, "HEAD")]);
         size_t at = Mv1SectionOffset(i, "VERT");
         // The vertex section starts with the list vertices, one block for each of the four types,
         // and the indices follow. Adding the four block sizes therefore gives the first index.
         for (int t = 0; t < 4; t++) at += static_cast<size_t>(head->vertexBytes[t]);
         // Indices take two bytes, so this makes the first one 65535.
         i[at] = 0xFF, i[at + 1] = 0xFF;
       }},
      {"a material layer naming texture 5", &plain,
       [&](auto& i) {
         // Material 0 (Panel) has one diffuse layer: count, blend type, blend parameter, texture.
         size_t at = afterNames(i, Mv1SectionOffset(i, "MATL")) + 4 + 64 + 4;
         // Confirms that the computed offset really is the layer count. If the material layout
         // changes, this fails instead of the forge writing into some other field.
         ASSERT_EQ(get32(i, at), 1);
         put32(i, at + 12, 5);
       }},
      {"a texture image that does not decode", &plain,
       [&](auto& i) {
         const uint8_t signature[4] = {0x89, 'P', 'N', 'G'};
         auto at = std::search(i.begin(), i.end(), signature, signature + 4);
         ASSERT_NE(at, i.end());
         // A PNG signature has 8 bytes and the header chunk 25, so bytes 8 to 39 cover that chunk
         // and the 7 bytes after it. The file keeps its length, and the sizes stored around it
         // still hold.
         std::fill(at + 8, at + 40, 0x5A);  // the header chunk
       }},
      {"a skin bone of frame 50", &skin, [&](auto& i) { put32(i, Mv1SectionOffset(i, "SKIN"), 50); }},
      {"a frame position naming bone 40", &skin,
       [&](auto& i) {
         const Mv1Counts* head = reinterpret_cast<const Mv1Counts*>(&i[Mv1SectionOffset(i, "HEAD")]);
         size_t at = Mv1SectionOffset(i, "VERT");
         for (int t = 0; t < 4; t++) at += static_cast<size_t>(head->vertexBytes[t]);
         // Passes the indices, two bytes each, and then one 32-bit entry per list vertex, to reach
         // the frame positions. The first position's bone number follows its three floats, hence
         // the 12.
         at += 2 * static_cast<size_t>(head->indexCount) + 4 * static_cast<size_t>(head->listVertexCount);
         put32(i, at + 12, 40);
       }},
      {"a palette slot beyond the list's palette", &skin,
       [&](auto& i) {
         // The first skin-4 vertex follows the rigid ones; its slots sit at byte 44.
         const Mv1Counts* head = reinterpret_cast<const Mv1Counts*>(&i[Mv1SectionOffset(i, "HEAD")]);
         // The block sizes are in bytes, so vertexBytes[0] alone skips the rigid vertices. The
         // palette slot becomes 30, more than the list's palette holds.
         i[Mv1SectionOffset(i, "VERT") + static_cast<size_t>(head->vertexBytes[0]) + 44] = 30;
       }},
  };
  for (const Case& c : cases) {
    // Every case forges its own copy, so the three images stay intact for the cases that follow.
    std::vector<uint8_t> image = *c.image;
    c.forge(image);
    ExpectRejected(Mv1FileOf(image), c.why);
  }
}

// Cuts of the decoded image advance by 1 + length / 64: every length up to 64 is tried, then every
// second one, and the step reaches 11 at length 640. That is dense over the headers and still
// affordable for the large sections.
TEST_F(Mv1LoadTest, TruncatedAndMutatedFilesFailCleanly) {
  // A textured model, and a skinned one with an animation set (the ANIM section last).
  for (const std::string& path : {AssetPath("AlphaTest.mqo"), XDataPath("skinned.x")}) {
    SCOPED_TRACE(path);
    const int source = LoadPath(path);
    ASSERT_GE(source, 0);
    const std::vector<uint8_t> image = Mv1ImageOf(source);
    MV1DeleteModelBase(source);
    const std::string file = Mv1FileOf(image);
    // Every prefix of the decoded image, and of the coded file.
    for (size_t length = 0; length < image.size(); length += 1 + length / 64)
      ExpectRejected(Mv1FileOf(std::vector<uint8_t>(image.begin(), image.begin() + static_cast<long>(length))),
                     "image cut at " + std::to_string(length));
    // Starts at 4 so that the mark is whole. A shorter file would be declined without a log line,
    // and ExpectRejected asks for one.
    for (size_t length = 4; length < file.size(); length += 7) ExpectRejected(file.substr(0, length), "file cut");
    // A header announcing 3 GiB from a few bytes is not believed.
    std::string huge = file;
    const uint32_t announced = 0xC0000000u;
    // The stream begins right after the four-byte mark, and its first field is the decoded size.
    std::memcpy(&huge[4], &announced, 4);
    ExpectRejected(huge, "a decoded size the stream cannot hold");

    // Mutated images either load completely or fail; nothing stays behind.
    std::mt19937 rng(20261221);
    const int64_t before = TrackedTotalSize();
    int loaded = 0;
    for (int round = 0; round < 3000; round++) {
      std::vector<uint8_t> mutated = image;
      // Changes one to four bytes. n is drawn once, before the loop starts.
      for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; k++)
        mutated[rng() % mutated.size()] = static_cast<uint8_t>(rng());
      // The mutated image is coded afresh, so the stream decodes properly and the damage reaches
      // the checks on the sections.
      const int base = LoadFile(Mv1FileOf(mutated));
      if (base >= 0) {
        loaded++;
        MV1DeleteModelBase(base);
      }
    }
    EXPECT_EQ(TrackedTotalSize(), before);
    // If no mutation loaded, the success path would go untested here.
    EXPECT_GT(loaded, 0);  // float fields and names may change freely
  }
}

TEST_F(Mv1LoadTest, EveryFailedAllocationFailsTheLoadWithoutLeaking) {
  const int alpha = LoadPath(AssetPath("AlphaTest.mqo"));
  ASSERT_GE(alpha, 0);
  // Prepared before failures are switched on, so the allocations that fail belong to the load.
  const std::string file = Mv1FileOf(Mv1ImageOf(alpha));
  MV1DeleteModelBase(alpha);
  int failures = 0;
  for (int n = 1; n <= 200; n++) {
    const int64_t before = TrackedTotalSize();
    const size_t mark = LogMark();
    // Armed for this one load and set back to 0 right after it, or the deletion and the checks
    // could be hit as well.
    TrackedFailNthAlloc(n);
    const int base = LoadFile(file);
    TrackedFailNthAlloc(0);
    // Once n is larger than the number of allocations the load makes, it succeeds; a failure it
    // can recover from would also land here. Either way the memory must return to its starting
    // size.
    if (base >= 0) {
      MV1DeleteModelBase(base);
    } else {
      failures++;
      EXPECT_FALSE(LogSince(mark).empty()) << n;
    }
    // Stops at the first leak, and the printed n tells which allocation caused it.
    ASSERT_EQ(TrackedTotalSize(), before) << n;
  }
  // Shows that the failures took effect; if they did not, all 200 rounds would succeed and prove
  // nothing.
  EXPECT_GT(failures, 5);
}

}  // namespace
