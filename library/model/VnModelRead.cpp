// The read-model arena and its records.
#include "model/VnModelRead.h"

#include <cstring>

#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "file/VnFile.h"
#include "graphics/VnGraphicsBaseImage.h"

namespace {
// Rounds up to a multiple of 4, so 5 becomes 8 and 8 stays 8.
int PoolBytes(int bytes) { return (bytes + 3) & ~3; }
void CountNames(ReadModel* model, const char* narrow, const char16_t* wide);
void SetIdentity(float m[4][4]);
int FileExists(const char16_t* path);
int IsGreyImageFile(const char16_t* path);
const char* BareFileName(const char* path);
}  // namespace

// Everything is zeroed first, so the file image, paths and size stay empty until the caller sets
// them. The settings come from the model system when it is running.
void InitModelLoadParams(ModelLoadParams* params) {
  std::memset(params, 0, sizeof(*params));
  if (IsModelSystemStarted()) {
    params->settings = *GetModelLoadSettings();
  } else {
    // Without a running model system only these two settings get a value; the others stay zero.
    params->settings.smoothingAngle = 1.5620697f;
    params->settings.gravity = -122.5f;
  }
}

// Frees nothing. It prepares a model before its first allocation; on a filled one it would lose
// the arena, which FreeReadModel has to release first.
void ClearReadModel(ReadModel* model) { std::memset(model, 0, sizeof(*model)); }

// Releases each record, string and table of the model at once, since they all live in arena nodes.
// The two paths are separate blocks. The list heads and counts are not reset, so the model must be
// cleared before it is filled again.
void FreeReadModel(ReadModel* model) {
  ReadArenaNode* node = model->arena;
  while (node) {
    // The link has to be read before the node that holds it is freed.
    ReadArenaNode* prev = node->prev;
    VN_FREE(node);
    node = prev;
  }
  model->arena = nullptr;
  if (model->filePath) VN_FREE(model->filePath);
  if (model->directory) VN_FREE(model->directory);
  model->filePath = model->directory = nullptr;
}

// Returns a zeroed block that lives until FreeReadModel or ReadModelFree. The Add functions rely
// on the zeros and set only the fields that start with another value.
void* ReadModelAlloc(ReadModel* model, size_t size) {
  // The block starts 8 bytes after the node header. ReadModelFree steps back by the same distance,
  // so the two must change together.
  ReadArenaNode* node = static_cast<ReadArenaNode*>(VN_ALLOC_ZERO(sizeof(ReadArenaNode) + 8 + size));
  if (node == nullptr) return nullptr;
  node->prev = model->arena;
  node->next = nullptr;
  if (model->arena) model->arena->next = node;
  model->arena = node;
  return reinterpret_cast<uint8_t*>(node) + sizeof(ReadArenaNode) + 8;
}

// Takes only a pointer returned by ReadModelAlloc for this same model, because the node is found
// by stepping back from it and the arena head may have to move. Null is ignored.
void ReadModelFree(ReadModel* model, void* block) {
  if (block == nullptr) return;
  ReadArenaNode* node = reinterpret_cast<ReadArenaNode*>(static_cast<uint8_t*>(block) - 8 - sizeof(ReadArenaNode));
  // A node with no next is the newest one, the one model->arena points to.
  if (node->next) node->next->prev = node->prev;
  else model->arena = node->prev;
  if (node->prev) node->prev->next = node->next;
  VN_FREE(node);
}

