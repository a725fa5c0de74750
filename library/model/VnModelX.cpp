// DirectX X files, text and uncompressed binary with 32- or 64-bit floats:
// the header, the object tree, the preparation pass over its objects and the
// read-model they fill, converted to a ModelBase.
#include <cstring>

#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "model/VnModelLoader.h"
#include "model/VnModelX.h"

namespace {
// Reads a DirectX X file in stages that share one XLoader. After the header check the parser
// builds a tree of objects and resolves its references; Prepare then links and checks the objects,
// and the fill steps copy them into the read-model. Materials and frames are filled before meshes
// and animations, because they leave pointers to their read-model entries in the tree for the
// later steps to pick up. Most steps walk the objects in creation order. The tree is freed before
// the finished read-model is converted to a ModelBase.
struct XLoader {
  XParser parser;
  ReadModel model;
  ReadFrame** meshFrames;  // per (frame, mesh) in fill order: the mesh's own frame or null
  // Slots handed out so far. Those for meshes directly under the root are counted too, but stay
  // null from the zeroed allocation.
  int meshFrameCount;
};

int CheckHeader(XParser* p, const uint8_t* image, int size);
int CopyPaths(ReadModel* model, const ModelLoadParams* params);
int Prepare(XParser* p);
int FillMaterials(XLoader* l);
int FillFrames(XLoader* l);
int FillMeshes(XLoader* l);
int FillMesh(XLoader* l, XObject* mesh, ReadFrame* frame);
int FillAnimations(XLoader* l);
int LastKeyTime(const XObject* key);
}  // namespace

int LoadXFile(const ModelLoadParams* params, int asyncFlag) {
  const uint8_t* image = static_cast<const uint8_t*>(params->fileImage);
  // Four bytes are enough for this test; CheckHeader asks for the full 16. A file of another kind
  // is turned down here without a log line.
  if (image == nullptr || params->fileSize < 4 || std::memcmp(image, "xof ", 4) != 0) return -1;
  // Zeroed memory matters: meshFrames must be null for the clean-up below if a step fails before
  // FillFrames allocates it.
  XLoader* l = static_cast<XLoader*>(VN_ALLOC_ZERO(sizeof(XLoader)));
  if (l == nullptr) return XLog(u"Load XFile : オブジェクトのメモリ領域の確保に失敗しました");
  XParser* p = &l->parser;
  ClearReadModel(&l->model);
  l->model.charCode = VN_CHARCODE_SHIFT_JIS;

  int result = -1;
  // The chain stops at the first step that fails, and each step relies on those before it. Success
  // and failure then share the same clean-up below.
  int ok = CheckHeader(p, image, params->fileSize) == 0 && XParseObjects(p) == 0 && XResolveReferences(p) == 0 &&
           Prepare(p) == 0 && CopyPaths(&l->model, params) == 0 && FillMaterials(l) == 0 && FillFrames(l) == 0 &&
           FillMeshes(l) == 0 && FillAnimations(l) == 0;
  // The read-model holds copies of everything it needs from the tree.
  XFreeObjects(p);
  if (l->meshFrames) VN_FREE(l->meshFrames);
  if (ok) result = ConvertReadModel(params, &l->model, params->directory, asyncFlag);
  FreeReadModel(&l->model);
  VN_FREE(l);
  return result;
}

