// Writing a ModelBase as the decoded image of an MV1 file: the sections in
// file order, each record through the visitors the loader reads it with.
// The arrays go out in the loader's canonical order (frames, meshes and
// lists in index order), whatever layout the base was built with.
#include <cstring>

#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "model/VnModelMv1.h"

namespace {

// A growing byte buffer in tracked memory; a failed growth sticks.
struct Mv1Out {
  // Holds size valid bytes out of capacity. There is no destructor: MV1SerializeModelBase either
  // hands this block to its caller or frees it.
  uint8_t* data = nullptr;
  size_t size = 0, capacity = 0;
  bool failed = false;

  // Appends count bytes. Once failed is set each later call returns false without touching the
  // buffer, so the writers below can ignore the results and one check at the end covers them all.
  bool Put(const void* bytes, size_t count) {
    if (failed) return false;
    if (size + count > capacity) {
      // Doubling keeps the number of reallocations low. With size 4000, capacity 4096 and count
      // 10000 the need is 14000, so grown goes 8192, then 16384.
      size_t grown = capacity ? capacity * 2 : 4096;
      while (grown < size + count) grown *= 2;
      // The result is kept apart from data, because after a failed reallocation the old block
      // still exists and has to be freed through data.
      uint8_t* moved = static_cast<uint8_t*>(VN_REALLOC(data, grown));
      if (moved == nullptr) return failed = true, false;
      data = moved;
      capacity = grown;
    }
    // An empty array may come with a null pointer, which must not reach memcpy.
    if (count) std::memcpy(data + size, bytes, count);
    size += count;
    return true;
  }
  // These writers take non-const references although they only read, so a visitor cannot be given
  // the records of a const base. That is why the functions below pass local copies.
  bool Int(int& v) { return Put(&v, 4); }
  bool Int16(int16_t& v) { return Put(&v, 2); }
  bool U16(uint16_t& v) { return Put(&v, 2); }
  bool Byte(uint8_t& v) { return Put(&v, 1); }
  bool Float(float& v) { return Put(&v, 4); }
  bool Floats(float* v, int n) { return Put(v, 4 * static_cast<size_t>(n)); }
  bool Ints(int* v, int n) { return Put(v, 4 * static_cast<size_t>(n)); }
  // The second argument plays no part in writing; the count goes out as a plain int.
  bool Count(int& v, int) { return Int(v); }
  bool Name(const char*& narrow, const char16_t*& wide) {
    // The length is stored without a terminator, and null gets its own marker so that it stays
    // distinct from an empty string of length 0. The pair "ab" and u"ab" takes 4 + 2 + 4 + 4 = 14
    // bytes, two nulls take 8.
    uint32_t length = narrow ? static_cast<uint32_t>(std::strlen(narrow)) : kMv1NullString;
    if (!Put(&length, 4) || (narrow && !Put(narrow, length))) return false;
    // This length counts 16-bit units, not bytes, hence the doubling when the text is written.
    length = wide ? static_cast<uint32_t>(WideStrLen(wide)) : kMv1NullString;
    return Put(&length, 4) && (!wide || Put(wide, 2 * static_cast<size_t>(length)));
  }
  bool Blob(const void*& bytes, int& count) {
    // A null pointer is written as an empty blob whatever count says, so a caller may drop the
    // bytes and leave the size as it was.
    int stored = bytes ? count : 0;
    return Put(&stored, 4) && Put(bytes, static_cast<size_t>(stored));
  }
  // The section's tag and a size filled in by EndSection.
  size_t BeginSection(const char* tag) {
    // Returns the offset just after the size field, which EndSection needs to find that field
    // again. An offset is used because a pointer would go stale when the buffer moves.
    Put(tag, 4);
    uint32_t zero = 0;
    Put(&zero, 4);
    return size;
  }
  void EndSection(size_t start) {
    // After a failure start may lie beyond the bytes really written, and data may be null.
    if (failed) return;
    // The size covers the content only, not the tag or the size field. For HEAD start is 16
    // (version, section count, tag, size), so the value lands in bytes 12 to 15.
    const uint32_t bytes = static_cast<uint32_t>(size - start);
    std::memcpy(data + start - 4, &bytes, 4);
  }
};

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
int PoolBytes(size_t bytes) { return static_cast<int>((bytes + 3) & ~static_cast<size_t>(3)); }
// The terminator is counted before rounding: "abc" needs 4 bytes, "abcd" needs 8, an empty string
// 4 and null none.
int NarrowBytes(const char* text) { return text ? PoolBytes(std::strlen(text) + 1) : 0; }
int WideBytes(const char16_t* text) { return text ? PoolBytes(2 * (static_cast<size_t>(WideStrLen(text)) + 1)) : 0; }

Mv1Counts CountBase(const ModelBase* base);
void WriteRecords(Mv1Out& out, const ModelBase* base);
void WriteArrays(Mv1Out& out, const ModelBase* base);
void WriteAnimations(Mv1Out& out, const ModelBase* base);

}  // namespace

