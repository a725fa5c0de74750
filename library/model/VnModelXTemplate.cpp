// The values of each known X template, read after the object's "{": in the
// text form one value after another, in the binary form from integer and
// float lists whose lengths must match the counts the data gives.
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "model/VnModelX.h"

namespace {
// Text values take at least this many bytes each (a digit and a separator);
// binary ones four. Counts beyond what the rest of the data can hold are refused.
int64_t ValueBytes(const XParser* p) { return p->binary ? 4 : 2; }
void* AllocOrLog(size_t bytes, const char16_t* text);
int ReadFloats(XParser* p, float* out, int count, const char16_t* notList, const char16_t* notCount);
// count values into a new array of room values; the binary list is checked before anything is allocated.
int ReadFloatArray(XParser* p, int count, size_t room, float** out, const char16_t* notList, const char16_t* notCount,
                   const char16_t* noMemory);
int ReadFaces(XParser* p, XFaceList* faces, int indexLimit);
int ReadMaterialValues(XParser* p, XMaterialData* d);
int ReadMatrix(XParser* p, float m[16]);
int ReadColors(XParser* p, XVertexColorsData* d, int count);
int ReadKeys(XParser* p, XAnimationKeyData* d, int keyCount, int timed);
int ReadSkinWeights(XParser* p, XSkinWeightsData* d);
int AddTextureName(XParser* p, XTextureFilenameData* d);
}  // namespace