// Produces a narrow and a wide arena copy of one text: the form given is copied byte for byte and
// the other converted from it. Null text gives two empty strings. On failure the outputs are left
// untouched, and a block already allocated stays in the arena.
int ReadModelStrings(ReadModel* model, const void* text, int wide, const char** narrowOut, const char16_t** wideOut) {
  // A model without a character code of its own is read as Shift_JIS.
  int code = model->charCode ? model->charCode : VN_CHARCODE_SHIFT_JIS;
  const void* source = text ? text : "";
  // The default above is a narrow literal, whose single zero byte would not end a 16-bit string.
  if (wide && text == nullptr) source = u"";
  int fromCode = wide ? VN_CHARCODE_UTF16LE : code;
  int sourceBytes = wide ? (WideStrLen(static_cast<const char16_t*>(source)) + 1) * 2
                         : static_cast<int>(std::strlen(static_cast<const char*>(source))) + 1;
  // With no destination ConvertString is used to measure, so the buffers below can be sized in
  // bytes before the real conversion.
  int narrowBytes = wide ? ConvertString(source, -1, fromCode, nullptr, 0, code) : sourceBytes;
  int wideBytes = wide ? sourceBytes : ConvertString(source, -1, fromCode, nullptr, 0, VN_CHARCODE_UTF16LE);
  if (narrowBytes <= 0 || wideBytes <= 0) return -1;
  char* narrow = static_cast<char*>(ReadModelAlloc(model, narrowBytes + 4));
  char16_t* wideText = static_cast<char16_t*>(ReadModelAlloc(model, wideBytes + 4));
  if (narrow == nullptr || wideText == nullptr) return -1;
  if (wide) {
    std::memcpy(wideText, source, sourceBytes);
    ConvertString(source, -1, fromCode, narrow, narrowBytes + 4, code);
  } else {
    std::memcpy(narrow, source, sourceBytes);
    ConvertString(source, -1, fromCode, wideText, wideBytes + 4, VN_CHARCODE_UTF16LE);
  }
  *narrowOut = narrow;
  *wideOut = wideText;
  return 0;
}

namespace {
// The name is read as 16-bit text when wide is set and in the model's character code otherwise. A
// null result leaves the frame list and counts as they were, because linking starts only after the
// allocations have succeeded.
ReadFrame* AddFrame(ReadModel* model, const void* name, int wide, ReadFrame* parent) {
  ReadFrame* frame = static_cast<ReadFrame*>(ReadModelAlloc(model, sizeof(ReadFrame)));
  if (frame == nullptr) return nullptr;
  if (ReadModelStrings(model, name, wide, &frame->name, &frame->wideName) != 0) return nullptr;
  CountNames(model, frame->name, frame->wideName);
  frame->visible = 1;
  SetIdentity(frame->localMatrix);
  SetIdentity(frame->worldMatrix);
  frame->scale[0] = frame->scale[1] = frame->scale[2] = 1;
  frame->smoothingAngle = kReadFrameSmoothingAngle;
  frame->parent = parent;

  // After the parent's last descendant, so that parents precede children.
  ReadFrame* after = model->lastFrame;
  // Following lastChild down from the parent reaches its last descendant. In the list A, B, C, D,
  // with B under A and C under B, a new child of A goes after C and before D. Without a parent the
  // frame goes to the end.
  if (parent) {
    after = parent;
    while (after->lastChild) after = after->lastChild;
    frame->prevSibling = parent->lastChild;
    if (parent->lastChild) parent->lastChild->nextSibling = frame;
    else parent->firstChild = frame;
    // This must come after the walk above, which would otherwise end at the new frame itself.
    parent->lastChild = frame;
  }
  frame->prev = after;
  frame->next = after ? after->next : nullptr;
  if (after) after->next = frame;
  else model->firstFrame = frame;
  if (frame->next) frame->next->prev = frame;
  else model->lastFrame = frame;
  model->frameCount++;
  // An insertion in the middle shifts the frames behind it, so all are numbered again. An index
  // saved before another frame is added may be out of date; a frame pointer stays good.
  int index = 0;
  for (ReadFrame* f = model->firstFrame; f; f = f->next) f->index = index++;
  return frame;
}

// Materials are only appended, so an index stays valid and is also the position GetReadMaterial
// counts to.
ReadMaterial* AddMaterial(ReadModel* model, const void* name, int wide) {
  ReadMaterial* material = static_cast<ReadMaterial*>(ReadModelAlloc(model, sizeof(ReadMaterial)));
  if (material == nullptr) return nullptr;
  if (ReadModelStrings(model, name, wide, &material->name, &material->wideName) != 0) return nullptr;
  CountNames(model, material->name, material->wideName);
  for (int c = 0; c < 4; c++) material->diffuse[c] = 1;
  // A zeroed field would name texture 0, a real index, so -1 has to be set here.
  material->toonDiffuseTexture = material->toonSpecularTexture = -1;
  material->toonBlend[0] = 2;
  material->toonBlend[1] = 1;
  material->toonBlend[2] = 2;
  material->blendMode = 1;
  material->blendParam = 255;
  material->index = model->materialCount++;
  material->prev = model->lastMaterial;
  if (model->lastMaterial) model->lastMaterial->next = material;
  else model->firstMaterial = material;
  model->lastMaterial = material;
  return material;
}
}  // namespace

