// Loading an MV1 binary file: the LZ stream decoded, the sections found and
// sized, the base's two blocks carved in the loader's canonical order, the
// records read through the shared visitors, every count, index and size
// checked against the data, then the textures from the file images the file
// carries. No conversion runs: this is the fast path.
#include <cmath>
#include <cstring>

#include "core/VnChar.h"
#include "core/VnHandle.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnCodec.h"
#include "model/VnModelMv1.h"

namespace {

// An LZ match of at most 8,195 bytes costs at least 3 bytes of stream: a
// header announcing more than that ratio allows is forged.
constexpr int64_t kLzMaxExpansion = 2732;

// Reads fields from [at, end) of the decoded image; strings go to the pools.
struct Mv1In {
  // The cursor moves forward only past bytes that have been read, so a finished reader is
  // recognised by at being equal to end.
  const uint8_t* at;
  const uint8_t* end;
  // Sticky: once set, Take refuses to copy anything more. A caller may therefore run a row of
  // reads and test the result once at the end, as ReadArrays does.
  bool failed = false;
  char* narrow = nullptr;
  // Both pools are accounted in bytes. The capacity is the byte count announced by the file, not
  // the slightly larger space CarveBase reserves.
  int narrowUsed = 0, narrowCapacity = 0;
  char16_t* wide = nullptr;
  // Bytes too, although the pool holds char16_t, hence the halving where Name forms its pointer.
  int wideUsed = 0, wideCapacity = 0;

  // The count is compared with the bytes left rather than added to the pointer, so a huge count
  // cannot wrap past the end. A refused read leaves both the cursor and the destination untouched.
  bool Take(void* to, size_t count) {
    if (failed || count > static_cast<size_t>(end - at)) return failed = true, false;
    // An empty array may come with a null destination, which memcpy must not be given even for
    // zero bytes.
    if (count) std::memcpy(to, at, count);
    at += count;
    return true;
  }
  bool Int(int& v) { return Take(&v, 4); }
  bool Int16(int16_t& v) { return Take(&v, 2); }
  bool U16(uint16_t& v) { return Take(&v, 2); }
  bool Byte(uint8_t& v) { return Take(&v, 1); }
  bool Float(float& v) { return Take(&v, 4); }
  // A negative n would turn into an enormous size_t, so it is made a failure before the
  // multiplication.
  bool Floats(float* v, int n) { return n >= 0 ? Take(v, 4 * static_cast<size_t>(n)) : (failed = true, false); }
  bool Ints(int* v, int n) { return n >= 0 ? Take(v, 4 * static_cast<size_t>(n)) : (failed = true, false); }
  // Accepts 0 to max inclusive. On a value out of range v still holds the bad number, so the
  // caller has to stop on false instead of using it.
  bool Count(int& v, int max) { return Int(v) && ((v >= 0 && v <= max) || (failed = true, false)); }
  // A name is stored as two strings, narrow then wide, each behind a 4-byte length. The null mark
  // in place of a length gives a null pointer, while a length of 0 gives an empty string that
  // still takes pool space.
  bool Name(const char*& narrowOut, const char16_t*& wideOut) {
    uint32_t length;
    narrowOut = nullptr;
    wideOut = nullptr;
    if (!Take(&length, 4)) return false;
    if (length != kMv1NullString) {
      // Room for the text and its terminator, rounded up to 4 bytes: a length of 3 takes 4 bytes,
      // a length of 4 takes 8.
      const size_t bytes = (static_cast<size_t>(length) + 4) & ~static_cast<size_t>(3);
      if (length > static_cast<size_t>(end - at) || bytes > static_cast<size_t>(narrowCapacity - narrowUsed))
        return failed = true, false;
      char* to = narrow + narrowUsed;
      Take(to, length);
      // The stored text has no terminator of its own; the rounding above has kept a byte for it.
      to[length] = 0;
      narrowUsed += static_cast<int>(bytes);
      narrowOut = to;
    }
    if (!Take(&length, 4)) return false;
    if (length != kMv1NullString) {
      // This length counts char16_t units, so one unit takes 4 bytes with its terminator and two
      // units take 8. Keeping to multiples of 4 makes the halving of wideUsed below exact.
      const size_t bytes = (2 * (static_cast<size_t>(length) + 1) + 3) & ~static_cast<size_t>(3);
      // The remaining bytes are halved instead of doubling the length, so the comparison itself
      // cannot overflow.
      if (length > static_cast<size_t>(end - at) / 2 || bytes > static_cast<size_t>(wideCapacity - wideUsed))
        return failed = true, false;
      char16_t* to = wide + wideUsed / 2;
      Take(to, 2 * static_cast<size_t>(length));
      to[length] = 0;
      wideUsed += static_cast<int>(bytes);
      wideOut = to;
    }
    return true;
  }
  // Borrowed from the image, which outlives the texture loads.
  bool Blob(const void*& bytes, int& count) {
    bytes = nullptr;
    if (!Int(count)) return false;
    if (count < 0 || static_cast<size_t>(count) > static_cast<size_t>(end - at)) return failed = true, false;
    // An empty blob leaves the pointer null; LoadTextures relies on this to tell that no colour
    // image was kept.
    if (count > 0) bytes = at;
    at += count;
    return true;
  }
};

// Counts the bytes a record takes at the least (empty strings, lists and
// blobs), so that a count can be checked against its section's size.
struct Mv1Measure {
  // Offers the same methods as Mv1In, so the visitors that read a record can also be run to
  // measure one. Nothing is read and each call succeeds, which lets a visitor run through to its
  // last field.
  size_t bytes = 0;
  bool Int(int&) { return bytes += 4, true; }
  bool Int16(int16_t&) { return bytes += 2, true; }
  bool U16(uint16_t&) { return bytes += 2, true; }
  bool Byte(uint8_t&) { return bytes += 1, true; }
  bool Float(float&) { return bytes += 4, true; }
  bool Floats(float*, int n) { return bytes += 4 * static_cast<size_t>(n), true; }
  bool Ints(int*, int n) { return bytes += 4 * static_cast<size_t>(n), true; }
  // Setting the count to 0 makes the visitor see an empty list, so just the 4 bytes of the count
  // itself are added.
  bool Count(int& v, int) { return v = 0, bytes += 4, true; }
  // Two lengths of 4 bytes, the cost of a name whose narrow and wide strings are both null or
  // empty.
  bool Name(const char*&, const char16_t*&) { return bytes += 8, true; }
  bool Blob(const void*&, int&) { return bytes += 4, true; }
};

// The payload behind a section's 8-byte header, borrowed from the decoded image. The flag is
// needed because a section may be present with a size of 0.
struct Section {
  const uint8_t* data;
  size_t size;
  bool present;
};

// What the loader builds, for the clean-up of a failure.
struct Mv1Load {
  // The images array belongs to this struct and is freed by LoadMv1. The other arrays here lie
  // inside the base's two blocks and must not be freed separately.
  const ModelLoadParams* params;
  Section sections[MV1_SECTION_COUNT];
  Mv1Counts counts;
  Mv1AnimCounts anim;  // zero when the file has no animation
  char* animNarrow;
  char16_t* animWide;
  float* animValues;
  int baseHandle;
  ModelBase* base;
  // One entry for each texture. The entries point into the decoded image, so they are of use only
  // until that is freed.
  Mv1TextureImages* images;
  // Carved from the vertex block; ReadRecords hands out consecutive slices of it to the triangle
  // lists.
  uint16_t* edgeIndices;
  int* boneUsers;
};

// Five characters hold a four-character tag and its terminator, and the search compares four. Both
// tables come from the same list macro, so one section index fits both.
const char kSectionTags[MV1_SECTION_COUNT][5] = {
#define VN_MV1_TAG(name, tag) tag,
    VN_MV1_SECTION_LIST(VN_MV1_TAG)
#undef VN_MV1_TAG
};
// Joining an empty u"" literal to the tag turns it into a char16_t string, the form the log calls
// take.
const char16_t* const kSectionNames[MV1_SECTION_COUNT] = {
#define VN_MV1_NAME(name, tag) u"" tag,
    VN_MV1_SECTION_LIST(VN_MV1_NAME)
#undef VN_MV1_NAME
};

void* DecodeImage(const ModelLoadParams* params, size_t* size);
int FindSections(Mv1Load* load, const uint8_t* image, size_t size);
int CheckCounts(Mv1Load* load);
int CarveBase(Mv1Load* load);
int ReadRecords(Mv1Load* load);
int ReadArrays(Mv1Load* load);
int ReadAnimations(Mv1Load* load);
int LinkFrames(Mv1Load* load);
int LinkMeshesAndLists(Mv1Load* load);
int LoadTextures(Mv1Load* load);
int Reject(int section, const char16_t* what);
}  // namespace