// Dispatches on o->type, which also selects the union member that is valid in o->data. Values are
// consumed strictly in file order, since each read moves the parser on. After a failure, arrays
// already stored in the data stay there for XFreeTemplateData to release.
int XReadTemplateData(XParser* p, XObject* o) {
  XObjectData& d = o->data;
  switch (o->type) {
    case XT_MATERIAL: return ReadMaterialValues(p, &d.material);
    case XT_TEXTUREFILENAME: {
      // A result of -2 means the memory for the string could not be had. Only that case is logged
      // here, and the caller sees -1 for it as for other failures.
      int result = XReadString(p, &d.textureFilename.text);
      if (result == -2) {
        char16_t wide[256];
        XWideName(o->name, wide, 256);
        XLog(u"Load XFile : 文字列 %s を格納するメモリ領域の確保に失敗しました\n", wide);
      }
      return result == 0 ? AddTextureName(p, &d.textureFilename) : -1;
    }
    case XT_MESHFACE: {
      XMeshFaceData& f = d.meshFace;
      // The count is checked against the bytes left before it sizes an allocation, so a damaged
      // count cannot ask for a huge block.
      if (XReadInt(p, &f.count) != 0 || !XCountFits(p, f.count, ValueBytes(p))) return -1;
      // The one extra entry keeps the request above zero bytes for a face without corners, so a
      // null result means failure only.
      f.indices = static_cast<int*>(
          AllocOrLog(sizeof(int) * (static_cast<size_t>(f.count) + 1),
                     u"Load XFile : フェイスを構成する頂点のインデックスを保存するメモリ領域の確保に失敗しました( %d 個の頂点 )"));
      if (f.indices == nullptr) return -1;
      for (int i = 0; i < f.count; i++)
        if (XReadInt(p, &f.indices[i]) != 0) return -1;
      return 0;
    }
    case XT_MESHTEXTURECOORDS: {
      XTextureCoordsData& c = d.coords;
      // The upper bound keeps 2 * count inside an int: 0x20000000 pairs give 0x40000000 floats.
      // Whether the data can really hold that many is checked in ReadFloatArray.
      if (XReadInt(p, &c.count) != 0 || c.count < 0 || c.count > 0x20000000) return -1;
      return ReadFloatArray(p, 2 * c.count, 2 * (static_cast<size_t>(c.count) + 1), &c.uv,
                            u"Load XFile : MeshTextureCorrds FloadList\n", u"Load XFile : MeshTextureCorrds Not %d ( %d )\n",
                            u"Load XFile : テクスチャ座標を格納するメモリ領域の確保に失敗しました\n");
    }
    // Both templates start alike, with a count, three floats per entry and a face list, so they
    // share this code and differ in the destination and the log texts. The count limit also keeps
    // 3 * count inside an int, at most 0x60000000.
    case XT_MESHNORMALS:
    case XT_MESH: {
      const bool mesh = o->type == XT_MESH;
      int count = 0;
      if (XReadInt(p, &count) != 0 || count < 0 || count > 0x20000000) return -1;
      float** values = mesh ? &d.mesh.positions : &d.normals.normals;
      if (ReadFloatArray(p, 3 * count, 3 * (static_cast<size_t>(count) + 1), values,
                         mesh ? u"Load XFile : Mesh FloadList\n" : u"Load XFile : MeshNormals FloadList\n",
                         mesh ? u"Load XFile : Mesh Not %d ( %d )\n" : u"Load XFile : MeshNormals Not %d ( %d )\n",
                         mesh ? u"Load XFile : 頂点座標を格納するメモリ領域の確保に失敗しました\n"
                              : u"Load XFile : 法線を格納するメモリ領域の確保に失敗しました\n") != 0)
        return -1;
      XFaceList* faces = mesh ? &d.mesh.faces : &d.normals.faces;
      if (mesh) d.mesh.vertexCount = count;
      else d.normals.count = count;
      // Face indices are checked against the count just read, so Mesh faces can only point at
      // existing positions and MeshNormals faces at existing normals.
      if (ReadFaces(p, faces, count) != 0) return -1;
      if (mesh) {
        // Starts with one triangle per face and adds one for each face of four corners: 10 faces
        // of which 3 have four corners give 13.
        d.mesh.triangleCount = faces->count;
        for (int f = 0; f < faces->count; f++) d.mesh.triangleCount += faces->start[f + 1] - faces->start[f] == 4;
      }
      return 0;
    }
    case XT_MESHMATERIALLIST: {
      XMaterialListData& m = d.materialList;
      // materialCount must be read first, because it is the limit for every index below;
      // indexCount is how many indices follow.
      if (XReadInt(p, &m.materialCount) != 0 || XReadInt(p, &m.indexCount) != 0 ||
          !XCountFits(p, m.indexCount, ValueBytes(p))) {
        if (p->binary) XLog(u"Load XFile : MeshMaterialList IntergerList\n");
        return -1;
      }
      m.indices = static_cast<int*>(AllocOrLog(sizeof(int) * (static_cast<size_t>(m.indexCount) + 1),
                                               u"Load XFile : マテリアルインデックスを格納するメモリ領域の確保に失敗しました\n"));
      if (m.indices == nullptr) return -1;
      for (int i = 0; i < m.indexCount; i++) {
        if (XReadInt(p, &m.indices[i]) != 0) {
          if (p->binary) XLog(u"Load XFile : MeshMaterialList IntergerList\n");
          return -1;
        }
        // Valid indices run from 0 to materialCount - 1. With 3 materials, 2 is accepted and 3
        // fails the whole object.
        if (m.indices[i] < 0 || m.indices[i] >= m.materialCount) {
          XLog(u"Load XFile : nMaterials より大きいマテリアルインデックスがありました\n");
          return -1;
        }
      }
      return 0;
    }
    // A lone IndexedColor has no count in front, so it is read as a colour list of one entry and
    // ends up in the same structure as MeshVertexColors.
    case XT_INDEXEDCOLOR: return ReadColors(p, &d.colors, 1);
    case XT_MESHVERTEXCOLORS: {
      int count = 0;
      // Each entry is a vertex index and four colour floats, hence five values. The product is
      // formed in 64 bits so that a large count cannot overflow before the check.
      if (XReadInt(p, &count) != 0 || !XCountFits(p, 5 * static_cast<int64_t>(count), ValueBytes(p))) return -1;
      return ReadColors(p, &d.colors, count);
    }
    case XT_FRAMETRANSFORMMATRIX: return ReadMatrix(p, d.matrix.m);
    // FloatKeys carry neither a key count nor a time, so the key count is fixed at 1 and the time
    // is stored as 0.
    case XT_FLOATKEYS: return ReadKeys(p, &d.key, 1, 0);
    case XT_TIMEDFLOATKEYS: return ReadKeys(p, &d.key, 1, 1);
    case XT_ANIMATIONKEY: {
      XAnimationKeyData& k = d.key;
      int count = 0;
      // A key takes at least two values, its time and its value count, even when it has no floats.
      // In binary form 100 keys therefore need 800 bytes left.
      if (XReadInt(p, &k.keyType) != 0 || XReadInt(p, &count) != 0 || !XCountFits(p, 2 * static_cast<int64_t>(count), ValueBytes(p)))
        return -1;
      return ReadKeys(p, &k, count, 1);
    }
    // The || fixes the order of the two reads and skips the second when the first fails. v[2] is
    // not written for this template.
    case XT_ANIMATIONOPTION: return XReadInt(p, &d.integers.v[0]) != 0 || XReadInt(p, &d.integers.v[1]) != 0 ? -1 : 0;
    case XT_XSKINMESHHEADER: {
      // The binary form wants the three numbers in one integer list of exactly that length, while
      // the text form reads them singly. Both narrow each number to a signed 16-bit value, so
      // 65535 is stored as -1.
      if (p->binary) {
        int count = 0;
        const uint8_t* elements = nullptr;
        if (XReadIntegerList(p, &count, &elements) != 0) return XLog(u"Load XFile : XSkinMeshHeader IntergerList\n");
        if (count != 3) return XLog(u"Load XFile : XSkinMeshHeader Not 3 ( %d )\n", count);
        for (int k = 0; k < 3; k++) d.integers.v[k] = static_cast<int16_t>(XIntAt(elements, k));
        return 0;
      }
      for (int k = 0; k < 3; k++) {
        if (XReadInt(p, &d.integers.v[k]) != 0) return -1;
        d.integers.v[k] = static_cast<int16_t>(d.integers.v[k]);
      }
      return 0;
    }
    case XT_SKINWEIGHTS: return ReadSkinWeights(p, &d.skin);
    default: return 0;  // templates without values
  }
}