// The name is in the model's character code; AddReadFrameW takes 16-bit text instead.
ReadFrame* AddReadFrame(ReadModel* model, const char* name, ReadFrame* parent) {
  return AddFrame(model, name, 0, parent);
}

ReadFrame* AddReadFrameW(ReadModel* model, const char16_t* name, ReadFrame* parent) {
  return AddFrame(model, name, 1, parent);
}

// Puts the mesh at the end of two lists, the model's and the frame's, so frame must not be null.
// RemoveReadMesh has to undo both.
ReadMesh* AddReadMesh(ReadModel* model, ReadFrame* frame) {
  ReadMesh* mesh = static_cast<ReadMesh*>(ReadModelAlloc(model, sizeof(ReadMesh)));
  if (mesh == nullptr) return nullptr;
  mesh->index = model->meshCount++;
  mesh->prev = model->lastMesh;
  if (model->lastMesh) model->lastMesh->next = mesh;
  else model->firstMesh = mesh;
  model->lastMesh = mesh;
  mesh->frame = frame;
  mesh->prevInFrame = frame->lastMesh;
  if (frame->lastMesh) frame->lastMesh->nextInFrame = mesh;
  else frame->firstMesh = mesh;
  frame->lastMesh = mesh;
  frame->meshCount++;
  return mesh;
}

// The mesh must belong to this frame, since the frame's own list ends are changed. It is only
// unlinked: its memory stays in the arena until the model is freed.
void RemoveReadMesh(ReadModel* model, ReadFrame* frame, ReadMesh* mesh) {
  if (mesh->prev) mesh->prev->next = mesh->next;
  else model->firstMesh = mesh->next;
  if (mesh->next) mesh->next->prev = mesh->prev;
  else model->lastMesh = mesh->prev;
  model->meshCount--;
  if (mesh->prevInFrame) mesh->prevInFrame->nextInFrame = mesh->nextInFrame;
  else frame->firstMesh = mesh->nextInFrame;
  if (mesh->nextInFrame) mesh->nextInFrame->prevInFrame = mesh->prevInFrame;
  else frame->lastMesh = mesh->prevInFrame;
  frame->meshCount--;
  // Closes the gap left in the numbering: after mesh 1 of 0, 1, 2 is removed, the old mesh 2
  // becomes 1. Indices saved earlier are out of date.
  int index = 0;
  for (ReadMesh* m = model->firstMesh; m; m = m->next) m->index = index++;
}

ReadMaterial* AddReadMaterial(ReadModel* model, const char* name) { return AddMaterial(model, name, 0); }

ReadMaterial* AddReadMaterialW(ReadModel* model, const char16_t* name) { return AddMaterial(model, name, 1); }

ReadMaterial* GetReadMaterial(ReadModel* model, int n) {
  ReadMaterial* material = model->firstMaterial;
  for (int i = 0; material && i < n; i++) material = material->next;
  // For a negative n the loop does not run and material is still the first one, hence the test. An
  // n past the end has already run into null.
  return n < 0 ? nullptr : material;
}