// On success the caller owns *image, a block from VN_REALLOC, and must free it. On failure the
// result is -1 with *image null and *size 0.
int MV1SerializeModelBase(const ModelBase* base, void** image, size_t* size) {
  *image = nullptr;
  *size = 0;
  if (base == nullptr) return -1;
  Mv1Out out;
  // A base without animation sets writes no ANIM section.
  int version = kMv1Version, sections = MV1_SECTION_COUNT - (base->animationSetCount > 0 ? 0 : 1);
  out.Int(version);
  out.Int(sections);
  // The totals are worked out from the base up front, because HEAD is written before the records
  // and arrays they describe.
  Mv1Counts counts = CountBase(base);
  const size_t head = out.BeginSection("HEAD");
  VisitMv1Counts(out, counts);
  out.EndSection(head);
  WriteRecords(out, base);
  WriteArrays(out, base);
  // This condition must stay the same as the one behind the section count, or the header would
  // announce a section that is not there.
  if (base->animationSetCount > 0) WriteAnimations(out, base);
  if (out.failed) {
    if (out.data) VN_FREE(out.data);
    LogFormat(u"MV1 SaveModel Error : 書き出しデータを格納するメモリ領域の確保に失敗しました");
    return -1;
  }
  *image = out.data;
  *size = out.size;
  return 0;
}