// The switch must match the allocations in XReadTemplateData: a new array there needs its release
// here. The data is a union, so releasing a member of another type would treat unrelated bytes as
// a pointer. Pointers are not cleared, so an object may pass through here only once. Links to
// other objects, such as the mesh's colors or the skin's bone, are not freed.
void XFreeTemplateData(XObject* o) {
  XObjectData& d = o->data;
  // Null is skipped because a read may stop before all arrays exist. This relies on the data part
  // being zeroed before reading starts.
  auto release = [](void* block) {
    if (block) VN_FREE(block);
  };
  switch (o->type) {
    case XT_TEXTUREFILENAME: release(d.textureFilename.text); break;
    case XT_MESHFACE: release(d.meshFace.indices); break;
    case XT_MESHTEXTURECOORDS: release(d.coords.uv); break;
    case XT_MESHNORMALS:
      release(d.normals.normals);
      release(d.normals.faces.start);
      release(d.normals.faces.indices);
      break;
    case XT_MESH:
      release(d.mesh.positions);
      release(d.mesh.faces.start);
      release(d.mesh.faces.indices);
      break;
    case XT_MESHMATERIALLIST: release(d.materialList.indices); break;
    case XT_INDEXEDCOLOR:
    case XT_MESHVERTEXCOLORS:
      release(d.colors.vertex);
      release(d.colors.rgba);
      break;
    case XT_FLOATKEYS:
    case XT_TIMEDFLOATKEYS:
    case XT_ANIMATIONKEY:
      release(d.key.times);
      release(d.key.valueStart);
      release(d.key.values);
      break;
    case XT_SKINWEIGHTS:
      release(d.skin.frameName);
      release(d.skin.vertices);
      release(d.skin.weights);
      break;
    default: break;
  }
}