// Returns a texture already in the model when one matches, else a new one, or null on failure.
// Callers must therefore not assume that the result is theirs alone or that textureCount has
// grown.
ReadTexture* AddReadTexture(ReadModel* model, const char* name, const char* colorPath, const char* alphaPath, int bump,
                            float bumpScale, int reverse, int optional) {
  // The colour path relative to the model's folder, else the bare file name when that exists.
  const char* resolved = colorPath;
  if (colorPath && colorPath[0]) {
    const char* bare = BareFileName(colorPath);
    const char* unusedNarrow = nullptr;
    const char16_t* widePath = nullptr;
    if (ReadModelStrings(model, colorPath, 0, &unusedNarrow, &widePath) != 0) return nullptr;
    char16_t full[kPathUnits];
    auto existsInModelFolder = [&](const char16_t* path) {
      if (FileExists(path)) return 1;
      // The path is tried as given first and then behind the model's folder. The two are joined
      // without a separator, so directory has to end in one. The 1 leaves room for the terminator.
      if (model->directory && WideStrLen(model->directory) + WideStrLen(path) + 1 < kPathUnits) {
        WideStrCopy(full, model->directory);
        WideStrCat(full, path);
        return FileExists(full);
      }
      return 0;
    };
    // When "tex/a.bmp" is found in neither place but "a.bmp" is, the bare name is stored. When
    // that is missing too, the original path is kept and the texture is still added.
    if (!existsInModelFolder(widePath) && bare != colorPath) {
      const char16_t* wideBare = nullptr;
      if (ReadModelStrings(model, bare, 0, &unusedNarrow, &wideBare) != 0) return nullptr;
      if (existsInModelFolder(wideBare)) resolved = bare;
    }
  }

  // A null path stays null in both forms instead of becoming an empty string; the search for an
  // existing texture below depends on that difference.
  const char *narrowName, *narrowColor = nullptr, *narrowAlpha = nullptr;
  const char16_t *wideName, *wideColor = nullptr, *wideAlpha = nullptr;
  if (ReadModelStrings(model, name, 0, &narrowName, &wideName) != 0) return nullptr;
  if (resolved && ReadModelStrings(model, resolved, 0, &narrowColor, &wideColor) != 0) return nullptr;
  if (alphaPath && ReadModelStrings(model, alphaPath, 0, &narrowAlpha, &wideAlpha) != 0) return nullptr;

  // The image is looked for in the same order as above, and the caller's flag is replaced by 0 or
  // 1. An image that cannot be read counts as not grey, so bump becomes 0.
  if (bump && wideColor) {
    char16_t full[kPathUnits];
    const char16_t* probe = wideColor;
    if (!FileExists(probe) && model->directory && WideStrLen(model->directory) + WideStrLen(probe) + 1 < kPathUnits) {
      WideStrCopy(full, model->directory);
      WideStrCat(full, wideColor);
      probe = full;
    }
    // A coloured image is a normal map already; only a grey one is a height map.
    bump = IsGreyImageFile(probe);
  }

  // Only the colour path decides a match, and a texture with an alpha path is not shared. The
  // name, bump, bumpScale, reverse and optional of a later call are ignored: asking for the same
  // colour path with another bumpScale returns the first texture with its first scale.
  for (ReadTexture* t = model->firstTexture; t; t = t->next) {
    if (t->wideAlphaPath != nullptr) continue;
    if (wideColor == nullptr) {
      if (t->wideColorPath == nullptr && wideAlpha == nullptr) return t;
    } else if (wideAlpha == nullptr && t->wideColorPath && CodeStrCmp(VN_CHARCODE_UTF16LE, t->wideColorPath, wideColor) == 0) {
      return t;
    }
  }

  ReadTexture* texture = static_cast<ReadTexture*>(ReadModelAlloc(model, sizeof(ReadTexture)));
  if (texture == nullptr) return nullptr;
  texture->name = narrowName;
  texture->wideName = wideName;
  // Counted only here, because a reused texture adds no name to the model.
  CountNames(model, narrowName, wideName);
  texture->colorPath = narrowColor;
  texture->wideColorPath = wideColor;
  texture->alphaPath = narrowAlpha;
  texture->wideAlphaPath = wideAlpha;
  texture->addressU = texture->addressV = 1;
  texture->scaleU = texture->scaleV = 1;
  texture->filter = 2;
  texture->bump = bump;
  texture->bumpScale = bumpScale;
  texture->reverse = reverse;
  texture->optional = optional;
  texture->last = 1;
  texture->index = model->textureCount++;
  texture->prev = model->lastTexture;
  if (model->lastTexture) model->lastTexture->next = texture;
  else model->firstTexture = texture;
  model->lastTexture = texture;
  return texture;
}

// Null means either that the mesh's fixed table is full or that memory ran out; both leave the
// counts unchanged.
ReadSkinWeight* AddReadSkinWeight(ReadModel* model, ReadMesh* mesh) {
  if (mesh->skinWeightCount >= kReadMeshMaxSkinWeights) return nullptr;
  ReadSkinWeight* weight = static_cast<ReadSkinWeight*>(ReadModelAlloc(model, sizeof(ReadSkinWeight)));
  if (weight == nullptr) return nullptr;
  // Frame 0 is a real frame, so -1 marks a weight whose bone has not been set yet.
  weight->boneFrame = -1;
  SetIdentity(weight->offsetMatrix);
  mesh->skinWeights[mesh->skinWeightCount++] = weight;
  model->skinWeightCount++;
  return weight;
}