namespace {

// The header is 16 bytes: magic, version, format and float size, four each. "xof 0303txt 0032"
// means text with 32-bit floats. The version is not looked at, and any float size other than
// "0064" is taken as 32-bit. Parsing starts at byte 16.
int CheckHeader(XParser* p, const uint8_t* image, int size) {
  if (size < 16) return XLog(u"予期しない EOF です\n");
  if (std::memcmp(image + 8, "txt ", 4) == 0) p->binary = 0;
  else if (std::memcmp(image + 8, "bin ", 4) == 0) p->binary = 1;
  else return XLog(u"対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです\n");
  p->doubles = std::memcmp(image + 12, "0064", 4) == 0;
  p->data = image + 16;
  p->size = size - 16;
  p->at = 0;
  return 0;
}

// A null path is skipped and leaves its field as it was. Lengths count 16-bit units with the
// terminator, so "a.x" takes (3 + 1) * 2 = 8 bytes.
int CopyPaths(ReadModel* model, const ModelLoadParams* params) {
  const char16_t* paths[2] = {params->filePath, params->directory};
  char16_t** copies[2] = {&model->filePath, &model->directory};
  for (int k = 0; k < 2; k++) {
    if (paths[k] == nullptr) continue;
    const size_t bytes = (static_cast<size_t>(WideStrLen(paths[k])) + 1) * 2;
    *copies[k] = static_cast<char16_t*>(VN_ALLOC(bytes));
    if (*copies[k] == nullptr) return XLog(u"Load XFile : 文字列 %s を格納するメモリ領域の確保に失敗しました\n", paths[k]);
    std::memcpy(*copies[k], paths[k], bytes);
  }
  return 0;
}

// Links objects to the children the fill steps need and refuses counts that disagree. The fill
// steps index arrays without checking these again, so a check dropped here would let them read or
// write out of range.
int Prepare(XParser* p) {
  int materialNumber = 0;
  for (XObject* o = p->firstCreated; o; o = o->nextCreated) {
    XObjectData& d = o->data;
    switch (o->type) {
      case XT_MATERIAL: {
        XObject* texture = XNthOfType(o, XT_TEXTUREFILENAME, 0);
        // An empty file name counts as no texture.
        d.material.texture = texture && texture->data.textureFilename.text[0] ? texture : nullptr;
        d.material.number = materialNumber++;
        break;
      }
      case XT_MESHMATERIALLIST: {
        // FillMesh stores one pointer per material found but takes the declared number as its
        // count, so the two must agree.
        int found = XCountOfType(o, XT_MATERIAL);
        if (found != d.materialList.materialCount) {
          return XLog(u"Load XFile : マテリアルリストのマテリアル数( %d )と実際のマテリアルの数( %d )が違いました\n",
                      d.materialList.materialCount, found);
        }
        // A mesh of the read-model draws with at most this many materials.
        if (found > kReadMeshMaxMaterials) return XLog(u"Load XFile : マテリアルリストのマテリアル数( %d )が多すぎます\n", found);
        break;
      }
      case XT_MESH: {
        XMeshData& m = d.mesh;
        m.colors = XNthOfType(o, XT_MESHVERTEXCOLORS, 0);
        m.coords = XNthOfType(o, XT_MESHTEXTURECOORDS, 0);
        m.normals = XNthOfType(o, XT_MESHNORMALS, 0);
        m.materialList = XNthOfType(o, XT_MESHMATERIALLIST, 0);
        // Faces have no texture coordinate indices of their own; FillMesh reuses the position
        // index, which needs one coordinate per vertex.
        if (m.coords && m.coords->data.coords.count != m.vertexCount)
          return XLog(u"Load XFile : テクスチャ座標の数( %d )と頂点座標の数( %d )が違いました\n", m.coords->data.coords.count,
                      m.vertexCount);
        if (m.normals) {
          const XFaceList& nf = m.normals->data.normals.faces;
          if (nf.count != m.faces.count)
            return XLog(u"Load XFile : メッシュリストの面の数( %d )と法線の面の数( %d )が違いました\n", m.faces.count, nf.count);
          // Normal faces are read corner by corner beside the mesh's faces.
          for (int f = 0; f < nf.count; f++)
            if (nf.start[f + 1] - nf.start[f] != m.faces.start[f + 1] - m.faces.start[f])
              return XLog(u"Load XFile : %d 番目の面の頂点数と法線の面の頂点数が違いました\n", f);
        }
        // FillMesh uses these vertex numbers as positions in an array of vertexCount entries.
        if (m.colors)
          for (int i = 0; i < m.colors->data.colors.count; i++)
            if (m.colors->data.colors.vertex[i] < 0 || m.colors->data.colors.vertex[i] >= m.vertexCount)
              return XLog(u"Load XFile : 頂点カラーの頂点インデックス( %d )が範囲外です\n", m.colors->data.colors.vertex[i]);
        break;
      }
      case XT_FRAME: d.frame.matrix = XNthOfType(o, XT_FRAMETRANSFORMMATRIX, 0); break;
      case XT_ANIMATION: {
        d.animation.frame = XNthOfType(o, XT_FRAME, 0);
        // An animation lasts until the latest final key among its key objects: keys ending at 3000
        // and 4800 give 4800.
        d.animation.length = 0;
        for (XChildCursor c = XChildrenOfType(o, XT_ANIMATIONKEY); XObject* key = XNextOfType(&c);)
          if (LastKeyTime(key) > d.animation.length) d.animation.length = static_cast<float>(LastKeyTime(key));
        break;
      }
      case XT_SKINWEIGHTS:
        for (XObject* f = p->firstCreated; f && !d.skin.bone; f = f->nextCreated)
          if (f->type == XT_FRAME && std::strcmp(f->name, d.skin.frameName) == 0) d.skin.bone = f;
        break;
      default: break;
    }
  }
  // Sets after their animations, which come later in creation order.
  for (XObject* o = p->firstCreated; o; o = o->nextCreated) {
    // Animations without a frame do not lengthen the set, as FillAnimations leaves them out too.
    if (o->type != XT_ANIMATIONSET) continue;
    o->data.animationSet.length = 0;
    for (XChildCursor c = XChildrenOfType(o, XT_ANIMATION); XObject* a = XNextOfType(&c);)
      if (a->data.animation.frame && a->data.animation.length > o->data.animationSet.length)
        o->data.animationSet.length = a->data.animation.length;
  }
  return 0;
}

// Adds one read-model material per material object and notes it in d.read, where FillMesh finds it
// for the mesh's material list.
int FillMaterials(XLoader* l) {
  for (XObject* o = l->parser.firstCreated; o; o = o->nextCreated) {
    if (o->type != XT_MATERIAL) continue;
    XMaterialData& d = o->data.material;
    ReadMaterial* m = AddReadMaterial(&l->model, o->name);
    if (m == nullptr) return XLog(u"Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
    d.read = m;
    if (d.texture) {
      const char* file = d.texture->data.textureFilename.text;
      ReadTexture* t = AddReadTexture(&l->model, file, file, nullptr, 0, 0.1f, 0, 0);
      if (t == nullptr) return XLog(u"Load XFile : テクスチャオブジェクトの追加に失敗しました\n");
      m->diffuseTextures.textures[0] = t;
      m->diffuseTextures.count = 1;
    }
    for (int c = 0; c < 4; c++) m->ambient[c] = 0;
    for (int c = 0; c < 3; c++) {
      m->diffuse[c] = d.face[c];
      m->specular[c] = d.specular[c];
      m->emissive[c] = d.emissive[c];
    }
    m->diffuse[3] = 1;
    m->specular[3] = m->emissive[3] = 0;
    m->power = d.power;
    // The face alpha becomes the blend parameter; the colour stays opaque.
    if (d.face[3] < 0.9999999f) {
      // The product is cut to a whole number and held within 0 to 255: an alpha of 0.5 gives 127.5
      // and so 127. From 0.9999999 up, blendParam is not touched.
      float scaled = d.face[3] * 255;
      m->blendParam = scaled <= 0 ? 0 : scaled >= 255 ? 255 : static_cast<int>(scaled);
    }
  }
  return 0;
}

// Builds the frame tree and decides for each mesh whether it gets a frame of its own. The answers
// go to meshFrames in walking order, so FillMeshes must visit frames and meshes in the same order.
int FillFrames(XLoader* l) {
  XParser* p = &l->parser;
  int slots = 0;
  for (XObject* o = p->firstCreated; o; o = o->nextCreated)
    if (o->type == XT_FRAME) slots += XCountOfType(o, XT_MESH);
  // One entry more than needed, so a file without meshes does not ask for zero bytes.
  l->meshFrames = static_cast<ReadFrame**>(VN_ALLOC_ZERO(sizeof(ReadFrame*) * (static_cast<size_t>(slots) + 1)));
  if (l->meshFrames == nullptr) return XLog(u"Load XFile : フレームオブジェクトの追加に失敗しました\n");
  for (XObject* o = p->firstCreated; o; o = o->nextCreated) {
    if (o->type != XT_FRAME) continue;
    const int meshes = XCountOfType(o, XT_MESH);
    // The parser's root gets no read-model frame, which FillMeshes later recognises by the null
    // read pointer.
    if (o == p->root) {
      l->meshFrameCount += meshes;  // their root frames are made with the meshes
      continue;
    }
    XObject* parent = o->parent;
    // Frames directly under the root become top-level frames. For the others the parent's read
    // pointer must already be set, which relies on parents being created before their children.
    ReadFrame* parentFrame = parent && parent != p->root && parent->type == XT_FRAME ? parent->data.frame.read : nullptr;
    ReadFrame* frame = AddReadFrame(&l->model, o->name, parentFrame);
    if (frame == nullptr) return XLog(u"Load XFile : フレームオブジェクトの追加に失敗しました\n");
    o->data.frame.read = frame;
    if (XObject* matrix = o->data.frame.matrix)
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) frame->localMatrix[r][c] = matrix->data.matrix.m[r * 4 + c];
    for (XChildCursor c = XChildrenOfType(o, XT_MESH); XObject* mesh = XNextOfType(&c);) {
      ReadFrame* own = nullptr;
      // A named mesh gets a child frame under its own name. An unnamed one leaves null in its slot
      // and is attached to the surrounding frame.
      if (mesh->name[0]) {
        own = AddReadFrame(&l->model, mesh->name, frame);
        if (own == nullptr) return XLog(u"Load XFile : フレームオブジェクトの追加に失敗しました\n");
      }
      l->meshFrames[l->meshFrameCount++] = own;
    }
  }
  return 0;
}

int FillMeshes(XLoader* l) {
  XParser* p = &l->parser;
  int slot = 0;
  for (XObject* o = p->firstCreated; o; o = o->nextCreated) {
    if (o->type != XT_FRAME) continue;
    for (XChildCursor c = XChildrenOfType(o, XT_MESH); XObject* mesh = XNextOfType(&c);) {
      // The slot number moves on for null entries as well; skipping one would give the following
      // meshes the wrong frames.
      ReadFrame* frame = l->meshFrames[slot++];
      if (frame == nullptr) frame = o->data.frame.read;
      // Only a mesh under the root gets here without a frame, and a top-level one is made for it.
      if (frame == nullptr) {
        frame = AddReadFrame(&l->model, mesh->name[0] ? mesh->name : "Mesh", nullptr);
        if (frame == nullptr) return XLog(u"Load XFile : フレームオブジェクトの追加に失敗しました\n");
      }
      if (FillMesh(l, mesh, frame) != 0) return -1;
    }
  }
  return 0;
}

// Copies one mesh into the read-model under the given frame. Positions, normals, coordinates and
// colours become separate arrays, and each face corner holds an index into each of them.
int FillMesh(XLoader* l, XObject* o, ReadFrame* frame) {
  ReadModel* model = &l->model;
  const XMeshData& x = o->data.mesh;
  ReadMesh* mesh = AddReadMesh(model, frame);
  if (mesh == nullptr) return XLog(u"Load XFile : メッシュオブジェクトの追加に失敗しました\n");

  if (x.materialList) {
    const XMaterialListData& list = x.materialList->data.materialList;
    int i = 0;
    // Stays within mesh->materials because Prepare limited the number of materials found.
    for (XChildCursor c = XChildrenOfType(x.materialList, XT_MATERIAL); XObject* m = XNextOfType(&c);)
      mesh->materials[i++] = m->data.material.read;
    mesh->materialCount = list.materialCount;
  } else {
    // A mesh without a material list still needs one material, since its faces are given material
    // 0 below.
    ReadMaterial* normal = AddReadMaterial(model, "Normal");
    if (normal == nullptr) return XLog(u"Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
    mesh->materials[0] = normal;
    mesh->materialCount = 1;
  }

  for (XChildCursor c = XChildrenOfType(o, XT_SKINWEIGHTS); XObject* s = XNextOfType(&c);) {
    const XSkinWeightsData& sw = s->data.skin;
    ReadSkinWeight* weight = AddReadSkinWeight(model, mesh);
    if (weight == nullptr) return XLog(u"Load XFile : スキニングメッシュウエイト情報を格納するメモリ領域の確保に失敗しました\n");
    // The wide form of the bone name is not needed here, but the call fills both.
    const char16_t* unusedWide = nullptr;
    weight->positionIndices = static_cast<int*>(ReadModelAlloc(model, sizeof(int) * (static_cast<size_t>(sw.count) + 1)));
    weight->weights = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * (static_cast<size_t>(sw.count) + 1)));
    if (weight->positionIndices == nullptr || weight->weights == nullptr ||
        ReadModelStrings(model, sw.frameName, 0, &weight->boneName, &unusedWide) != 0)
      return XLog(u"Load XFile : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    weight->influenceCount = sw.count;
    std::memcpy(weight->positionIndices, sw.vertices, sizeof(int) * sw.count);
    std::memcpy(weight->weights, sw.weights, sizeof(float) * sw.count);
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) weight->offsetMatrix[r][c] = sw.offset[r * 4 + c];
  }

