// The MV1 binary model file: "MV11", then an LZ stream of a versioned,
// sectioned serialisation of a ModelBase (library/model/README.md gives the
// layout). The writer and the loader walk the records with the same visitors
// below, so the two cannot drift apart field by field.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/VnModel.h"
#include "model/VnModelRead.h"

constexpr char kMv1Mark[4] = {'M', 'V', '1', '1'};
constexpr int kMv1Version = 1;
constexpr uint32_t kMv1NullString = 0xFFFFFFFFu;
// The layout of the ANIM section's records, independent of kMv1Version.
constexpr int kMv1AnimVersion = 1;
// Pairs per FramePosition or per free-skin vertex the loader accepts.
constexpr int kMv1MaxBoneWeights = 1024;

// Section tags in file order; ANIM is optional (absent or empty: no animation).
#define VN_MV1_SECTION_LIST(X) \
  X(HEAD, "HEAD")              \
  X(TEXTURES, "TEXR")          \
  X(MATERIALS, "MATL")         \
  X(FRAMES, "FRAM")            \
  X(SKIN, "SKIN")              \
  X(MESHES, "MESH")            \
  X(LISTS, "LIST")             \
  X(VERTICES, "VERT")          \
  X(ANIMATION, "ANIM")

enum Mv1Section {
#define VN_MV1_ENUM(name, tag) MV1_SECTION_##name,
  VN_MV1_SECTION_LIST(VN_MV1_ENUM)
#undef VN_MV1_ENUM
  MV1_SECTION_COUNT
};

// The decoded image of a ModelBase (tracked memory, the caller frees it),
// without the mark and the LZ coding, which the tools add; 0 or -1 (logged).
int MV1SerializeModelBase(const ModelBase* base, void** image, size_t* size);
// The loader's slot in the loader order: a ModelBase handle, or -1 when the
// image is not MV1 or is rejected (logged).
int LoadMv1(const ModelLoadParams* params, int asyncFlag);

// ---- The counts every array of the file is checked against
struct Mv1Counts {
  int frameCount, meshCount, materialCount, textureCount, triangleListCount;
  int skinBoneCount, skinBoneUserCount;
  int narrowPoolBytes, widePoolBytes;
  int positionCount, positionBytes, normalCount;
  int meshVertexCount, meshVertexBytes;
  int vertexCounts[4], vertexBytes[4];
  int indexCount, listVertexCount;
  int triangleCount;
  int drawInMaterialOrder;
  float gravity;
  int packDraw, packDrawMax, packDrawMatrixCount;
};

// A texture's kept file images; null / 0 when it has none.
struct Mv1TextureImages {
  const void* color;
  int colorSize;
  const void* alpha;
  int alphaSize;
};

// ---- Visitors: Io writes or reads each field in turn (Int, Int16, U16,
// Byte, Float, Floats, Ints, Count(v, max), Name, Blob); false stops the walk.

template <class Io>
bool VisitMv1Counts(Io& io, Mv1Counts& c) {
  return io.Int(c.frameCount) && io.Int(c.meshCount) && io.Int(c.materialCount) && io.Int(c.textureCount) &&
         io.Int(c.triangleListCount) && io.Int(c.skinBoneCount) && io.Int(c.skinBoneUserCount) &&
         io.Int(c.narrowPoolBytes) && io.Int(c.widePoolBytes) && io.Int(c.positionCount) && io.Int(c.positionBytes) &&
         io.Int(c.normalCount) && io.Int(c.meshVertexCount) && io.Int(c.meshVertexBytes) && io.Ints(c.vertexCounts, 4) &&
         io.Ints(c.vertexBytes, 4) && io.Int(c.indexCount) && io.Int(c.listVertexCount) && io.Int(c.triangleCount) &&
         io.Int(c.drawInMaterialOrder) && io.Float(c.gravity) && io.Int(c.packDraw) && io.Int(c.packDrawMax) &&
         io.Int(c.packDrawMatrixCount);
}

template <class Io>
bool VisitMv1Texture(Io& io, BaseTexture& t, Mv1TextureImages& images) {
  return io.Name(t.name, t.wideName) && io.Name(t.colorPath, t.wideColorPath) &&
         io.Name(t.alphaPath, t.wideAlphaPath) && io.Int(t.addressU) && io.Int(t.addressV) && io.Float(t.scaleU) &&
         io.Float(t.scaleV) && io.Int(t.filter) && io.Int(t.bump) && io.Float(t.bumpScale) && io.Int(t.reverse) &&
         io.Int(t.replaceable) && io.Int(t.placeholder) && io.Blob(images.color, images.colorSize) &&
         io.Blob(images.alpha, images.alphaSize);
}

template <class Io>
bool VisitMv1Layers(Io& io, int& count, MaterialLayer* layers) {
  if (!io.Count(count, kMaterialMaxLayers)) return false;
  for (int i = 0; i < count; i++)
    if (!(io.Int(layers[i].blendType) && io.Int(layers[i].blendParam) && io.Int(layers[i].texture) &&
          io.Int(layers[i].extra)))
      return false;
  return true;
}