namespace {

void* AllocOrLog(size_t bytes, const char16_t* text) {
  void* block = VN_ALLOC(bytes);
  // The size in int-sized elements is passed for texts that contain a %d; texts without one leave
  // it unused.
  if (block == nullptr) XLog(text, static_cast<int>(bytes / sizeof(int)));
  return block;
}

int ReadFloatArray(XParser* p, int count, size_t room, float** out, const char16_t* notList, const char16_t* notCount,
                   const char16_t* noMemory) {
  // The text form has no list length to compare with, so the remaining bytes are the only bound on
  // count before memory is requested.
  if (!p->binary && !XCountFits(p, count, ValueBytes(p))) return -1;
  int listCount = count;
  const uint8_t* elements = nullptr;
  if (p->binary) {
    // The result of XLog is handed on as the failure result here and in the other readers, so it
    // has to be nonzero: callers test for != 0.
    if (XReadFloatList(p, &listCount, &elements) != 0) return XLog(notList);
    if (listCount != count) return XLog(notCount, count, listCount);
  }
  *out = static_cast<float*>(AllocOrLog(sizeof(float) * room, noMemory));
  if (*out == nullptr) return -1;
  if (p->binary) {
    for (int i = 0; i < count; i++) (*out)[i] = XFloatAt(p, elements, i);
    return 0;
  }
  return ReadFloats(p, *out, count, notList, notCount);
}

// Text: count values one by one. Binary: one float list of exactly count values.
int ReadFloats(XParser* p, float* out, int count, const char16_t* notList, const char16_t* notCount) {
  // The notList and notCount texts are used for the binary form only; a failed text value returns
  // -1 without a log line.
  if (!p->binary) {
    for (int i = 0; i < count; i++)
      if (XReadFloat(p, &out[i]) != 0) return -1;
    return 0;
  }
  int listCount = 0;
  const uint8_t* elements = nullptr;
  if (XReadFloatList(p, &listCount, &elements) != 0) return XLog(notList);
  if (listCount != count) return XLog(notCount, count, listCount);
  for (int i = 0; i < count; i++) out[i] = XFloatAt(p, elements, i);
  return 0;
}

int ReadFaces(XParser* p, XFaceList* faces, int indexLimit) {
  int count = 0;
  // Each face needs at least two values, a corner count and one index, so the count is checked at
  // twice the value size.
  if (XReadInt(p, &count) != 0 || !XCountFits(p, count, 2 * ValueBytes(p))) return -1;
  faces->start = static_cast<int*>(AllocOrLog(sizeof(int) * (static_cast<size_t>(count) + 1),
                                              u"Load XFile : 面の情報を格納するメモリ領域の確保に失敗しました\n"));
  if (faces->start == nullptr) return -1;
  // Room for triangles plus a little spare; faces with more corners make it grow. For 10
  // four-cornered faces it starts at 34, and the ninth face (32 + 4 = 36) doubles it to 68.
  int64_t capacity = 3 * static_cast<int64_t>(count) + 4, used = 0;
  faces->indices = static_cast<int*>(AllocOrLog(sizeof(int) * static_cast<size_t>(capacity),
                                                u"Load XFile : 面の情報を格納するメモリ領域の確保に失敗しました\n"));
  if (faces->indices == nullptr) return -1;
  faces->start[0] = 0;
  for (int f = 0; f < count; f++) {
    int corners = 0;
    // The limit on the running total keeps the offsets in start within an int, since used itself
    // is 64 bits wide.
    if (XReadInt(p, &corners) != 0 || !XCountFits(p, corners, ValueBytes(p)) || used + corners > 0x7FFFFFF0) return -1;
    if (used + corners > capacity) {
      while (used + corners > capacity) capacity *= 2;
      // The new pointer goes into moved first, so that after a failure faces->indices still holds
      // the old block and can be released.
      int* moved = static_cast<int*>(VN_REALLOC(faces->indices, sizeof(int) * static_cast<size_t>(capacity)));
      if (moved == nullptr)
        return XLog(u"Load XFile : フェイスを構成する頂点のインデックスを保存するメモリ領域の確保に失敗しました( %d 個の頂点 )",
                    corners);
      faces->indices = moved;
    }
    for (int c = 0; c < corners; c++) {
      int index = 0;
      if (XReadInt(p, &index) != 0) return -1;
      if (index < 0 || index >= indexLimit) return XLog(u"Load XFile : 面の頂点インデックス( %d )が範囲外です\n", index);
      faces->indices[used++] = index;
    }
    // The end of this face is the start of the next: a triangle followed by a four-cornered face
    // gives start = 0, 3, 7.
    faces->start[f + 1] = static_cast<int>(used);
    // Raised only once a face is complete, so entries 0 to count of start are set even when
    // reading stops early.
    faces->count = f + 1;
  }
  return 0;
}

int ReadMaterialValues(XParser* p, XMaterialData* d) {
  // The file order is four face colour values, the power, three specular and three emissive
  // values, 11 in all. The copies below split them at offsets 0, 4, 5 and 8.
  float v[11];
  if (p->binary) {
    int count = 0;
    const uint8_t* elements = nullptr;
    if (XReadFloatList(p, &count, &elements) != 0) return XLog(u"Load XFile : Material FloadList\n");
    if (count != 11) return XLog(u"Load XFile : Material Not 11\n");
    for (int i = 0; i < 11; i++) v[i] = XFloatAt(p, elements, i);
  } else {
    for (int i = 0; i < 11; i++)
      if (XReadFloat(p, &v[i]) != 0) return -1;
  }
  std::memcpy(d->face, v, sizeof(float) * 4);
  d->power = v[4];
  std::memcpy(d->specular, v + 5, sizeof(float) * 3);
  std::memcpy(d->emissive, v + 8, sizeof(float) * 3);
  return 0;
}

int ReadMatrix(XParser* p, float m[16]) {
  if (!p->binary) {
    for (int i = 0; i < 16; i++)
      if (XReadFloat(p, &m[i]) != 0) return -1;
    return 0;
  }
  int count = 0;
  const uint8_t* elements = nullptr;
  if (XReadFloatList(p, &count, &elements) != 0) return XLog(u"Load XFile : FrameTransformMatrix FloadList\n");
  // The binary form may hold the matrix as one list of 16 floats or as four lists of 4. The length
  // of the first list, already read at this point, decides which.
  if (count == 16) {
    for (int i = 0; i < 16; i++) m[i] = XFloatAt(p, elements, i);
    return 0;
  }
  if (count != 4) return XLog(u"Load XFile : FrameTransformMatrix Not 16 ( %d )\n", count);
  for (int line = 0; line < 4; line++) {
    if (line > 0 && XReadFloatList(p, &count, &elements) != 0)
      return XLog(u"Load XFile : FrameTransformMatrix MatrixLine No.%d FloadList\n", line);
    if (count != 4) return XLog(u"Load XFile : FrameTransformMatrix MatrixLine No.%d Not 4 ( %d )\n", line, count);
    for (int i = 0; i < 4; i++) m[line * 4 + i] = XFloatAt(p, elements, i);
  }
  return 0;
}

int ReadColors(XParser* p, XVertexColorsData* d, int count) {
  // Both arrays are requested before either is tested. If only one succeeds, it stays in the data
  // for XFreeTemplateData.
  d->vertex = static_cast<int*>(VN_ALLOC(sizeof(int) * (static_cast<size_t>(count) + 1)));
  d->rgba = static_cast<float*>(VN_ALLOC(sizeof(float) * 4 * (static_cast<size_t>(count) + 1)));
  if (d->vertex == nullptr || d->rgba == nullptr) return XLog(u"Load XFile : 頂点カラーを格納するメモリの確保に失敗しました\n");
  for (int i = 0; i < count; i++) {
    if (XReadInt(p, &d->vertex[i]) != 0) return -1;
    if (ReadFloats(p, d->rgba + 4 * static_cast<size_t>(i), 4, u"Load XFile : IndexedColor FloadList\n",
                   u"Load XFile : IndexedColor FloadList\n") != 0)
      return -1;
    // Counts only entries whose index and colour were both read.
    d->count = i + 1;
  }
  return 0;
}

// Keys of an AnimationKey (timed) or one FloatKeys: per key the time when
// timed, the value count and the values.
int ReadKeys(XParser* p, XAnimationKeyData* d, int keyCount, int timed) {
  const char16_t* noMemory = u"Load XFile : アニメーションキーを格納するメモリ領域の確保に失敗しました\n";
  d->times = static_cast<float*>(AllocOrLog(sizeof(float) * (static_cast<size_t>(keyCount) + 1), noMemory));
  d->valueStart = static_cast<int*>(AllocOrLog(sizeof(int) * (static_cast<size_t>(keyCount) + 1), noMemory));
  int64_t capacity = 16 * static_cast<int64_t>(keyCount) + 16, used = 0;
  // The first guess of 16 floats per key is capped by what the remaining data could hold. For 10
  // binary keys with 200 bytes left, 176 becomes 200 / 4 + 16 = 66. The + 16 in both bounds keeps
  // the capacity above zero, which the doubling loop below needs in order to end.
  if (capacity > (p->size - p->at) / ValueBytes(p) + 16) capacity = (p->size - p->at) / ValueBytes(p) + 16;
  d->values = static_cast<float*>(AllocOrLog(sizeof(float) * static_cast<size_t>(capacity), noMemory));
  if (d->times == nullptr || d->valueStart == nullptr || d->values == nullptr) return -1;
  d->valueStart[0] = 0;
  for (int k = 0; k < keyCount; k++) {
    int time = 0, count = 0;
    if (timed && XReadInt(p, &time) != 0) return -1;
    if (XReadInt(p, &count) != 0 || !XCountFits(p, count, ValueBytes(p)) || used + count > 0x7FFFFFF0) return -1;
    if (used + count > capacity) {
      while (used + count > capacity) capacity *= 2;
      float* moved = static_cast<float*>(VN_REALLOC(d->values, sizeof(float) * static_cast<size_t>(capacity)));
      if (moved == nullptr) return XLog(noMemory);
      d->values = moved;
    }
    d->times[k] = static_cast<float>(time);
    if (p->binary) {
      int listCount = 0;
      const uint8_t* elements = nullptr;
      // The value count comes from the integer list and the floats from a separate float list, so
      // the two lengths must agree before anything is copied.
      if (XReadFloatList(p, &listCount, &elements) != 0 || listCount != count) return -1;
      for (int i = 0; i < count; i++) d->values[used + i] = XFloatAt(p, elements, i);
    } else {
      for (int i = 0; i < count; i++)
        if (XReadFloat(p, &d->values[used + i]) != 0) return -1;
    }
    used += count;
    // Key k owns values[valueStart[k]] up to values[valueStart[k + 1] - 1]. Two keys of four
    // values each give 0, 4, 8, so keys of different lengths can share one array.
    d->valueStart[k + 1] = static_cast<int>(used);
    d->keyCount = k + 1;
  }
  return 0;
}

int ReadSkinWeights(XParser* p, XSkinWeightsData* d) {
  int result = XReadString(p, &d->frameName);
  if (result == -2) XLog(u"Load XFile : スキンウエイトのフレーム名を格納するメモリ領域の確保に失敗しました\n");
  if (result != 0) return -1;
  int n = 0;
  const uint8_t* ints = nullptr;
  const uint8_t* floats = nullptr;
  int intCount = 0, floatCount = 0;
  if (p->binary) {
    // The integer list must hold at least its first element, which is the number of weights read
    // just below.
    if (XReadIntegerList(p, &intCount, &ints) != 0 || intCount < 1)
      return XLog(u"Load XFile : SkinWeights TargetVertex IntegerList\n");
    n = XIntAt(ints, 0);
    // The integer list is n followed by n vertex indices, and the float list below is n weights
    // followed by the 16 offset values. For n = 5 the lengths must be 6 and 21. The 64-bit sum
    // keeps n + 1 from overflowing in the comparison.
    if (n < 0 || static_cast<int64_t>(n) + 1 != intCount)
      return XLog(u"Load XFile : SkinWeights TargetVertex Not %d ( %d )\n", n + 1, intCount);
    if (XReadFloatList(p, &floatCount, &floats) != 0) return XLog(u"Load XFile : SkinWeights WeightValue FloatList\n");
    if (static_cast<int64_t>(n) + 16 != floatCount)
      return XLog(u"Load XFile : SkinWeights WeightValue Not %d ( %d )\n", n + 16, floatCount);
  } else if (XReadInt(p, &n) != 0 || !XCountFits(p, 2 * static_cast<int64_t>(n), ValueBytes(p))) {
    return -1;
  }
  d->vertices = static_cast<int*>(AllocOrLog(sizeof(int) * (static_cast<size_t>(n) + 1),
                                             u"Load XFile : スキンウエイトの頂点インデックスを格納するメモリ領域の確保に失敗しました\n"));
  if (d->vertices == nullptr) return -1;
  d->weights = static_cast<float*>(AllocOrLog(sizeof(float) * (static_cast<size_t>(n) + 1),
                                              u"Load XFile : スキンウエイト値を格納するメモリ領域の確保に失敗しました\n"));
  if (d->weights == nullptr) return -1;
  d->count = n;
  if (p->binary) {
    for (int i = 0; i < n; i++) {
      // Shifted by one because element 0 of the integer list is the count; the weights start at
      // element 0 of their own list.
      d->vertices[i] = XIntAt(ints, i + 1);
      d->weights[i] = XFloatAt(p, floats, i);
    }
    for (int i = 0; i < 16; i++) d->offset[i] = XFloatAt(p, floats, n + i);
    return 0;
  }
  // The text form keeps the same order as the binary lists: all vertex indices, then all weights,
  // then the offset matrix. The loops cannot be merged, since indices and weights are not
  // interleaved.
  for (int i = 0; i < n; i++)
    if (XReadInt(p, &d->vertices[i]) != 0) return -1;
  for (int i = 0; i < n; i++)
    if (XReadFloat(p, &d->weights[i]) != 0) return -1;
  for (int i = 0; i < 16; i++)
    if (XReadFloat(p, &d->offset[i]) != 0) return -1;
  return 0;
}

// Gives each distinct name one index, compared byte for byte, so case matters: the names a, b, a
// get 0, 1, 0.
int AddTextureName(XParser* p, XTextureFilenameData* d) {
  for (int i = 0; i < p->textureNameCount; i++)
    if (std::strcmp(p->textureNames[i], d->text) == 0) {
      d->nameIndex = i;
      return 0;
    }
  if (p->textureNameCount == p->textureNameCapacity) {
    // A separate capacity is recorded only after the larger block is in hand, so count, capacity
    // and list stay consistent when growing fails.
    int grown = p->textureNameCapacity + 32;
    char** moved = static_cast<char**>(VN_REALLOC(p->textureNames, sizeof(char*) * grown));
    if (moved == nullptr) return XLog(u"Load XFile : テクスチャ名リストを格納するメモリ領域の確保に失敗しました\n");
    p->textureNames = moved;
    p->textureNameCapacity = grown;
  }
  d->nameIndex = p->textureNameCount;
  // The list stores the object's own pointer, not a copy. XFreeTemplateData releases that text
  // with the object, so the list entry must not be used after that, nor freed on its own.
  p->textureNames[p->textureNameCount++] = d->text;
  return 0;
}

}  // namespace