namespace {

// Sums what the later sections will hold. A change to what WriteRecords or WriteArrays puts out
// has to be matched here, or the totals no longer agree with the data.
Mv1Counts CountBase(const ModelBase* base) {
  Mv1Counts c;
  std::memset(&c, 0, sizeof(c));
  c.frameCount = base->frameCount;
  c.meshCount = base->meshCount;
  c.materialCount = base->materialCount;
  c.textureCount = base->textureCount;
  c.triangleListCount = base->triangleListCount;
  c.skinBoneCount = base->skinBoneCount;
  for (int i = 0; i < base->skinBoneCount; i++) c.skinBoneUserCount += base->skinBones[i].userFrameCount;
  for (int i = 0; i < base->frameCount; i++) {
    const BaseFrame& f = base->frames[i];
    // Pool sizes count each string terminated and padded to 4 bytes. Name writes neither
    // terminator nor padding, so these are not the bytes the names take in the image.
    c.narrowPoolBytes += NarrowBytes(f.name);
    c.widePoolBytes += WideBytes(f.wideName);
    c.positionCount += f.positionCount;
    c.positionBytes += f.positionCount * f.positionStride;
    c.normalCount += f.normalCount;
  }
  for (int i = 0; i < base->materialCount; i++) {
    c.narrowPoolBytes += NarrowBytes(base->materials[i].name);
    c.widePoolBytes += WideBytes(base->materials[i].wideName);
  }
  for (int i = 0; i < base->textureCount; i++) {
    const BaseTexture& t = base->textures[i];
    c.narrowPoolBytes += NarrowBytes(t.name) + NarrowBytes(t.colorPath) + NarrowBytes(t.alphaPath);
    c.widePoolBytes += WideBytes(t.wideName) + WideBytes(t.wideColorPath) + WideBytes(t.wideAlphaPath);
  }
  for (int i = 0; i < base->meshCount; i++) {
    c.meshVertexCount += base->meshes[i].vertexCount;
    c.meshVertexBytes += base->meshes[i].vertexCount * base->meshes[i].vertexStride;
  }
  for (int i = 0; i < base->triangleListCount; i++) {
    const BaseTriangleList& l = base->triangleLists[i];
    // vertexType is used as an index and has to be 0 to 3, the range WriteArrays walks.
    c.vertexCounts[l.vertexType] += l.vertexCount;
    c.vertexBytes[l.vertexType] += l.vertexCount * l.vertexSize;
    c.indexCount += l.indexCount;
    c.listVertexCount += l.vertexCount;
  }
  c.triangleCount = base->triangleCount;
  c.drawInMaterialOrder = base->drawInMaterialOrder;
  c.gravity = base->gravity;
  c.packDraw = base->packDraw;
  c.packDrawMax = base->packDrawMax;
  c.packDrawMatrixCount = base->packDrawMatrixCount;
  return c;
}

void WriteRecords(Mv1Out& out, const ModelBase* base) {
  size_t at = out.BeginSection("TEXR");
  for (int i = 0; i < base->textureCount; i++) {
    // The copy is shallow: its pointers still refer to the base's own strings and images, so
    // nothing in it may be freed.
    BaseTexture t = base->textures[i];
    // A placeholder is made again by the loader; the white image is not kept.
    Mv1TextureImages images = {t.placeholder ? nullptr : t.colorFileImage, t.colorFileSize, t.alphaFileImage,
                               t.alphaFileSize};
    VisitMv1Texture(out, t, images);
  }
  out.EndSection(at);

  at = out.BeginSection("MATL");
  for (int i = 0; i < base->materialCount; i++) {
    BaseMaterial m = base->materials[i];
    VisitMv1Material(out, m);
  }
  out.EndSection(at);

  at = out.BeginSection("FRAM");
  for (int i = 0; i < base->frameCount; i++) {
    BaseFrame f = base->frames[i];
    // A pointer means nothing in a file, so the parent goes out as its frame index, with -1 for a
    // root.
    int parent = f.parent ? f.parent->index : -1;
    VisitMv1Frame(out, f, parent);
  }
  out.EndSection(at);

  at = out.BeginSection("SKIN");
  for (int i = 0; i < base->skinBoneCount; i++) {
    BaseSkinBone b = base->skinBones[i];
    VisitMv1SkinBone(out, b);
    // The user frames follow directly after their own bone, so records and lists alternate within
    // the section.
    out.Ints(b.userFrames, b.userFrameCount);
  }
  out.EndSection(at);

  at = out.BeginSection("MESH");
  for (int i = 0; i < base->meshCount; i++) {
    BaseMesh m = base->meshes[i];
    // The index is the distance from the start of the array, so material has to point into
    // base->materials; the fourth material gives 3.
    int material = static_cast<int>(m.material - base->materials);
    VisitMv1Mesh(out, m, material);
  }
  out.EndSection(at);

  at = out.BeginSection("LIST");
  for (int i = 0; i < base->triangleListCount; i++) {
    BaseTriangleList l = base->triangleLists[i];
    VisitMv1List(out, l);
    out.Put(l.edgeIndices, 2 * static_cast<size_t>(l.edgeIndexCount));
  }
  out.EndSection(at);
}

void WriteArrays(Mv1Out& out, const ModelBase* base) {
  // The arrays follow each other with no counts or padding between them, so a reader can find the
  // boundaries only from counts and strides stored elsewhere.
  const size_t at = out.BeginSection("VERT");
  // One pass per vertex type puts all vertices of a type in one run. Lists of types 1, 0, 1 go out
  // as list 1, list 0, list 2, while the index arrays after them keep plain list order.
  for (int type = 0; type < 4; type++)
    for (int i = 0; i < base->triangleListCount; i++) {
      const BaseTriangleList& l = base->triangleLists[i];
      if (l.vertexType == type) out.Put(l.vertices, static_cast<size_t>(l.vertexCount) * l.vertexSize);
    }
  for (int i = 0; i < base->triangleListCount; i++)
    out.Put(base->triangleLists[i].indices, 2 * static_cast<size_t>(base->triangleLists[i].indexCount));
  for (int i = 0; i < base->triangleListCount; i++)
    out.Put(base->triangleLists[i].vertexToMeshVertex, 4 * static_cast<size_t>(base->triangleLists[i].vertexCount));
  for (int i = 0; i < base->frameCount; i++)
    out.Put(base->frames[i].positions, static_cast<size_t>(base->frames[i].positionCount) * base->frames[i].positionStride);
  for (int i = 0; i < base->frameCount; i++)
    out.Put(base->frames[i].normals, sizeof(FrameNormal) * static_cast<size_t>(base->frames[i].normalCount));
  for (int i = 0; i < base->meshCount; i++)
    out.Put(base->meshes[i].vertices, static_cast<size_t>(base->meshes[i].vertexCount) * base->meshes[i].vertexStride);
  out.EndSection(at);
}

void WriteAnimations(Mv1Out& out, const ModelBase* base) {
  // The value count and the two pool sizes start at zero and are summed below, before the section
  // opens with them.
  Mv1AnimCounts c = {kMv1AnimVersion, base->animationSetCount, base->animationCount, base->animKeySetCount, 0, 0, 0};
  for (int i = 0; i < base->animKeySetCount; i++) {
    const BaseAnimKeySet& k = base->animKeySets[i];
    // Each key has one time plus its values, so 10 keys of a kind with 3 values add 40 floats.
    c.valueCount += k.keyCount * (1 + AnimKeyValueCount(k.kind));
  }
  for (int i = 0; i < base->animationSetCount; i++) {
    c.narrowPoolBytes += NarrowBytes(base->animationSets[i].name);
    c.widePoolBytes += WideBytes(base->animationSets[i].wideName);
  }
  const size_t at = out.BeginSection("ANIM");
  VisitMv1AnimCounts(out, c);
  for (int i = 0; i < base->animationSetCount; i++) {
    BaseAnimationSet s = base->animationSets[i];
    VisitMv1AnimationSet(out, s);
  }
  for (int i = 0; i < base->animationCount; i++) {
    BaseAnimation a = base->animations[i];
    VisitMv1Animation(out, a);
  }
  for (int i = 0; i < base->animKeySetCount; i++) {
    BaseAnimKeySet k = base->animKeySets[i];
    VisitMv1AnimKeySet(out, k);
    // All times come first and then all values, not key by key; together they are the floats
    // counted in valueCount.
    out.Floats(k.times, k.keyCount);
    out.Floats(k.values, k.keyCount * AnimKeyValueCount(k.kind));
  }
  out.EndSection(at);
}

}  // namespace