template <class Io>
bool VisitMv1Material(Io& io, BaseMaterial& m) {
  return io.Name(m.name, m.wideName) && io.Int(m.type) && io.Floats(m.diffuse, 4) && io.Floats(m.ambient, 4) &&
         io.Floats(m.specular, 4) && io.Floats(m.emissive, 4) && io.Float(m.power) &&
         VisitMv1Layers(io, m.diffuseLayerCount, m.diffuseLayers) &&
         VisitMv1Layers(io, m.sphereLayerCount, m.sphereLayers) &&
         VisitMv1Layers(io, m.normalLayerCount, m.normalLayers) && io.Int(m.toonDiffuseTexture) &&
         io.Int(m.toonSpecularTexture) && io.Int(m.toonSphereTexture) && io.Ints(m.toonBlend, 3) &&
         io.Float(m.outlineWidth) && io.Float(m.outlineDotWidth) && io.Floats(m.outlineColor, 4) &&
         io.Int(m.alphaTestEnable) && io.Int(m.alphaTestMode) && io.Int(m.alphaTestRef) && io.Int(m.blendMode) &&
         io.Int(m.blendParam) && io.Ints(m.addColor, 4);
}

// parent: the parent's frame index, -1 for a root.
template <class Io>
bool VisitMv1Frame(Io& io, BaseFrame& f, int& parent) {
  return io.Name(f.name, f.wideName) && io.Int(parent) && io.Int(f.flags) && io.Floats(&f.localMatrix.m[0][0], 12) &&
         io.Floats(f.translate, 3) && io.Floats(f.scale, 3) && io.Int(f.rotateOrder) && io.Floats(f.rotate, 3) &&
         io.Floats(f.quaternion, 4) && io.Floats(f.preRotate, 3) && io.Floats(f.postRotate, 3) &&
         io.Floats(f.boundsMin, 3) && io.Floats(f.boundsMax, 3) && io.Byte(f.scaleNotOne) &&
         io.Int(f.usesBoneLists) && io.Int(f.triangleCount) && io.Int(f.vertexCount) && io.Int(f.meshCount) &&
         io.Int(f.skinBoneCount) && io.Count(f.maxBoneWeights, kMv1MaxBoneWeights) && io.Float(f.smoothingAngle) &&
         io.Int(f.autoNormals) && io.Int(f.positionCount) && io.Int(f.normalCount);
}

// The user frames follow as userFrameCount ints, placed by the caller.
template <class Io>
bool VisitMv1SkinBone(Io& io, BaseSkinBone& b) {
  return io.Int(b.frame) && io.Floats(&b.offset.m[0][0], 12) && io.Int(b.offsetIsIdentity) && io.Int(b.userFrameCount);
}

template <class Io>
bool VisitMv1Mesh(Io& io, BaseMesh& m, int& material) {
  return io.Int(material) && io.Int(m.usesVertexColor) && io.Int(m.uvSetCount) && io.Byte(m.hasTranslucentVertex) &&
         io.Byte(m.visible) && io.Byte(m.backfaceCulling) && io.Byte(m.semiTransparent) && io.Int(m.vertexCount) &&
         io.Int(m.vertexStride) && io.Int(m.faceCount) && io.Int(m.triangleListCount);
}

// The edge indices follow as edgeIndexCount u16, placed by the caller.
template <class Io>
bool VisitMv1List(Io& io, BaseTriangleList& l) {
  return io.Int16(l.vertexType) && io.Int16(l.vertexSize) && io.Int(l.vertexCount) &&
         io.Count(l.boneCount, kTriangleListMaxBones) && io.Ints(l.bones, l.boneCount) &&
         io.Count(l.maxBones, kMv1MaxBoneWeights) && io.U16(l.indexCount) && io.U16(l.edgeIndexCount);
}

// ---- The ANIM section: its counts, then the sets, the animations and the
// key sets, each key set followed by its times and values.
struct Mv1AnimCounts {
  int version;
  int setCount, animationCount, keySetCount;
  int valueCount;  // floats of all key sets, times included
  int narrowPoolBytes, widePoolBytes;
};

template <class Io>
bool VisitMv1AnimCounts(Io& io, Mv1AnimCounts& c) {
  return io.Int(c.version) && io.Int(c.setCount) && io.Int(c.animationCount) && io.Int(c.keySetCount) &&
         io.Int(c.valueCount) && io.Int(c.narrowPoolBytes) && io.Int(c.widePoolBytes);
}

template <class Io>
bool VisitMv1AnimationSet(Io& io, BaseAnimationSet& s) {
  return io.Name(s.name, s.wideName) && io.Float(s.length) && io.Int(s.animationCount);
}

template <class Io>
bool VisitMv1Animation(Io& io, BaseAnimation& a) {
  return io.Int(a.frame) && io.Float(a.length) && io.Int(a.keySetCount);
}

// The keyCount times and keyCount x AnimKeyValueCount(kind) values follow,
// placed by the caller.
template <class Io>
bool VisitMv1AnimKeySet(Io& io, BaseAnimKeySet& k) {
  return io.Int(k.kind) && io.Int(k.rotateOrder) && io.Int(k.keyCount);
}
