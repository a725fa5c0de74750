// MV1 files for the model tests: a base serialised and LZ-coded as vnmodel
// writes it, and the decoded image's sections for forging.
#pragma once

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Encoders.h"
#include "core/VnMemory.h"
#include "model/VnModel.h"
#include "model/VnModelMv1.h"

// The decoded image of a base (empty when it cannot be made).
inline std::vector<uint8_t> Mv1ImageOf(int baseHandle) {
  void* image = nullptr;
  size_t size = 0;
  const ModelBase* base = GetModelBase(baseHandle);
  // A handle with no base and a failed serialisation both end as an empty vector, so callers test
  // for empty instead of an error code.
  if (base == nullptr || MV1SerializeModelBase(base, &image, &size) != 0) return {};
  std::vector<uint8_t> out(static_cast<const uint8_t*>(image), static_cast<const uint8_t*>(image) + size);
  // The serialiser allocates the buffer and leaves it to the caller. It is copied first, so that
  // the tests can change and resize their own vector without owning library memory.
  VN_FREE(image);
  return out;
}

// "MV11" and the LZ stream of a decoded image: the file.
inline std::string Mv1FileOf(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> stream = LzEncode(image);
  // The mark is taken with an explicit length of 4, and the result may contain zero bytes. Code
  // that uses it must go by size() and not treat it as C text.
  return std::string(kMv1Mark, 4) + std::string(stream.begin(), stream.end());
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps line ends as they are, which matters for images and coded models, and an
  // existing file is replaced. The result is false when the file could not be opened or written
  // to.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// The model file at source converted to an MV1 file at target.
inline bool ConvertToMv1(const std::string& source, const std::string& target) {
  // Widens one char at a time, so the source path has to be ASCII.
  std::u16string wide(source.begin(), source.end());
  const int base = MV1LoadModelBaseFile(wide.c_str());
  // A source that does not load leaves the target untouched.
  if (base < 0) return false;
  std::vector<uint8_t> image = Mv1ImageOf(base);
  // The base is needed no longer than its image. Deleting it here, before the write can fail, lets
  // callers expect a base count of 0 afterwards.
  MV1DeleteModelBase(base);
  // The empty check comes first, so a failed serialisation does not produce a file that holds a
  // mark and no model.
  return !image.empty() && WriteBytes(target, Mv1FileOf(image));
}

// Where each section of a decoded image starts (its payload) and how big it is.
struct Mv1SectionAt {
  std::string tag;
  // The offset is that of the first payload byte, and the size leaves out the 8-byte header. The
  // tag is therefore at offset - 8 and the stored size at offset - 4, which the forging tests use.
  size_t offset, size;
};
// Walks the headers from byte 8, after the version and the section count. A first section of size
// 56 has its payload at 16 and the next header at 72. The stored count is not consulted: the walk
// ends when no full header fits, so it also copes with an image whose count was forged.
inline std::vector<Mv1SectionAt> Mv1Sections(const std::vector<uint8_t>& image) {
  std::vector<Mv1SectionAt> out;
  size_t at = 8;
  while (at + 8 <= image.size()) {
    uint32_t size;
    std::memcpy(&size, &image[at + 4], 4);
    out.push_back({std::string(reinterpret_cast<const char*>(&image[at]), 4), at + 8, size});
    // A forged size beyond the image moves the position past the end, and the loop stops there.
    at += 8 + size;
  }
  return out;
}
// The first section with the tag wins. 0 means there is none; it cannot be mistaken for a result,
// because the earliest payload starts at 16.
inline size_t Mv1SectionOffset(const std::vector<uint8_t>& image, const std::string& tag) {
  for (const Mv1SectionAt& s : Mv1Sections(image))
    if (s.tag == tag) return s.offset;
  return 0;
}

#include <gtest/gtest.h>

// The quotes keep a null pointer apart from a string that reads null, and an empty string shows as
// two quotes. Names can then be compared without passing null to a string constructor.
inline std::string Text(const char* s) { return s ? std::string("\"") + s + "\"" : "null"; }
inline std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : u"<null>"; }