// Makes room for at least faceCount faces of maxVertices corners and keeps the faces already
// there. It never shrinks. When it does grow, the table moves, so pointers to faces or their index
// arrays taken earlier are invalid.
int SetReadFaceCapacity(ReadModel* model, ReadMesh* mesh, int faceCount, int maxVertices) {
  if (faceCount < 0 || maxVertices < 1) return -1;
  if (faceCount <= mesh->faceCapacity && maxVertices <= mesh->maxFaceVertices) return 0;
  // Each dimension keeps the larger value, so asking for more corners with a small faceCount does
  // not cut off existing faces.
  int capacity = faceCount > mesh->faceCapacity ? faceCount : mesh->faceCapacity;
  int vertices = maxVertices > mesh->maxFaceVertices ? maxVertices : mesh->maxFaceVertices;
  // One block holds all face records followed by all index arrays, with 3 + kReadMaxUvSets arrays
  // of vertices ints for each face.
  size_t perFace = sizeof(ReadFace) + sizeof(int) * (3 + kReadMaxUvSets) * static_cast<size_t>(vertices);
  // Checked in 64 bits before the real multiplication, so that a huge face count cannot wrap to a
  // small allocation.
  if (static_cast<uint64_t>(perFace) * static_cast<uint64_t>(capacity) > 0x7FFFFFFFull) return -1;
  uint8_t* table = static_cast<uint8_t*>(ReadModelAlloc(model, perFace * capacity));
  if (table == nullptr) return -1;
  ReadFace* faces = reinterpret_cast<ReadFace*>(table);
  int* arrays = reinterpret_cast<int*>(table + sizeof(ReadFace) * capacity);
  // Gives each array its own stretch of ints. If kReadMaxUvSets were 2 and vertices 4, array 3 of
  // face 1 would start at int (1 * 5 + 3) * 4 = 32.
  for (int i = 0; i < capacity; i++)
    for (int k = 0; k < 3 + kReadMaxUvSets; k++) faces[i].indices[k] = arrays + (static_cast<size_t>(i) * (3 + kReadMaxUvSets) + k) * vertices;
  // Fields are copied one by one because a whole-struct copy would bring along index pointers into
  // the old table, which is freed below.
  for (int i = 0; i < mesh->faceCount && i < mesh->faceCapacity; i++) {
    const ReadFace& old = mesh->faces[i];
    faces[i].vertexCount = old.vertexCount;
    faces[i].triangleCount = old.triangleCount;
    faces[i].material = old.material;
    std::memcpy(faces[i].normal, old.normal, sizeof(old.normal));
    // The length is the old corner limit, the size of the old arrays, so maxFaceVertices may be
    // updated only after this loop.
    for (int k = 0; k < 3 + kReadMaxUvSets; k++)
      std::memcpy(faces[i].indices[k], old.indices[k], sizeof(int) * mesh->maxFaceVertices);
  }
  // Frees the old table once its contents are copied; for a mesh without faces this is null and
  // does nothing.
  ReadModelFree(model, mesh->faces);
  mesh->faces = faces;
  mesh->faceCapacity = capacity;
  mesh->maxFaceVertices = vertices;
  return 0;
}

// The set is numbered and linked only once its name exists, so a failure leaves the model's list
// and count unchanged.
ReadAnimationSet* AddReadAnimationSet(ReadModel* model, const char* name, float length) {
  ReadAnimationSet* set = static_cast<ReadAnimationSet*>(ReadModelAlloc(model, sizeof(ReadAnimationSet)));
  if (set == nullptr) return nullptr;
  if (ReadModelStrings(model, name, 0, &set->name, &set->wideName) != 0) return nullptr;
  set->length = length;
  set->index = model->animationSetCount++;
  if (model->lastAnimationSet) model->lastAnimationSet->next = set;
  else model->firstAnimationSet = set;
  model->lastAnimationSet = set;
  return set;
}