// Returns the new model base handle, or -1 with whatever was built released again. Data without
// the MV1 mark is turned down without a log entry.
int LoadMv1(const ModelLoadParams* params, int asyncFlag) {
  if (params->fileImage == nullptr || params->fileSize < 4 || std::memcmp(params->fileImage, kMv1Mark, 4) != 0)
    return -1;
  size_t size = 0;
  uint8_t* image = static_cast<uint8_t*>(DecodeImage(params, &size));
  if (image == nullptr) return -1;

  Mv1Load load;
  // Zero is a meaningful state here: no section is present, the animation counts are 0 and images
  // is null, so the code below can test these whichever step failed.
  std::memset(&load, 0, sizeof(load));
  load.params = params;
  // Must follow the memset. A handle of 0 or more is taken as created, so a failure before
  // CreateHandle would otherwise delete a handle this load does not own.
  load.baseHandle = -1;
  // Each stage runs only if the ones before it succeeded, and relies on what they checked.
  int result = FindSections(&load, image, size);
  if (result == 0) result = CheckCounts(&load);
  if (result == 0) {
    // The handle is asked for only after the counts have passed, so a file refused up to here
    // needs no handle clean-up.
    load.baseHandle = CreateHandle(VN_HANDLETYPE_MODELBASE, asyncFlag, -1);
    if (load.baseHandle < 0) {
      LogFormat(u"MV1 LoadModel Error : モデル基本データハンドルの取得に失敗しました");
      result = -1;
    } else {
      load.base = reinterpret_cast<ModelBase*>(GetHandleRecord(load.baseHandle));
    }
  }
  // The order is binding: carving gives the arrays their addresses, the records say how many
  // elements each frame and mesh owns, and the link steps cut the arrays into slices by those
  // numbers and test the indices within them.
  if (result == 0) result = CarveBase(&load);
  if (result == 0) result = ReadRecords(&load);
  if (result == 0) result = ReadArrays(&load);
  if (result == 0) result = ReadAnimations(&load);
  if (result == 0) result = LinkFrames(&load);
  if (result == 0) result = LinkMeshesAndLists(&load);
  if (result == 0) {
    ComputeBaseFrameMatrices(load.base);
    // Textures come last because they need the names in the pools and the kept images in the
    // decoded data.
    result = LoadTextures(&load);
  }
  // Freed on success and failure alike, and not before LoadTextures has returned, since its image
  // pointers lead into the decoded data.
  if (load.images) VN_FREE(load.images);
  VN_FREE(image);
  if (result != 0) {
    // The blocks from CarveBase hang on the base record, so there is no separate release of them
    // here.
    if (load.baseHandle >= 0) DeleteHandle(load.baseHandle, 0, 0);
    return -1;
  }
  if (asyncFlag) EndHandleAsyncLoad(load.baseHandle);
  return load.baseHandle;
}