// Two bases hold the same records: every field the file carries and every
// array, compared by value (pointers by the index they stand for).
inline void ExpectSameBase(const ModelBase* a, const ModelBase* b) {
  // A failed ASSERT leaves this function but not the test that called it, so the caller still runs
  // its own clean-up.
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // These counts must be equal before anything else is compared, as the loops below run to the
  // first base's counts and index both bases with them.
  ASSERT_EQ(a->frameCount, b->frameCount);
  ASSERT_EQ(a->meshCount, b->meshCount);
  ASSERT_EQ(a->materialCount, b->materialCount);
  ASSERT_EQ(a->textureCount, b->textureCount);
  ASSERT_EQ(a->triangleListCount, b->triangleListCount);
  ASSERT_EQ(a->skinBoneCount, b->skinBoneCount);
  EXPECT_EQ(a->rootFrameCount, b->rootFrameCount);
  EXPECT_EQ(a->triangleCount, b->triangleCount);
  EXPECT_EQ(a->positionCount, b->positionCount);
  EXPECT_EQ(a->normalCount, b->normalCount);
  EXPECT_EQ(a->meshVertexCount, b->meshVertexCount);
  EXPECT_EQ(a->indexCount, b->indexCount);
  EXPECT_EQ(a->gravity, b->gravity);
  EXPECT_EQ(a->drawInMaterialOrder, b->drawInMaterialOrder);
  for (int t = 0; t < 4; t++) EXPECT_EQ(a->vertexCounts[t], b->vertexCounts[t]);
  // Accepts two empty arrays without looking at their pointers, which may then be null; memcmp
  // must not be given null even for zero bytes. Floats are compared by their bits, so 0 and -0
  // count as different.
  auto same = [](const void* x, const void* y, size_t n) { return n == 0 || std::memcmp(x, y, n) == 0; };
  for (int i = 0; i < a->frameCount; i++) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const BaseFrame &x = a->frames[i], &y = b->frames[i];
    EXPECT_EQ(Text(x.name), Text(y.name));
    EXPECT_EQ(Text(x.wideName), Text(y.wideName));
    // Links between frames point into their own base and so differ in address. The index of the
    // target is compared instead, with -1 for no link.
    EXPECT_EQ(x.parent ? x.parent->index : -1, y.parent ? y.parent->index : -1);
    EXPECT_EQ(x.childCount, y.childCount);
    EXPECT_EQ(x.totalChildCount, y.totalChildCount);
    EXPECT_EQ(x.firstChild ? x.firstChild->index : -1, y.firstChild ? y.firstChild->index : -1);
    EXPECT_EQ(x.next ? x.next->index : -1, y.next ? y.next->index : -1);
    // The set of descendants is a bit field of 32-bit words, and the base gives one word count for
    // all its frames.
    EXPECT_TRUE(same(x.descendants.words, y.descendants.words, 4 * static_cast<size_t>(a->frameBitWords)));
    EXPECT_TRUE(same(&x.localMatrix, &y.localMatrix, sizeof(x.localMatrix)));
    EXPECT_TRUE(same(&x.initialWorld, &y.initialWorld, sizeof(x.initialWorld)));
    EXPECT_EQ(x.localMatrixType, y.localMatrixType);
    // Each of these is three 4-byte values, hence 12 bytes.
    EXPECT_TRUE(same(x.translate, y.translate, 12) && same(x.scale, y.scale, 12) && same(x.rotate, y.rotate, 12));
    EXPECT_TRUE(same(x.boundsMin, y.boundsMin, 12) && same(x.boundsMax, y.boundsMax, 12));
    EXPECT_EQ(x.rotateOrder, y.rotateOrder);
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.usesBoneLists, y.usesBoneLists);
    EXPECT_EQ(x.meshCount, y.meshCount);
    EXPECT_EQ(x.triangleCount, y.triangleCount);
    EXPECT_EQ(x.maxBoneWeights, y.maxBoneWeights);
    EXPECT_EQ(x.smoothingAngle, y.smoothingAngle);
    // Counts and strides have to match before the arrays are compared, because the byte lengths
    // below are worked out from the first frame alone.
    ASSERT_EQ(x.positionCount, y.positionCount);
    ASSERT_EQ(x.positionStride, y.positionStride);
    ASSERT_EQ(x.normalCount, y.normalCount);
    ASSERT_EQ(x.skinBoneCount, y.skinBoneCount);
    EXPECT_TRUE(same(x.positions, y.positions, static_cast<size_t>(x.positionCount) * x.positionStride));
    EXPECT_TRUE(same(x.normals, y.normals, sizeof(FrameNormal) * x.normalCount));
    // For a frame without meshes the pointer carries no meaning, so its position is compared only
    // when there is something to point at.
    if (x.meshCount) {
      // Subtracting the start of the array turns a pointer into an index that can be compared
      // between the bases.
      EXPECT_EQ(x.meshes - a->meshes, y.meshes - b->meshes);
    }
    EXPECT_EQ(x.skinBones - a->skinBones, y.skinBones - b->skinBones);
  }
  for (int i = 0; i < a->skinBoneCount; i++) {
    const BaseSkinBone &x = a->skinBones[i], &y = b->skinBones[i];
    EXPECT_EQ(x.frame, y.frame);
    EXPECT_TRUE(same(&x.offset, &y.offset, sizeof(x.offset)));
    ASSERT_EQ(x.userFrameCount, y.userFrameCount);
    EXPECT_TRUE(same(x.userFrames, y.userFrames, 4 * static_cast<size_t>(x.userFrameCount)));
  }
  for (int i = 0; i < a->materialCount; i++) {
    SCOPED_TRACE("material " + std::to_string(i));
    const BaseMaterial &x = a->materials[i], &y = b->materials[i];
    EXPECT_EQ(Text(x.name), Text(y.name));
    EXPECT_EQ(x.type, y.type);
    // Compares the part inherited from MaterialDrawState as raw bytes. The name lies outside it
    // and is compared as text, since its pointer differs from base to base.
    EXPECT_TRUE(same(static_cast<const MaterialDrawState*>(&x), static_cast<const MaterialDrawState*>(&y),
                     sizeof(MaterialDrawState)));
  }
  for (int i = 0; i < a->textureCount; i++) {
    SCOPED_TRACE("texture " + std::to_string(i));
    const BaseTexture &x = a->textures[i], &y = b->textures[i];
    EXPECT_EQ(Text(x.name), Text(y.name));
    EXPECT_EQ(Text(x.wideColorPath), Text(y.wideColorPath));
    EXPECT_EQ(Text(x.wideAlphaPath), Text(y.wideAlphaPath));
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.height, y.height);
    EXPECT_EQ(x.hasAlpha, y.hasAlpha);
    EXPECT_EQ(x.placeholder, y.placeholder);
    EXPECT_EQ(x.bump, y.bump);
    EXPECT_EQ(x.reverse, y.reverse);
    EXPECT_EQ(x.addressU, y.addressU);
    // The sizes are asserted so that the comparison of the images cannot run past the shorter one.
    ASSERT_EQ(x.colorFileSize, y.colorFileSize);
    ASSERT_EQ(x.alphaFileSize, y.alphaFileSize);
    // The texture's file must survive byte for byte; an equal picture from a re-encoded file would
    // not pass.
    EXPECT_TRUE(same(x.colorFileImage, y.colorFileImage, static_cast<size_t>(x.colorFileSize)));
    EXPECT_TRUE(same(x.alphaFileImage, y.alphaFileImage, static_cast<size_t>(x.alphaFileSize)));
  }
  for (int i = 0; i < a->meshCount; i++) {
    SCOPED_TRACE("mesh " + std::to_string(i));
    const BaseMesh &x = a->meshes[i], &y = b->meshes[i];
    EXPECT_EQ(x.frame->index, y.frame->index);
    // The material is compared by its position in the array, for the same reason as the frame
    // links.
    EXPECT_EQ(x.material - a->materials, y.material - b->materials);
    EXPECT_EQ(x.usesVertexColor, y.usesVertexColor);
    EXPECT_EQ(x.uvSetCount, y.uvSetCount);
    EXPECT_EQ(x.hasTranslucentVertex, y.hasTranslucentVertex);
    EXPECT_EQ(x.backfaceCulling, y.backfaceCulling);
    EXPECT_EQ(x.semiTransparent, y.semiTransparent);
    EXPECT_EQ(x.faceCount, y.faceCount);
    ASSERT_EQ(x.vertexCount, y.vertexCount);
    ASSERT_EQ(x.vertexStride, y.vertexStride);
    // The length is the vertex count times the stride, both just found equal, so optional parts
    // such as further UV sets are covered too.
    EXPECT_TRUE(same(x.vertices, y.vertices, static_cast<size_t>(x.vertexCount) * x.vertexStride));
    ASSERT_EQ(x.triangleListCount, y.triangleListCount);
    EXPECT_EQ(x.triangleLists - a->triangleLists, y.triangleLists - b->triangleLists);
  }
  for (int i = 0; i < a->triangleListCount; i++) {
    SCOPED_TRACE("list " + std::to_string(i));
    const BaseTriangleList &x = a->triangleLists[i], &y = b->triangleLists[i];
    EXPECT_EQ(x.mesh - a->meshes, y.mesh - b->meshes);
    ASSERT_EQ(x.vertexType, y.vertexType);
    ASSERT_EQ(x.vertexSize, y.vertexSize);
    ASSERT_EQ(x.vertexCount, y.vertexCount);
    EXPECT_EQ(x.boneCount, y.boneCount);
    // Runs over sizeof(x.bones) and not over boneCount, so entries after the last bone in use must
    // agree as well.
    EXPECT_TRUE(same(x.bones, y.bones, sizeof(x.bones)));
    EXPECT_EQ(x.maxBones, y.maxBones);
    ASSERT_EQ(x.indexCount, y.indexCount);
    ASSERT_EQ(x.edgeIndexCount, y.edgeIndexCount);
    EXPECT_TRUE(same(x.vertices, y.vertices, static_cast<size_t>(x.vertexCount) * x.vertexSize));
    // Triangle and edge indices are 16-bit values, while the table that leads back to the mesh's
    // vertices has one 32-bit entry per list vertex.
    EXPECT_TRUE(same(x.indices, y.indices, 2 * static_cast<size_t>(x.indexCount)));
    EXPECT_TRUE(same(x.edgeIndices, y.edgeIndices, 2 * static_cast<size_t>(x.edgeIndexCount)));
    EXPECT_TRUE(same(x.vertexToMeshVertex, y.vertexToMeshVertex, 4 * static_cast<size_t>(x.vertexCount)));
  }
  ASSERT_EQ(a->animationSetCount, b->animationSetCount);
  ASSERT_EQ(a->animationCount, b->animationCount);
  ASSERT_EQ(a->animKeySetCount, b->animKeySetCount);
  for (int i = 0; i < a->animationSetCount; i++) {
    SCOPED_TRACE("animation set " + std::to_string(i));
    const BaseAnimationSet &x = a->animationSets[i], &y = b->animationSets[i];
    EXPECT_EQ(Text(x.name), Text(y.name));
    EXPECT_EQ(Text(x.wideName), Text(y.wideName));
    EXPECT_EQ(x.index, y.index);
    EXPECT_EQ(x.length, y.length);
    ASSERT_EQ(x.animationCount, y.animationCount);
    // Besides its animations, each set owns one row of animationOfFrame with an entry per frame.
    // In a base of 10 frames, the row of set 1 starts at entry 10.
    EXPECT_EQ(x.animations - a->animations, y.animations - b->animations);
    EXPECT_TRUE(same(a->animationOfFrame + static_cast<size_t>(i) * a->frameCount,
                     b->animationOfFrame + static_cast<size_t>(i) * b->frameCount, 4 * static_cast<size_t>(a->frameCount)));
  }
  for (int i = 0; i < a->animationCount; i++) {
    SCOPED_TRACE("animation " + std::to_string(i));
    const BaseAnimation &x = a->animations[i], &y = b->animations[i];
    EXPECT_EQ(x.frame, y.frame);
    EXPECT_EQ(x.length, y.length);
    ASSERT_EQ(x.keySetCount, y.keySetCount);
    // Gives the index of the animation's first key set; together with the equal count it fixes the
    // whole range.
    EXPECT_EQ(x.keySets - a->animKeySets, y.keySets - b->animKeySets);
  }
  for (int i = 0; i < a->animKeySetCount; i++) {
    SCOPED_TRACE("key set " + std::to_string(i));
    const BaseAnimKeySet &x = a->animKeySets[i], &y = b->animKeySets[i];
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.rotateOrder, y.rotateOrder);
    // The byte lengths below depend on this count, so unequal key sets stop the comparison here.
    ASSERT_EQ(x.keyCount, y.keyCount);
    // One 4-byte time per key. The values take AnimKeyValueCount(kind) numbers per key, so 10 keys
    // of a kind with 3 values are compared over 120 bytes.
    EXPECT_TRUE(same(x.times, y.times, 4 * static_cast<size_t>(x.keyCount)));
    EXPECT_TRUE(same(x.values, y.values, 4 * static_cast<size_t>(x.keyCount) * AnimKeyValueCount(x.kind)));
  }
}