  mesh->positions = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * 3 * (static_cast<size_t>(x.vertexCount) + 1)));
  if (mesh->positions == nullptr) return XLog(u"Load XFile : 頂点座標を格納するメモリの確保に失敗しました\n");
  std::memcpy(mesh->positions, x.positions, sizeof(float) * 3 * x.vertexCount);
  mesh->positionCount = x.vertexCount;
  const XNormalsData* normals = x.normals ? &x.normals->data.normals : nullptr;
  if (normals) {
    // Normals have their own count and their own face indices, so a cube may have 8 positions and
    // 6 normals.
    mesh->normals = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * 3 * (static_cast<size_t>(normals->count) + 1)));
    if (mesh->normals == nullptr) return XLog(u"Load XFile : 法線を格納するメモリの確保に失敗しました\n");
    std::memcpy(mesh->normals, normals->normals, sizeof(float) * 3 * normals->count);
    mesh->normalCount = normals->count;
  }
  if (x.coords) {
    const XTextureCoordsData& uv = x.coords->data.coords;
    // The read-model keeps four floats per coordinate while the file has two, so entry i starts at
    // 4 * i here and at 2 * i in the source.
    mesh->uvs[0] = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * 4 * (static_cast<size_t>(uv.count) + 1)));
    if (mesh->uvs[0] == nullptr) return XLog(u"Load XFile : ＵＶ座標を格納するメモリの確保に失敗しました\n");
    for (int i = 0; i < uv.count; i++) {
      mesh->uvs[0][4 * static_cast<size_t>(i)] = uv.uv[2 * static_cast<size_t>(i)];
      mesh->uvs[0][4 * static_cast<size_t>(i) + 1] = uv.uv[2 * static_cast<size_t>(i) + 1];
    }
    mesh->uvCount[0] = uv.count;
  }

  // Points and lines draw nothing and are left out.
  int faceCount = 0, corners = 4;
  for (int f = 0; f < x.faces.count; f++) {
    const int n = x.faces.start[f + 1] - x.faces.start[f];
    if (n >= 3) faceCount++;
    if (n > corners) corners = n;
  }
  if (SetReadFaceCapacity(model, mesh, faceCount > 0 ? faceCount : 1, corners) != 0)
    return XLog(u"Load XFile : 面情報を格納するメモリ領域の確保に失敗しました\n");
  const XMaterialListData* list = x.materialList ? &x.materialList->data.materialList : nullptr;
  // The list is used only when it has one index for each face of the file; otherwise the faces
  // take material 0.
  const bool perFace = list && list->indexCount == x.faces.count;
  for (int f = 0; f < x.faces.count; f++) {
    const int first = x.faces.start[f], n = x.faces.start[f + 1] - first;
    if (n < 3) continue;
    // Kept faces close up while f goes on counting the file's faces, so materials and normals must
    // be looked up by f and not by mesh->faceCount.
    ReadFace& face = mesh->faces[mesh->faceCount++];
    face.vertexCount = n;
    face.material = perFace ? list->indices[f] : 0;
    // Index 0 is the position, 1 the normal, 2 the colour set further down, and 3 the texture
    // coordinate, equal to the position.
    for (int c = 0; c < n; c++) {
      face.indices[0][c] = x.faces.indices[first + c];
      face.indices[3][c] = x.faces.indices[first + c];
      face.indices[1][c] = normals ? normals->faces.indices[normals->faces.start[f] + c] : 0;
    }
  }

  if (x.colors) {
    const XVertexColorsData& vc = x.colors->data.colors;
    mesh->colors = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * 4 * (static_cast<size_t>(vc.count) + 1)));
    if (mesh->colors == nullptr) return XLog(u"Load XFile : 頂点カラーを格納するメモリの確保に失敗しました\n");
    // Maps each vertex to its colour entry. With 8 vertices and colours for vertices 5 and 1,
    // vertex 5 gets entry 0, vertex 1 gets entry 1, and the others get entry 2, the added white
    // one. If a vertex is listed twice, the later colour counts.
    int* colorOfVertex = static_cast<int*>(ReadModelAlloc(model, sizeof(int) * (static_cast<size_t>(x.vertexCount) + 1)));
    if (colorOfVertex == nullptr)
      return XLog(u"Load XFile : メッシュが使用している頂点のマップを格納するメモリ領域の確保に失敗しました\n");
    for (int v = 0; v < x.vertexCount; v++) colorOfVertex[v] = vc.count;  // the white entry
    for (int c = 0; c < 4; c++) mesh->colors[4 * static_cast<size_t>(vc.count) + c] = 1;
    for (int k = 0; k < vc.count; k++) {
      std::memcpy(mesh->colors + 4 * static_cast<size_t>(k), vc.rgba + 4 * static_cast<size_t>(k), sizeof(float) * 4);
      colorOfVertex[vc.vertex[k]] = k;
    }
    // Must follow the face loop, because it reads the position indices stored there.
    for (int f = 0; f < mesh->faceCount; f++)
      for (int c = 0; c < mesh->faces[f].vertexCount; c++)
        mesh->faces[f].indices[2][c] = colorOfVertex[mesh->faces[f].indices[0][c]];
    mesh->colorCount = vc.count + 1;
    ReadModelFree(model, colorOfVertex);
  }
  return 0;
}