namespace {

// Decodes in two rounds, the first with no destination to learn the size, the second into a buffer
// of that size. The caller owns the buffer and must free it.
void* DecodeImage(const ModelLoadParams* params, size_t* size) {
  const uint8_t* stream = static_cast<const uint8_t*>(params->fileImage) + 4;
  const size_t streamSize = static_cast<size_t>(params->fileSize) - 4;
  const int64_t decoded = LzDecode(stream, streamSize, nullptr, 0);
  // The lower limit of 8 covers the version and section count that FindSections reads without a
  // test of its own. The upper one stops a small file from demanding a huge buffer: a 100-byte
  // stream may announce at most 273,200 bytes.
  if (decoded < 8 || decoded > static_cast<int64_t>(streamSize) * kLzMaxExpansion) {
    LogFormat(u"MV1 LoadModel Error : 圧縮データが壊れています : %s", params->filePath);
    return nullptr;
  }
  void* image = VN_ALLOC(static_cast<size_t>(decoded));
  if (image == nullptr) {
    LogFormat(u"MV1 LoadModel Error : 圧縮データを解凍するためのメモリ領域の確保に失敗しました");
    return nullptr;
  }
  // The second round must produce exactly the size announced by the first; anything else would
  // leave part of the buffer unfilled.
  if (LzDecode(stream, streamSize, image, static_cast<size_t>(decoded)) != decoded) {
    LogFormat(u"MV1 LoadModel Error : 圧縮データが壊れています : %s", params->filePath);
    VN_FREE(image);
    return nullptr;
  }
  *size = static_cast<size_t>(decoded);
  return image;
}

// Logs the section and the faulty item, and yields -1 so that a check can return the call
// directly.
int Reject(int section, const char16_t* what) {
  LogFormat(u"MV1 LoadModel Error : %s セクションの%sが不正です", kSectionNames[section], what);
  return -1;
}

// Version, section count, then each section once, in file order.
int FindSections(Mv1Load* load, const uint8_t* image, size_t size) {
  int version, count;
  std::memcpy(&version, image, 4);
  std::memcpy(&count, image + 4, 4);
  if (version != kMv1Version) {
    LogFormat(u"MV1 LoadModel Error : 対応していないバージョンです( %d )", version);
    return -1;
  }
  // Just past the version and the count. From here on at never exceeds size, so the subtractions
  // below cannot wrap around.
  size_t at = 8;
  // The search for a tag starts behind the last section found. This enforces the order and rules
  // out repeats: after kind 2, a tag of kind 1 or a second kind 2 finds no match and is reported
  // as unknown.
  int next = 0;
  for (int i = 0; i < count; i++) {
    if (size - at < 8) {
      LogFormat(u"MV1 LoadModel Error : セクションの数が不正です( %d )", count);
      return -1;
    }
    uint32_t bytes;
    std::memcpy(&bytes, image + at + 4, 4);
    int kind = next;
    while (kind < MV1_SECTION_COUNT && std::memcmp(image + at, kSectionTags[kind], 4) != 0) kind++;
    if (kind == MV1_SECTION_COUNT) {
      LogFormat(u"MV1 LoadModel Error : 不明なセクションがあります( %d 番目 )", i);
      return -1;
    }
    // The check for 8 header bytes above keeps this difference from going below zero.
    if (bytes > size - at - 8) return Reject(kind, u"サイズ");
    load->sections[kind] = {image + at + 8, bytes, true};
    next = kind + 1;
    at += 8 + static_cast<size_t>(bytes);
  }
  // Bytes left over after the last announced section are an error as well.
  if (at != size) {
    LogFormat(u"MV1 LoadModel Error : ファイルのサイズが不正です");
    return -1;
  }
  // The walk above lets kinds be skipped, so gaps are found here. ANIM is the one section a file
  // may lack.
  for (int kind = 0; kind < MV1_SECTION_COUNT; kind++)
    if (!load->sections[kind].present && kind != MV1_SECTION_ANIMATION) {
      LogFormat(u"MV1 LoadModel Error : %s セクションがありません", kSectionNames[kind]);
      return -1;
    }
  return 0;
}

// Runs a visitor against the measuring reader. Deriving the size from the visitor keeps the limits
// in step when a record gains a field.
template <typename Visit>
size_t MinimumBytes(Visit visit) {
  Mv1Measure measure;
  visit(measure);
  return measure.bytes;
}

// Every count is checked against the bytes its records take at the least,
// before anything is allocated by it.
int CheckAnimCounts(Mv1Load* load);

int CheckCounts(Mv1Load* load) {
  Mv1Counts& c = load->counts;
  const Section& head = load->sections[MV1_SECTION_HEAD];
  Mv1In in{head.data, head.data + head.size};
  // The section has to be used up exactly, so a header that is too short or too long is refused.
  if (!VisitMv1Counts(in, c) || in.at != in.end) return Reject(MV1_SECTION_HEAD, u"サイズ");
  // The values that serve as counts or byte sizes. They must be non-negative because later code
  // casts them to unsigned types, where -1 would become a huge number.
  const int fields[] = {c.frameCount, c.meshCount, c.materialCount, c.textureCount, c.triangleListCount,
                        c.skinBoneCount, c.skinBoneUserCount, c.narrowPoolBytes, c.widePoolBytes, c.positionCount,
                        c.positionBytes, c.normalCount, c.meshVertexCount, c.meshVertexBytes, c.vertexCounts[0],
                        c.vertexCounts[1], c.vertexCounts[2], c.vertexCounts[3], c.vertexBytes[0], c.vertexBytes[1],
                        c.vertexBytes[2], c.vertexBytes[3], c.indexCount, c.listVertexCount, c.triangleCount};
  for (int v : fields)
    if (v < 0) return Reject(MV1_SECTION_HEAD, u"データ");

  // Blank records that merely give the visitors something to refer to; their contents are
  // discarded.
  BaseTexture texture{};
  BaseMaterial material{};
  BaseFrame frame{};
  BaseSkinBone bone{};
  BaseMesh mesh{};
  BaseTriangleList list{};
  Mv1TextureImages images{};
  int index = 0;
  struct {
    int section;
    int64_t count;
    size_t bytes;
  } const records[] = {
      {MV1_SECTION_TEXTURES, c.textureCount, MinimumBytes([&](Mv1Measure& m) { VisitMv1Texture(m, texture, images); })},
      {MV1_SECTION_MATERIALS, c.materialCount, MinimumBytes([&](Mv1Measure& m) { VisitMv1Material(m, material); })},
      {MV1_SECTION_FRAMES, c.frameCount, MinimumBytes([&](Mv1Measure& m) { VisitMv1Frame(m, frame, index); })},
      {MV1_SECTION_SKIN, c.skinBoneCount, MinimumBytes([&](Mv1Measure& m) { VisitMv1SkinBone(m, bone); })},
      {MV1_SECTION_SKIN, c.skinBoneUserCount, 4},
      {MV1_SECTION_MESHES, c.meshCount, MinimumBytes([&](Mv1Measure& m) { VisitMv1Mesh(m, mesh, index); })},
      {MV1_SECTION_LISTS, c.triangleListCount, MinimumBytes([&](Mv1Measure& m) { VisitMv1List(m, list); })},
  };
  // The product is formed in 64 bits, where a 31-bit count times a record size cannot overflow.
  // SKIN is tested separately for its bones and for its user indices; ReadRecords later demands
  // that the two together fill it exactly.
  for (const auto& r : records)
    if (static_cast<uint64_t>(r.count) * r.bytes > load->sections[r.section].size) return Reject(r.section, u"数");
  // A string of n bytes in the file takes at most n + 4 in its pool, and
  // every string has a 4-byte length of its own in the file.
  const uint64_t stringBytes = load->sections[MV1_SECTION_TEXTURES].size + load->sections[MV1_SECTION_MATERIALS].size +
                               load->sections[MV1_SECTION_FRAMES].size;
  // By the reasoning above a pool needs no more than the size of the sections its strings come
  // from, so twice that size is a generous limit that still ties the allocation to the file.
  if (static_cast<uint64_t>(c.narrowPoolBytes) > 2 * stringBytes || static_cast<uint64_t>(c.widePoolBytes) > 2 * stringBytes)
    return Reject(MV1_SECTION_HEAD, u"データ");

  // The vertex section holds exactly the arrays the counts announce.
  uint64_t arrays = 2 * static_cast<uint64_t>(c.indexCount) + 4 * static_cast<uint64_t>(c.listVertexCount) +
                    static_cast<uint64_t>(c.positionBytes) + sizeof(FrameNormal) * static_cast<uint64_t>(c.normalCount) +
                    static_cast<uint64_t>(c.meshVertexBytes);
  for (int type = 0; type < 4; type++) arrays += static_cast<uint64_t>(c.vertexBytes[type]);
  if (arrays != load->sections[MV1_SECTION_VERTICES].size) return Reject(MV1_SECTION_VERTICES, u"サイズ");
  return CheckAnimCounts(load);
}

// The same for the ANIM section, whose counts head its payload.
int CheckAnimCounts(Mv1Load* load) {
  Mv1AnimCounts& c = load->anim;
  const Section& s = load->sections[MV1_SECTION_ANIMATION];
  // A missing section has size 0 from the memset in LoadMv1. The counts then stay 0 and CarveBase
  // takes empty animation arrays.
  if (s.size == 0) return 0;
  Mv1In in{s.data, s.data + s.size};
  if (!VisitMv1AnimCounts(in, c)) return Reject(MV1_SECTION_ANIMATION, u"サイズ");
  // The section has a version of its own, tested apart from the version of the file.
  if (c.version != kMv1AnimVersion) {
    LogFormat(u"MV1 LoadModel Error : ANIM セクションのバージョンに対応していません( %d )", c.version);
    return -1;
  }
  if (c.setCount < 0 || c.animationCount < 0 || c.keySetCount < 0 || c.valueCount < 0 || c.narrowPoolBytes < 0 ||
      c.widePoolBytes < 0)
    return Reject(MV1_SECTION_ANIMATION, u"データ");
  BaseAnimationSet set{};
  BaseAnimation animation{};
  BaseAnimKeySet keys{};
  // The least that all the records and key values together can occupy, compared with what is left
  // behind the counts.
  const uint64_t bytes =
      static_cast<uint64_t>(c.setCount) * MinimumBytes([&](Mv1Measure& m) { VisitMv1AnimationSet(m, set); }) +
      static_cast<uint64_t>(c.animationCount) * MinimumBytes([&](Mv1Measure& m) { VisitMv1Animation(m, animation); }) +
      static_cast<uint64_t>(c.keySetCount) * MinimumBytes([&](Mv1Measure& m) { VisitMv1AnimKeySet(m, keys); }) +
      4 * static_cast<uint64_t>(c.valueCount);
  if (bytes > static_cast<uint64_t>(in.end - in.at)) return Reject(MV1_SECTION_ANIMATION, u"数");
  if (static_cast<uint64_t>(c.narrowPoolBytes) > 2 * s.size || static_cast<uint64_t>(c.widePoolBytes) > 2 * s.size)
    return Reject(MV1_SECTION_ANIMATION, u"データ");
  return 0;
}

// Rounds up to a multiple of 16: 16 stays 16, 17 becomes 32.
size_t Align16(size_t value) { return (value + 15) & ~static_cast<size_t>(15); }

using Carver = BlockCarver;

// Pool bytes for a terminated string, rounded to 4: two characters take 6 bytes and are given 8,
// an empty string gets 4, null gets none. CarveBase reserves with this and LoadTextures advances
// by it, so the two agree.
int WideBytes(const char16_t* text) { return text ? ((WideStrLen(text) + 1) * 2 + 3) & ~3 : 0; }

// The base block and the vertex block, sized from the checked counts.
int CarveBase(Mv1Load* load) {
  const Mv1Counts& c = load->counts;
  ModelBase* base = load->base;
  const ModelLoadParams* params = load->params;
  // One bit for each frame in 32-bit words, so 33 frames need 2 words.
  const int frameWords = (c.frameCount + 31) / 32;
  // The three location strings of the load share the wide pool with the names from the file.
  const int locationBytes = WideBytes(params->directory) + WideBytes(params->filePath) + WideBytes(params->fileName);
  // The first pass carves from no memory, to add up the sizes; its pointers are worthless. The
  // second repeats the same calls on the allocated blocks and gives the real addresses. Both
  // passes must take the same arrays in the same order, or the sizes no longer fit.
  for (int pass = 0; pass < 2; pass++) {
    Carver carve = {static_cast<uint8_t*>(base->block), 0};
    base->frames = carve.Take<BaseFrame>(c.frameCount);
    base->meshes = carve.Take<BaseMesh>(c.meshCount);
    base->materials = carve.Take<BaseMaterial>(c.materialCount);
    base->textures = carve.Take<BaseTexture>(c.textureCount);
    base->triangleLists = carve.Take<BaseTriangleList>(c.triangleListCount);
    // Two rows of bits for each frame, one for its descendants and one for its children. With 40
    // frames a row is 2 words, so the pool has 40 * 2 * 2 = 160 words.
    base->frameBitPool = carve.Take<uint32_t>(static_cast<size_t>(c.frameCount) * frameWords * 2);
    base->skinBones = carve.Take<BaseSkinBone>(c.skinBoneCount);
    load->boneUsers = carve.Take<int>(c.skinBoneUserCount);
    base->narrowPool = carve.Take<char>(static_cast<size_t>(c.narrowPoolBytes) + 4);
    base->widePool = carve.Take<char16_t>((static_cast<size_t>(c.widePoolBytes) + locationBytes) / 2 + 2);
    const Mv1AnimCounts& a = load->anim;
    base->animationSets = carve.Take<BaseAnimationSet>(a.setCount);
    base->animations = carve.Take<BaseAnimation>(a.animationCount);
    base->animKeySets = carve.Take<BaseAnimKeySet>(a.keySetCount);
    // One entry for each pair of set and frame, filled at the end of ReadAnimations.
    base->animationOfFrame = carve.Take<int>(static_cast<size_t>(a.setCount) * c.frameCount);
    load->animNarrow = carve.Take<char>(static_cast<size_t>(a.narrowPoolBytes) + 4);
    load->animWide = carve.Take<char16_t>(static_cast<size_t>(a.widePoolBytes) / 2 + 2);
    load->animValues = carve.Take<float>(a.valueCount);
    Carver vcarve = {static_cast<uint8_t*>(base->vertexBlock), 0};
    for (int type = 0; type < 4; type++) base->vertexArrays[type] = vcarve.Take<uint8_t>(c.vertexBytes[type]);
    base->indices = vcarve.Take<uint16_t>(c.indexCount);
    // As long as the index array, which is the upper limit ReadRecords puts on the edge indices of
    // all lists together.
    load->edgeIndices = vcarve.Take<uint16_t>(c.indexCount);
    base->listVertexToMeshVertex = vcarve.Take<int32_t>(c.listVertexCount);
    base->positions = vcarve.Take<uint8_t>(c.positionBytes);
    base->normals = vcarve.Take<FrameNormal>(c.normalCount);
    base->meshVertices = vcarve.Take<uint8_t>(c.meshVertexBytes);
    if (pass == 1) break;
    // The extra 16 bytes keep the request above zero even for a model without any data.
    const size_t blockSize = Align16(carve.used) + 16, vertexBlockSize = Align16(vcarve.used) + 16;
    base->block = VN_ALLOC_ZERO(blockSize);
    // The second allocation is skipped if the first failed, so one test of vertexBlock covers
    // both.
    base->vertexBlock = base->block ? VN_ALLOC_ZERO(vertexBlockSize) : nullptr;
    if (base->vertexBlock == nullptr) {
      LogFormat(u"MV1 LoadModel Error : モデル基本データ保存用のメモリの確保に失敗しました");
      return -1;
    }
    base->blockSize = static_cast<int64_t>(blockSize);
    base->vertexBlockSize = static_cast<int64_t>(vertexBlockSize);
  }
  // Set only now that both blocks exist, so a failed allocation leaves no counts that announce
  // arrays which are not there.
  base->frameCount = c.frameCount;
  base->meshCount = c.meshCount;
  base->materialCount = c.materialCount;
  base->textureCount = c.textureCount;
  base->triangleListCount = c.triangleListCount;
  base->skinBoneCount = c.skinBoneCount;
  base->animationSetCount = load->anim.setCount;
  base->animationCount = load->anim.animationCount;
  base->animKeySetCount = load->anim.keySetCount;
  base->frameBitWords = frameWords;
  for (int type = 0; type < 4; type++) base->vertexCounts[type] = c.vertexCounts[type];
  base->indexCount = c.indexCount;
  base->positionCount = c.positionCount;
  base->normalCount = c.normalCount;
  base->meshVertexCount = c.meshVertexCount;
  base->triangleCount = c.triangleCount;
  base->drawInMaterialOrder = c.drawInMaterialOrder;
  base->gravity = c.gravity;
  base->packDraw = c.packDraw;
  base->packDrawMax = c.packDrawMax;
  base->packDrawMatrixCount = c.packDrawMatrixCount;
  return 0;
}

int ReadRecords(Mv1Load* load) {
  ModelBase* base = load->base;
  const Mv1Counts& c = load->counts;
  // Makes a reader for one section with the shared name pools attached and their fill levels at 0;
  // sections that continue the pools must call poolsFrom next.
  auto reader = [&](int section) {
    Mv1In in{load->sections[section].data, load->sections[section].data + load->sections[section].size};
    in.narrow = base->narrowPool;
    in.narrowCapacity = c.narrowPoolBytes;
    in.wide = base->widePool;
    in.wideCapacity = c.widePoolBytes;
    return in;
  };
  // The fill levels travel from TEXTURES to MATERIALS to FRAMES. Without this the names of a later
  // section would overwrite those of an earlier one.
  int narrowUsed = 0, wideUsed = 0;
  // The record loops simply stop when a read fails and leave the report to this check, which also
  // catches unread bytes at the end of a section.
  auto done = [&](Mv1In& in, int section) {
    if (in.failed || in.at != in.end) return Reject(section, in.failed ? u"データ" : u"サイズ");
    return 0;
  };
  auto poolsFrom = [&](Mv1In& in) {
    in.narrowUsed = narrowUsed;
    in.wideUsed = wideUsed;
  };
  auto poolsTo = [&](const Mv1In& in) {
    narrowUsed = in.narrowUsed;
    wideUsed = in.wideUsed;
  };

  // The extra entry avoids an allocation of zero bytes when the model has no textures.
  load->images = static_cast<Mv1TextureImages*>(VN_ALLOC_ZERO(sizeof(Mv1TextureImages) * (c.textureCount + 1)));
  if (load->images == nullptr) {
    LogFormat(u"MV1 LoadModel Error : モデル基本データ保存用のメモリの確保に失敗しました");
    return -1;
  }
  Mv1In in = reader(MV1_SECTION_TEXTURES);
  for (int i = 0; i < c.textureCount && VisitMv1Texture(in, base->textures[i], load->images[i]); i++) {
  }
  if (done(in, MV1_SECTION_TEXTURES) != 0) return -1;
  poolsTo(in);

  in = reader(MV1_SECTION_MATERIALS);
  poolsFrom(in);
  for (int i = 0; i < c.materialCount && VisitMv1Material(in, base->materials[i]); i++) {
    const BaseMaterial& m = base->materials[i];
    // The three toon textures may be -1 for none, whereas a layer must name an existing texture.
    auto texture = [&](int t, bool optional) { return (optional && t == -1) || (t >= 0 && t < c.textureCount); };
    bool ok = texture(m.toonDiffuseTexture, true) && texture(m.toonSpecularTexture, true) &&
              texture(m.toonSphereTexture, true);
    for (int k = 0; k < m.diffuseLayerCount; k++) ok = ok && texture(m.diffuseLayers[k].texture, false);
    for (int k = 0; k < m.sphereLayerCount; k++) ok = ok && texture(m.sphereLayers[k].texture, false);
    for (int k = 0; k < m.normalLayerCount; k++) ok = ok && texture(m.normalLayers[k].texture, false);
    if (!ok) return Reject(MV1_SECTION_MATERIALS, u"テクスチャ番号");
  }
  if (done(in, MV1_SECTION_MATERIALS) != 0) return -1;
  poolsTo(in);

  in = reader(MV1_SECTION_FRAMES);
  poolsFrom(in);
  for (int i = 0; i < c.frameCount; i++) {
    BaseFrame& f = base->frames[i];
    int parent = -1;
    if (!VisitMv1Frame(in, f, parent)) break;
    // A parent has to come before its child: frame 3 may name 0 to 2, or -1 for a root. This
    // excludes cycles and lets LinkFrames work in a single forward pass.
    if (parent < -1 || parent >= i || f.rotateOrder < 0 || f.rotateOrder > 5 || f.meshCount < 0 ||
        f.skinBoneCount < 0 || f.positionCount < 0 || f.normalCount < 0)
      return Reject(MV1_SECTION_FRAMES, u"データ");
    f.index = i;
    f.parent = parent >= 0 ? &base->frames[parent] : nullptr;
  }
  if (done(in, MV1_SECTION_FRAMES) != 0) return -1;
  poolsTo(in);

  in = reader(MV1_SECTION_SKIN);
  // How many entries of the shared user array are taken so far; each bone gets the next slice.
  int users = 0;
  for (int i = 0; i < c.skinBoneCount; i++) {
    BaseSkinBone& b = base->skinBones[i];
    if (!VisitMv1SkinBone(in, b)) break;
    // Comparing with the remainder instead of adding to the running total avoids an overflow in
    // the sum.
    if (b.frame < 0 || b.frame >= c.frameCount || b.userFrameCount < 0 || b.userFrameCount > c.skinBoneUserCount - users)
      return Reject(MV1_SECTION_SKIN, u"データ");
    b.userFrames = load->boneUsers + users;
    users += b.userFrameCount;
    // The user frames of a bone follow its record directly in the file, so records and lists have
    // to be read alternately.
    if (!in.Ints(b.userFrames, b.userFrameCount)) break;
    for (int k = 0; k < b.userFrameCount; k++)
      if (b.userFrames[k] < 0 || b.userFrames[k] >= c.frameCount) return Reject(MV1_SECTION_SKIN, u"データ");
  }
  if (done(in, MV1_SECTION_SKIN) != 0) return -1;
  if (users != c.skinBoneUserCount) return Reject(MV1_SECTION_SKIN, u"数");

  in = reader(MV1_SECTION_MESHES);
  for (int i = 0; i < c.meshCount; i++) {
    BaseMesh& m = base->meshes[i];
    int material = -1;
    if (!VisitMv1Mesh(in, m, material)) break;
    // The stride is derived from the UV sets at 8 bytes each, so two sets add 16 to the base size.
    // LinkMeshesAndLists steps through the vertices by this value, so it must be right before
    // then.
    if (material < 0 || material >= c.materialCount || m.uvSetCount < 0 || m.uvSetCount > kReadMaxUvSets ||
        m.vertexStride != kMeshVertexBaseSize + 8 * m.uvSetCount || m.vertexCount < 0 || m.faceCount < 0 ||
        m.triangleListCount < 0 || m.backfaceCulling > 2)
      return Reject(MV1_SECTION_MESHES, u"データ");
    m.material = &base->materials[material];
    m.changeBitsRow = i;
  }
  if (done(in, MV1_SECTION_MESHES) != 0) return -1;

  in = reader(MV1_SECTION_LISTS);
  // Edge indices used so far. No total is announced for them, so they are held to the size of the
  // index array and, later, to the index count of their own list.
  int edges = 0;
  for (int i = 0; i < c.triangleListCount; i++) {
    BaseTriangleList& l = base->triangleLists[i];
    if (!VisitMv1List(in, l)) break;
    // Slots past the bones in use get -1, so no stale number can pass for a bone.
    for (int k = l.boneCount; k < kTriangleListMaxBones; k++) l.bones[k] = -1;
    if (l.edgeIndexCount > c.indexCount - edges) return Reject(MV1_SECTION_LISTS, u"データ");
    l.edgeIndices = load->edgeIndices + edges;
    edges += l.edgeIndexCount;
    if (!in.Take(l.edgeIndices, 2 * static_cast<size_t>(l.edgeIndexCount))) break;
  }
  return done(in, MV1_SECTION_LISTS);
}

// Copies the arrays in the order they have in the section. Results of the single reads are ignored
// because a failure sticks in the reader and is seen at the end. The edge indices lie between two
// of these arrays in the block but not in the file.
int ReadArrays(Mv1Load* load) {
  ModelBase* base = load->base;
  const Mv1Counts& c = load->counts;
  const Section& s = load->sections[MV1_SECTION_VERTICES];
  Mv1In in{s.data, s.data + s.size};
  for (int type = 0; type < 4; type++) in.Take(base->vertexArrays[type], static_cast<size_t>(c.vertexBytes[type]));
  in.Take(base->indices, 2 * static_cast<size_t>(c.indexCount));
  in.Take(base->listVertexToMeshVertex, 4 * static_cast<size_t>(c.listVertexCount));
  in.Take(base->positions, static_cast<size_t>(c.positionBytes));
  in.Take(base->normals, sizeof(FrameNormal) * static_cast<size_t>(c.normalCount));
  in.Take(base->meshVertices, static_cast<size_t>(c.meshVertexBytes));
  // The sizes were checked to add up to the section exactly.
  return in.failed || in.at != in.end ? Reject(MV1_SECTION_VERTICES, u"サイズ") : 0;
}

// The sets, their animations and key sets in consecutive slices, every
// count against what is left of its total, then the set x frame table.
int ReadAnimations(Mv1Load* load) {
  ModelBase* base = load->base;
  const Mv1AnimCounts& c = load->anim;
  const Section& s = load->sections[MV1_SECTION_ANIMATION];
  if (s.size == 0) return 0;
  Mv1In in{s.data, s.data + s.size};
  // Animation names have pools of their own, apart from those of the model, so they start at 0.
  in.narrow = load->animNarrow;
  in.narrowCapacity = c.narrowPoolBytes;
  in.wide = load->animWide;
  in.wideCapacity = c.widePoolBytes;
  // The counts are read again merely to move the cursor past them; the checked copy in load->anim
  // is the one used.
  Mv1AnimCounts skipped;
  VisitMv1AnimCounts(in, skipped);
  int64_t animations = 0, keySets = 0, values = 0;
  for (int i = 0; i < c.setCount; i++) {
    BaseAnimationSet& set = base->animationSets[i];
    if (!VisitMv1AnimationSet(in, set)) break;
    // With sets of 2 and 3 animations, the first gets entries 0 to 1 and the second 2 to 4.
    if (set.animationCount < 0 || set.animationCount > c.animationCount - animations)
      return Reject(MV1_SECTION_ANIMATION, u"数");
    set.index = i;
    set.animations = base->animations + animations;
    animations += set.animationCount;
  }
  for (int i = 0; i < c.animationCount && !in.failed; i++) {
    BaseAnimation& a = base->animations[i];
    if (!VisitMv1Animation(in, a)) break;
    // A frame of -1 is accepted: such an animation stays in its set but gets no entry in the table
    // below.
    if (a.frame < -1 || a.frame >= base->frameCount) return Reject(MV1_SECTION_ANIMATION, u"フレーム番号");
    if (a.keySetCount < 0 || a.keySetCount > c.keySetCount - keySets) return Reject(MV1_SECTION_ANIMATION, u"数");
    a.keySets = base->animKeySets + keySets;
    keySets += a.keySetCount;
  }
  for (int i = 0; i < c.keySetCount && !in.failed; i++) {
    BaseAnimKeySet& k = base->animKeySets[i];
    if (!VisitMv1AnimKeySet(in, k)) break;
    // The kind must be valid before it is passed to AnimKeyValueCount on the next step.
    if (k.kind < MV1_ANIMKEY_QUATERNION || k.kind > MV1_ANIMKEY_ROTATE || k.rotateOrder < 0 || k.rotateOrder > 5)
      return Reject(MV1_SECTION_ANIMATION, u"データ");
    // One time for each key plus its values: 10 keys of a kind with 4 values need 10 * 5 = 50
    // floats. The product is taken in 64 bits because the key count is still unchecked.
    const int64_t floats = static_cast<int64_t>(k.keyCount) * (1 + AnimKeyValueCount(k.kind));
    if (k.keyCount < 0 || floats > c.valueCount - values) return Reject(MV1_SECTION_ANIMATION, u"数");
    k.times = load->animValues + values;
    // The times of all keys come first and the values follow directly, so the single read below
    // fills both.
    k.values = k.times + k.keyCount;
    values += floats;
    if (!in.Floats(k.times, static_cast<int>(floats))) break;
  }
  if (in.failed || in.at != in.end) return Reject(MV1_SECTION_ANIMATION, in.failed ? u"データ" : u"サイズ");
  // The slices must use up the totals exactly; otherwise some records would belong to no set or
  // animation.
  if (animations != c.animationCount || keySets != c.keySetCount || values != c.valueCount)
    return Reject(MV1_SECTION_ANIMATION, u"数");
  // A later animation of the same frame wins, as in the conversion.
  const size_t entries = static_cast<size_t>(c.setCount) * base->frameCount;
  // -1 marks a frame that a set does not animate. The zeroed block would instead point at
  // animation 0.
  for (size_t i = 0; i < entries; i++) base->animationOfFrame[i] = -1;
  for (int i = 0; i < c.setCount; i++) {
    const BaseAnimationSet& set = base->animationSets[i];
    // Rows are sets and columns frames: in a model of 10 frames, frame 3 of set 1 is entry 13. The
    // value stored counts from the start of the base's animations, not of the set.
    for (int k = 0; k < set.animationCount; k++)
      if (set.animations[k].frame >= 0)
        base->animationOfFrame[static_cast<size_t>(i) * base->frameCount + set.animations[k].frame] =
            static_cast<int>(set.animations + k - base->animations);
  }
  return 0;
}

// Tree links, bit lists and each frame's slices of the shared arrays.
int LinkFrames(Mv1Load* load) {
  ModelBase* base = load->base;
  const Mv1Counts& c = load->counts;
  const int words = base->frameBitWords;
  // Running offsets into the shared arrays, in 64 bits so that sums of file values cannot
  // overflow.
  int64_t positionBytes = 0, positions = 0, normals = 0, meshes = 0, bones = 0;
  for (int i = 0; i < c.frameCount; i++) {
    BaseFrame& f = base->frames[i];
    f.owner = base;
    // Frame i owns the rows 2 * i and 2 * i + 1 of the bit pool. With 2 words to a row, frame 3
    // has its descendants at word 12 and its children at word 14.
    f.descendants = {c.frameCount, base->frameBitPool + static_cast<size_t>(i) * words * 2};
    f.children = {c.frameCount, base->frameBitPool + static_cast<size_t>(i) * words * 2 + words};
    // The parent has a lower index, so it has already been through this loop when its child is
    // linked.
    LinkBaseFrame(base, &f, f.parent);
    // 12 bytes of position and 8 for each bone pair, so a frame with up to 4 weights has a stride
    // of 44.
    f.positionStride = 12 + 8 * f.maxBoneWeights;
    const int64_t bytes = static_cast<int64_t>(f.positionCount) * f.positionStride;
    if (bytes > c.positionBytes - positionBytes || f.normalCount > c.normalCount - normals ||
        f.meshCount > c.meshCount - meshes || f.skinBoneCount > c.skinBoneCount - bones)
      return Reject(MV1_SECTION_FRAMES, u"数");
    f.positions = base->positions + positionBytes;
    f.normals = base->normals + normals;
    // A frame without meshes gets null instead of a pointer to the slice of the next frame.
    f.meshes = f.meshCount ? base->meshes + meshes : nullptr;
    f.skinBones = base->skinBones + bones;
    // The first half of each pair is a bone number within the frame's own skin bones, with -1
    // allowed for an unused pair. The test needs the positions from ReadArrays.
    for (int p = 0; p < f.positionCount; p++) {
      const int32_t* pairs = reinterpret_cast<const int32_t*>(f.positions + static_cast<size_t>(p) * f.positionStride + 12);
      for (int k = 0; k < f.maxBoneWeights; k++)
        if (pairs[2 * k] < -1 || pairs[2 * k] >= f.skinBoneCount) return Reject(MV1_SECTION_VERTICES, u"ボーン番号");
    }
    // Once the mesh total is confirmed below, each mesh has its frame, and LinkMeshesAndLists can
    // follow the pointer without a null test.
    for (int m = 0; m < f.meshCount; m++) base->meshes[meshes + m].frame = &f;
    positionBytes += bytes;
    positions += f.positionCount;
    normals += f.normalCount;
    meshes += f.meshCount;
    bones += f.skinBoneCount;
  }
  if (positionBytes != c.positionBytes || positions != c.positionCount || normals != c.normalCount ||
      meshes != c.meshCount || bones != c.skinBoneCount)
    return Reject(MV1_SECTION_FRAMES, u"数");
  return 0;
}

// The first three types have fixed sizes. A free-skin vertex takes 32 bytes plus 8 for each bone,
// rounded up to 16: 4 bones give 64, 9 bones give 112. The type must be checked beforehand because
// it indexes the table.
int ListVertexSize(int type, int maxBones) {
  static const int kSizes[3] = {32, 48, 64};
  return type == MV1_VERTEX_SKINFREE ? ((8 * maxBones + 47) & ~15) : kSizes[type];
}

// Every list vertex's bone references point into its frame's skin bones and
// palette; a free-skin vertex's pairs end in time.
bool ListBonesValid(const BaseTriangleList& l, const BaseFrame& frame) {
  // The list's palette names bones of the frame; the vertex slots tested below then index the
  // palette.
  for (int k = 0; k < l.boneCount; k++)
    if (l.bones[k] < 0 || l.bones[k] >= frame.skinBoneCount) return false;
  // A list without bones is treated as having one palette entry, so slot 0 remains valid in its
  // vertices.
  const int palette = l.boneCount > 0 ? l.boneCount : 1;
  for (int v = 0; v < l.vertexCount; v++) {
    const uint8_t* at = l.vertices + static_cast<size_t>(v) * l.vertexSize;
    if (l.vertexType == MV1_VERTEX_SKIN4) {
      for (uint8_t slot : reinterpret_cast<const VertexSkin4*>(at)->slots)
        if (slot >= palette) return false;
    } else if (l.vertexType == MV1_VERTEX_SKIN8) {
      const VertexSkin8* s = reinterpret_cast<const VertexSkin8*>(at);
      for (int k = 0; k < 4; k++)
        if (s->slots0[k] >= palette || s->slots1[k] >= palette) return false;
    } else if (l.vertexType == MV1_VERTEX_SKINFREE) {
      // The pairs start at byte 28 and name the frame's bones directly, bypassing the palette. The
      // first -1 ends them early; otherwise maxBones does.
      const int32_t* pairs = reinterpret_cast<const int32_t*>(at + 28);
      for (int k = 0; k < l.maxBones && pairs[2 * k] != -1; k++)
        if (pairs[2 * k] < 0 || pairs[2 * k] >= frame.skinBoneCount) return false;
    }
  }
  return true;
}

// Walks the meshes and their lists in file order, gives each the next slice of the shared arrays
// and tests the indices stored in it. Must run after LinkFrames, which sets the frame of each
// mesh.
int LinkMeshesAndLists(Mv1Load* load) {
  ModelBase* base = load->base;
  const Mv1Counts& c = load->counts;
  int64_t meshVertexBytes = 0, lists = 0, indices = 0, listVertices = 0, faces = 0;
  // Each vertex type has an array of its own, so its offset advances only with lists of that type.
  int64_t typeBytes[4] = {0, 0, 0, 0}, typeCounts[4] = {0, 0, 0, 0};
  for (int i = 0; i < c.meshCount; i++) {
    BaseMesh& m = base->meshes[i];
    const BaseFrame& frame = *m.frame;
    const int64_t bytes = static_cast<int64_t>(m.vertexCount) * m.vertexStride;
    if (bytes > c.meshVertexBytes - meshVertexBytes || m.triangleListCount > c.triangleListCount - lists)
      return Reject(MV1_SECTION_MESHES, u"数");
    m.vertices = base->meshVertices + meshVertexBytes;
    m.triangleLists = base->triangleLists + lists;
    // Position and normal indices count from the start of the frame's slices, not of the whole
    // arrays.
    for (int v = 0; v < m.vertexCount; v++) {
      const MeshVertex* mv = reinterpret_cast<const MeshVertex*>(m.vertices + static_cast<size_t>(v) * m.vertexStride);
      if (mv->positionIndex < 0 || mv->positionIndex >= frame.positionCount || mv->normalIndex < 0 ||
          mv->normalIndex >= frame.normalCount)
        return Reject(MV1_SECTION_VERTICES, u"頂点番号");
    }
    for (int k = 0; k < m.triangleListCount; k++) {
      BaseTriangleList& l = m.triangleLists[k];
      l.mesh = &m;
      // The range of the type is tested first because ListVertexSize uses it as an index. The
      // index counts must be multiples of 3, being triangles.
      if (l.vertexType < 0 || l.vertexType > 3 || l.vertexSize != ListVertexSize(l.vertexType, l.maxBones) ||
          l.vertexCount < 0 || l.indexCount % 3 != 0 || l.edgeIndexCount % 3 != 0 || l.edgeIndexCount > l.indexCount)
        return Reject(MV1_SECTION_LISTS, u"データ");
      const int type = l.vertexType;
      const int64_t vertexBytes = static_cast<int64_t>(l.vertexCount) * l.vertexSize;
      // The slice is compared with what is left before its pointers are set, so the loops below
      // stay within the arrays.
      if (vertexBytes > c.vertexBytes[type] - typeBytes[type] || l.indexCount > c.indexCount - indices ||
          l.vertexCount > c.listVertexCount - listVertices)
        return Reject(MV1_SECTION_LISTS, u"数");
      l.vertices = base->vertexArrays[type] + typeBytes[type];
      l.indices = base->indices + indices;
      l.vertexToMeshVertex = base->listVertexToMeshVertex + listVertices;
      for (int n = 0; n < l.indexCount; n++)
        if (l.indices[n] >= l.vertexCount) return Reject(MV1_SECTION_VERTICES, u"頂点番号");
      for (int n = 0; n < l.edgeIndexCount; n++)
        if (l.edgeIndices[n] >= l.vertexCount) return Reject(MV1_SECTION_LISTS, u"頂点番号");
      // Each vertex of a list leads back to a vertex of its own mesh, numbered from that mesh's
      // first.
      for (int n = 0; n < l.vertexCount; n++)
        if (l.vertexToMeshVertex[n] < 0 || l.vertexToMeshVertex[n] >= m.vertexCount)
          return Reject(MV1_SECTION_VERTICES, u"頂点番号");
      // Reads through l.vertices, so it has to wait until the slice is assigned and known to fit.
      if (!ListBonesValid(l, frame)) return Reject(MV1_SECTION_VERTICES, u"ボーン番号");
      typeBytes[type] += vertexBytes;
      typeCounts[type] += l.vertexCount;
      indices += l.indexCount;
      listVertices += l.vertexCount;
    }
    meshVertexBytes += bytes;
    lists += m.triangleListCount;
    faces += m.faceCount;
  }
  // The limits above only prevent overruns; equality here makes sure that nothing in the arrays is
  // left without an owner.
  bool whole = meshVertexBytes == c.meshVertexBytes && lists == c.triangleListCount && indices == c.indexCount &&
               listVertices == c.listVertexCount && faces == c.triangleCount;
  for (int type = 0; type < 4; type++)
    whole = whole && typeBytes[type] == c.vertexBytes[type] && typeCounts[type] == c.vertexCounts[type];
  return whole ? 0 : Reject(MV1_SECTION_MESHES, u"数");
}

// Serves a texture's kept images to the texture loader in place of the files.
const void* ReadKeptImage(void* context, const char16_t*, int role, int* size) {
  // The path is ignored because the context already selects the texture. A role other than colour
  // gets the alpha image. The bytes stay property of the decoded image, and a missing one gives
  // null with size 0.
  const Mv1TextureImages* images = static_cast<const Mv1TextureImages*>(context);
  if (role == MODEL_TEXTURE_FILE_COLOR) return *size = images->colorSize, images->color;
  return *size = images->alphaSize, images->alpha;
}

int LoadTextures(Mv1Load* load) {
  ModelBase* base = load->base;
  const ModelLoadParams* params = load->params;
  // The location strings go behind the names from the file, in the space CarveBase added as
  // locationBytes.
  char16_t* pool = base->widePool + load->counts.widePoolBytes / 2;
  auto place = [&](const char16_t* text) -> const char16_t* {
    if (text == nullptr) return nullptr;
    char16_t* at = pool;
    WideStrCopy(at, text);
    // Moves by the padded size in char16_t units: a string of two characters takes 8 bytes, hence
    // 4 units.
    pool += WideBytes(text) / 2;
    return at;
  };
  // The strings are copied into the base's own pool, and the directory must be in place before the
  // requests below refer to it.
  base->directory = place(params->directory);
  base->filePath = place(params->filePath);
  base->fileName = place(params->fileName);
  for (int i = 0; i < base->textureCount; i++) {
    BaseTexture& t = base->textures[i];
    const Mv1TextureImages& images = load->images[i];
    // Without a kept colour image the texture was a placeholder, which the
    // texture loader makes again, or an optional one that was missing.
    const int optional = images.color == nullptr && !t.placeholder;
    // Reset only after optional has been worked out from the placeholder flag read from the file.
    t.graph = -1;
    t.placeholder = 0;
    // Lives on the stack for this one call. The cast merely fits the untyped context;
    // ReadKeptImage turns it back to const and does not write to it.
    ModelFileReader reader = {ReadKeptImage, const_cast<Mv1TextureImages*>(&images)};
    ModelTextureRequest request = {t.wideColorPath, t.wideAlphaPath, base->directory, t.bump, t.bumpScale,
                                   t.reverse,       optional,        &reader};
    // A single texture that cannot be loaded makes the whole model fail.
    if (LoadModelTexture(&request, &t) != 0) {
      LogFormat(u"MV1 LoadModel Error : Txture Load Error : %s", t.wideName);
      return -1;
    }
  }
  return 0;
}

}  // namespace