// The frame is held by pointer, not by index, so frames added later may renumber the list without
// harm. The count goes up on both the set and the model.
ReadAnimation* AddReadAnimation(ReadModel* model, ReadAnimationSet* set, ReadFrame* frame, float length) {
  ReadAnimation* animation = static_cast<ReadAnimation*>(ReadModelAlloc(model, sizeof(ReadAnimation)));
  if (animation == nullptr) return nullptr;
  animation->frame = frame;
  animation->length = length;
  if (set->lastAnimation) set->lastAnimation->next = animation;
  else set->firstAnimation = animation;
  set->lastAnimation = animation;
  set->animationCount++;
  model->animationCount++;
  return animation;
}

// Returns zeroed times and values for the caller to fill. A key count that is negative or above
// 0x1000000 is refused before any size is computed from it.
ReadAnimKeySet* AddReadAnimKeySet(ReadModel* model, ReadAnimation* animation, int kind, int keyCount) {
  if (keyCount < 0 || keyCount > 0x1000000) return nullptr;
  ReadAnimKeySet* keys = static_cast<ReadAnimKeySet*>(ReadModelAlloc(model, sizeof(ReadAnimKeySet)));
  if (keys == nullptr) return nullptr;
  const size_t values = static_cast<size_t>(keyCount) * AnimKeyValueCount(kind);
  // The extra float gives even a set of zero keys an element to point at.
  keys->times = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * (static_cast<size_t>(keyCount) + 1)));
  keys->values = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * (values + 1)));
  if (keys->times == nullptr || keys->values == nullptr) return nullptr;
  keys->kind = kind;
  keys->keyCount = keyCount;
  if (animation->lastKeySet) animation->lastKeySet->next = keys;
  else animation->firstKeySet = keys;
  animation->lastKeySet = keys;
  animation->keySetCount++;
  model->animKeySetCount++;
  // Times are counted with the values: 10 keys of a kind with 3 values add 40 here and 160 bytes
  // below.
  model->animKeyValueCount += keyCount + static_cast<int>(values);
  model->animationKeyBytes += static_cast<int>(sizeof(float) * (keyCount + values));
  return keys;
}

namespace {

// Adds the size of both forms, terminated and padded to 4 bytes: "abc" adds 4 narrow and 8 wide.
// Neither pointer may be null, which ReadModelStrings ensures by turning null into an empty
// string.
void CountNames(ReadModel* model, const char* narrow, const char16_t* wide) {
  model->narrowNameBytes += PoolBytes(static_cast<int>(std::strlen(narrow)) + 1);
  model->wideNameBytes += PoolBytes((WideStrLen(wide) + 1) * 2);
}

void SetIdentity(float m[4][4]) {
  std::memset(m, 0, sizeof(float) * 16);
  m[0][0] = m[1][1] = m[2][2] = m[3][3] = 1;
}

// Tests by opening the file through the current access table, so the answer agrees with what a
// later read through that table would find.
int FileExists(const char16_t* path) {
  FileAccessTable* files = GetFileAccessTable();
  FileStreamHandle file = files->FileOpen(path, 0, 1, 0);
  if (file == 0) return 0;
  files->FileClose(file);
  return 1;
}

// Grey means that red, green and blue are equal in each pixel; alpha is ignored. An image that
// fails to load, or a pixel that cannot be read, gives 0.
int IsGreyImageFile(const char16_t* path) {
  BaseImage image;
  std::memset(&image, 0, sizeof(image));
  if (LoadBaseImage(path, nullptr, 0, 0, &image) != 0) return 0;
  int grey = 1;
  for (int y = 0; y < image.height && grey; y++)
    for (int x = 0; x < image.width; x++) {
      int rgba[4];
      if (ReadBaseImagePixel(&image, x, y, rgba) != 0 || rgba[0] != rgba[1] || rgba[1] != rgba[2]) {
        // The break leaves only the row; clearing grey is what stops the outer loop.
        grey = 0;
        break;
      }
    }
  ReleaseBaseImage(&image);
  return grey;
}

// Returns a pointer into path, not a copy, so AddReadTexture can tell by comparing pointers
// whether there was a folder part. "C:/tex/a.bmp" gives "a.bmp", and a path ending in a separator
// gives an empty string.
const char* BareFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

}  // namespace