// Needs the frames from FillFrames, as each animation is bound to the read-model frame it moves.
// An animation without such a frame is skipped, not treated as an error.
int FillAnimations(XLoader* l) {
  ReadModel* model = &l->model;
  for (XObject* o = l->parser.firstCreated; o; o = o->nextCreated) {
    if (o->type != XT_ANIMATIONSET) continue;
    ReadAnimationSet* set = AddReadAnimationSet(model, o->name, o->data.animationSet.length);
    if (set == nullptr) return XLog(u"Load XFile : アニメーションセットオブジェクトの追加に失敗しました\n");
    for (XChildCursor c = XChildrenOfType(o, XT_ANIMATION); XObject* anim = XNextOfType(&c);) {
      XObject* frameObject = anim->data.animation.frame;
      if (frameObject == nullptr || frameObject->data.frame.read == nullptr) continue;
      ReadAnimation* animation = AddReadAnimation(model, set, frameObject->data.frame.read, anim->data.animation.length);
      if (animation == nullptr) return XLog(u"Load XFile : アニメーションオブジェクトの追加に失敗しました\n");
      for (XChildCursor k = XChildrenOfType(anim, XT_ANIMATIONKEY); XObject* key = XNextOfType(&k);) {
        const XAnimationKeyData& x = key->data.key;
        // Indexed by the file's key type; types 3 and 4 are both matrices.
        static const int kKinds[5] = {MV1_ANIMKEY_QUATERNION, MV1_ANIMKEY_SCALE, MV1_ANIMKEY_TRANSLATE, MV1_ANIMKEY_MATRIX4X3,
                                      MV1_ANIMKEY_MATRIX4X3};
        if (x.keyType < 0 || x.keyType > 4) continue;  // no kind of ours to keep it as
        const int kind = kKinds[x.keyType];
        // A matrix key has 16 values in the file though fewer are kept, so the check asks for the
        // file's number. Extra values in a key are ignored.
        const int needed = kind == MV1_ANIMKEY_MATRIX4X3 ? 16 : AnimKeyValueCount(kind);
        for (int i = 0; i < x.keyCount; i++)
          if (x.valueStart[i + 1] - x.valueStart[i] < needed)
            return XLog(u"Load XFile : アニメーションキーの値の数( %d )が足りません\n", x.valueStart[i + 1] - x.valueStart[i]);
        ReadAnimKeySet* keys = AddReadAnimKeySet(model, animation, kind, x.keyCount);
        if (keys == nullptr) return XLog(u"Load XFile : アニメーションキーセットオブジェクトの追加に失敗しました\n");
        const int per = AnimKeyValueCount(kind);
        for (int i = 0; i < x.keyCount; i++) {
          const float* v = x.values + x.valueStart[i];
          float* out = keys->values + static_cast<size_t>(i) * per;
          keys->times[i] = x.times[i];
          // The file puts w first and the read-model puts it last: (0.7, 0, 0.7, 0) becomes (0,
          // 0.7, 0, 0.7).
          if (kind == MV1_ANIMKEY_QUATERNION) {
            out[0] = v[1];
            out[1] = v[2];
            out[2] = v[3];
            out[3] = v[0];
          } else if (kind == MV1_ANIMKEY_MATRIX4X3) {
            // Drops the fourth column of each row, so the translation in v[12] to v[14] lands in
            // out[9] to out[11].
            for (int r = 0; r < 4; r++)
              for (int c = 0; c < 3; c++) out[r * 3 + c] = v[r * 4 + c];
          } else {
            std::memcpy(out, v, sizeof(float) * 3);
          }
        }
      }
    }
  }
  return 0;
}

// Takes the last key in the file as the latest, which holds when the keys are in time order. The
// time is cut to a whole number, and a key object without keys gives 0.
int LastKeyTime(const XObject* key) {
  const XAnimationKeyData& d = key->data.key;
  return d.keyCount > 0 ? static_cast<int>(d.times[d.keyCount - 1]) : 0;
}

}  // namespace
