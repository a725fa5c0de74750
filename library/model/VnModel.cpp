// The model system's handle types, base and instance life cycle, and the
// frame matrices both levels share.
#include "model/VnModel.h"

#include <cmath>
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/VnGraphics.h"
#include "model/d3d11/VnModelD3D11.h"

// Builds drawable model instances from shared bases, and ties the life of a base to its instances.
// InitModelSystem registers both handle types with the delete callbacks below, and must run before
// handles are made. MV1MakeModel then lays an instance out in one zeroed block, rewrites the
// base's links to point into it, and appends the instance to the base's list and count. Deletion
// undoes this, and the last instance to go takes its base along. The matrix functions walk the
// frame array once from the front, so a parent must stand before its children there.
struct ModelSystemState {
  int started;
  ModelLoadSettings settings;
};
ModelSystemState ModelSystem;

namespace {
int DeleteBaseRecord(HandleHeader* record);
int DeleteInstanceRecord(HandleHeader* record);
// Works only for an alignment that is a power of two, since the mask clears the low bits: 20 to 16
// gives 35 & ~15 = 32, while 32 stays 32.
size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
void ToMatrix4x4(float out[4][4], const Matrix4x3& m);
}  // namespace

int InitModelSystem() {
  if (ModelSystem.started) return 0;
  // "ModelBase" and "Model", 32768 each.
  if (RegisterKnownHandleType(VN_HANDLETYPE_MODELBASE, sizeof(ModelBase), nullptr, DeleteBaseRecord, nullptr) != 0)
    return -1;
  if (RegisterKnownHandleType(VN_HANDLETYPE_MODEL, sizeof(ModelInstance), nullptr, DeleteInstanceRecord, nullptr) != 0) {
    // Undoes the first registration, so that a failed start leaves neither type registered and
    // started stays 0.
    UnregisterHandleType(VN_HANDLETYPE_MODELBASE);
    return -1;
  }
  ModelLoadSettings& s = ModelSystem.settings;
  std::memset(&s, 0, sizeof(s));
  s.smoothingAngle = 1.5620697f;  // 89.5 degrees
  s.gravity = -122.5f;
  SetModelDrawFlush(FlushModelPackDraw);
  ModelSystem.started = 1;
  return 0;
}

int TermModelSystem() {
  if (!ModelSystem.started) return 0;
  // Queued draws refer to live instances, so they are made before the handles go.
  FlushModelPackDraw();
  SetModelDrawFlush(nullptr);
  // Instances first: each one gives back its reference to its base.
  UnregisterHandleType(VN_HANDLETYPE_MODEL);
  UnregisterHandleType(VN_HANDLETYPE_MODELBASE);
  ReleaseModelDrawState();
  ModelSystem.started = 0;
  return 0;
}

int IsModelSystemStarted() { return ModelSystem.started; }

// Hands out the live settings, not a copy: writes through the pointer stay until the next
// InitModelSystem that really starts the system resets them.
ModelLoadSettings* GetModelLoadSettings() { return &ModelSystem.settings; }

ModelBase* GetModelBase(int baseHandle) {
  HandleHeader* record = GetHandleRecordOfType(baseHandle, VN_HANDLETYPE_MODELBASE);
  if (record == nullptr || record->asyncCount != 0) return nullptr;
  // The cast holds because the header is the first member of ModelBase; it must stay there, as in
  // ModelInstance.
  return reinterpret_cast<ModelBase*>(record);
}

ModelInstance* GetModelInstance(int modelHandle) {
  HandleHeader* record = GetHandleRecordOfType(modelHandle, VN_HANDLETYPE_MODEL);
  // A model still loading is waited for on the main thread (its task runs at
  // once on the priority worker); elsewhere it is not there yet.
  if (record != nullptr && IsHandleLoading(modelHandle) == 1 && WaitHandleLoaded(modelHandle) == 0)
    record = GetHandleRecordOfType(modelHandle, VN_HANDLETYPE_MODEL);
  // The record was looked up afresh after the wait, since the handle may no longer be valid by
  // then. A count still above zero means the load is unfinished, and the caller gets null.
  if (record == nullptr || record->asyncCount != 0) return nullptr;
  return reinterpret_cast<ModelInstance*>(record);
}

// Everything that can fail comes before the first write to the record or the base, so -1 leaves
// both as they were and the reserved handle still belongs to the caller.
int MV1MakeModel(int modelHandle, int baseHandle, int asyncFlag) {
  HandleHeader* record = GetHandleRecordOfType(modelHandle, VN_HANDLETYPE_MODEL);
  ModelBase* base = GetModelBase(baseHandle);
  if (record == nullptr || base == nullptr) return -1;
  // A handle reserved for an asynchronous load is still counted as loading.
  if (record->asyncCount != (asyncFlag ? 1 : 0)) return -1;
  ModelInstance* model = reinterpret_cast<ModelInstance*>(record);
  // A handle that already has a base is refused; filling it again would lose its block and link it
  // into a base's list twice.
  if (model->base != nullptr) return -1;

  // One bit per frame, rounded up to whole bytes: 9 frames take (9 + 7) / 8 = 2 bytes.
  int frameBytes = (base->frameCount + 7) / 8;
  // Meshes and materials share one bit array, so 5 meshes and 4 materials need 9 bits, or 2 bytes.
  int meshBytes = (base->meshCount + base->materialCount + 7) / 8;
  size_t offFrames = 0;
  size_t offMaterials = AlignUp(offFrames + sizeof(ModelFrame) * base->frameCount, 16);
  size_t offMeshes = AlignUp(offMaterials + sizeof(ModelMaterial) * base->materialCount, 16);
  size_t offTextures = AlignUp(offMeshes + sizeof(ModelMesh) * base->meshCount, 16);
  size_t offLists = AlignUp(offTextures + sizeof(ModelTexture) * base->textureCount, 16);
  size_t offSkin = AlignUp(offLists + sizeof(ModelTriangleList) * base->triangleListCount, 16);
  size_t offBits = AlignUp(offSkin + sizeof(Matrix4x3) * base->skinBoneCount, 16);
  // The extra byte keeps the size above zero even for a base with no frames, meshes or other
  // parts.
  size_t total = offBits + frameBytes + meshBytes + 1;
  // The loops below set only what differs from zero; device buffer pointers, semiTransparentValid
  // and the like count on the zeroed block.
  uint8_t* block = static_cast<uint8_t*>(VN_ALLOC_ZERO(total));
  if (block == nullptr) return -1;

  model->block = block;
  model->base = base;
  model->baseHandle = baseHandle;
  model->frames = reinterpret_cast<ModelFrame*>(block + offFrames);
  model->materials = reinterpret_cast<ModelMaterial*>(block + offMaterials);
  model->meshes = reinterpret_cast<ModelMesh*>(block + offMeshes);
  model->textures = reinterpret_cast<ModelTexture*>(block + offTextures);
  model->triangleLists = reinterpret_cast<ModelTriangleList*>(block + offLists);
  // Without skin bones offSkin equals offBits, so a pointer made from it would lead into the
  // change bits; null is stored instead.
  model->skinBoneMatrices = base->skinBoneCount ? reinterpret_cast<float*>(block + offSkin) : nullptr;
  model->changeBits = block + offBits;
  model->changeBitsSize = frameBytes;
  model->meshChangeBits = block + offBits + frameBytes;
  model->meshChangeBitsSize = meshBytes;
  // The two bit arrays lie back to back, so one fill marks both. The frame bits are cleared again
  // by ComputeModelFrameMatrices at the end; the mesh bits stay set.
  std::memset(model->changeBits, 0xFF, frameBytes + meshBytes);

  for (int i = 0; i < base->materialCount; i++) {
    ModelMaterial& to = model->materials[i];
    // The cast copies just the draw state part, giving the instance its own values to change
    // without touching the base or its other instances.
    static_cast<MaterialDrawState&>(to) = base->materials[i];
    to.base = &base->materials[i];
  }
  for (int i = 0; i < base->textureCount; i++) {
    ModelTexture& t = model->textures[i];
    t.base = &base->textures[i];
    t.replacementGraph = -1;
    t.hasAlpha = base->textures[i].hasAlpha;
    t.hasSemiTransparent = base->textures[i].hasSemiTransparent;
  }
  for (int i = 0; i < base->triangleListCount; i++) model->triangleLists[i].base = &base->triangleLists[i];
  for (int i = 0; i < base->meshCount; i++) {
    BaseMesh& from = base->meshes[i];
    ModelMesh& to = model->meshes[i];
    to.base = &from;
    to.frame = &model->frames[from.frame->index];
    // The position in the base's array, found by pointer difference, picks the same element of the
    // instance's array. This needs from.material to point into base->materials.
    to.material = &model->materials[from.material - base->materials];
    to.visible = from.visible;
    for (int c = 0; c < 4; c++) to.diffuseScale[c] = to.specularScale[c] = to.emissiveScale[c] = to.ambientScale[c] = 1;
    to.opacity = 1;
    to.blendMode = to.blendParam = -1;
    to.triangleLists = &model->triangleLists[from.triangleLists - base->triangleLists];
  }
  for (int i = 0; i < base->frameCount; i++) {
    BaseFrame& from = base->frames[i];
    ModelFrame& to = model->frames[i];
    to.modelHandle = modelHandle;
    to.model = model;
    to.base = &from;
    // Links are translated through the frame index, so a walk over this tree stays within the
    // instance. Each base frame's index must equal its place in base->frames.
    to.parent = from.parent ? &model->frames[from.parent->index] : nullptr;
    to.firstChild = from.firstChild ? &model->frames[from.firstChild->index] : nullptr;
    to.next = from.next ? &model->frames[from.next->index] : nullptr;
    to.prev = from.prev ? &model->frames[from.prev->index] : nullptr;
    to.childCount = from.childCount;
    ToMatrix4x4(to.localMatrix, from.localMatrix);
    to.meshes = from.meshCount ? &model->meshes[from.meshes - base->meshes] : nullptr;
    to.changeBit = i;
    to.visible = (from.flags & FRAME_FLAG_VISIBLE) ? 1 : 0;
    for (int c = 0; c < 4; c++) to.colorScale[c] = 1;
  }

  for (int c = 0; c < 3; c++) model->scale[c] = 1;
  // Only the diagonals are written; the other elements must already be zero in the record for
  // these to be identity matrices.
  for (int r = 0; r < 4; r++) model->modelMatrix[r][r] = model->userMatrix[r][r] = 1;
  model->visible = 1;
  model->depthTest = model->depthWrite = 1;
  model->depthFunc = 4;
  model->maxAnisotropy = 16;
  for (int c = 0; c < 4; c++)
    model->diffuseScale[c] = model->specularScale[c] = model->emissiveScale[c] = model->ambientScale[c] = 1;
  model->opacity = 1;
  model->gravity = base->gravity;

  // Appends at the tail, so the base's list keeps its instances in the order they were made.
  model->prev = base->lastInstance;
  model->next = nullptr;
  if (base->lastInstance) base->lastInstance->next = model;
  else base->firstInstance = model;
  base->lastInstance = model;
  base->instanceCount++;

  // Comes last because it reads the base, the parent links and the local matrices set above.
  ComputeModelFrameMatrices(model);
  return 0;
}

int MV1CreateModelFromBase(int baseHandle) {
  if (GetModelBase(baseHandle) == nullptr) return -1;
  int handle = CreateHandle(VN_HANDLETYPE_MODEL, 0, -1);
  if (handle < 0) return -1;
  if (MV1MakeModel(handle, baseHandle, 0) != 0) {
    // The handle was never filled, so DeleteInstanceRecord finds no base and skips the unlinking
    // and the count.
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

int MV1DeleteModel(int modelHandle) {
  if (GetHandleRecordOfType(modelHandle, VN_HANDLETYPE_MODEL) == nullptr) return -1;
  return DeleteHandle(modelHandle, 0, 0);
}

// While instances remain, DeleteBaseRecord answers 1 and releases nothing.
int MV1DeleteModelBase(int baseHandle) {
  if (GetHandleRecordOfType(baseHandle, VN_HANDLETYPE_MODELBASE) == nullptr) return -1;
  return DeleteHandle(baseHandle, 0, 0);
}

int MV1GetFrameCount(int modelHandle) {
  ModelInstance* model = GetModelInstance(modelHandle);
  return model && model->base ? model->base->frameCount : -1;
}

int MV1GetMaterialCount(int modelHandle) {
  ModelInstance* model = GetModelInstance(modelHandle);
  return model && model->base ? model->base->materialCount : -1;
}

int MV1GetMeshCount(int modelHandle) {
  ModelInstance* model = GetModelInstance(modelHandle);
  return model && model->base ? model->base->meshCount : -1;
}

int MV1SetMaterialAlphaTest(int modelHandle, int materialIndex, int enable, int mode, int ref) {
  ModelInstance* model = GetModelInstance(modelHandle);
  if (model == nullptr || model->base == nullptr) return -1;
  if (materialIndex < 0 || materialIndex >= model->base->materialCount) return -1;
  // Both ranges are checked even when enable is 0, and before any field is written, so a bad call
  // changes nothing.
  if (mode < 1 || mode > 8 || ref < 0 || ref > 255) return -1;
  ModelMaterial& m = model->materials[materialIndex];
  m.alphaTestEnable = enable;
  m.alphaTestMode = mode;
  m.alphaTestRef = ref;
  return 0;
}

// Link a parent before its children: the walk upwards adds this one frame to its ancestors, so a
// subtree already hanging below it would be missing from their counts and bits. frame->next is not
// written and must be null beforehand.
void LinkBaseFrame(ModelBase* base, BaseFrame* frame, BaseFrame* parent) {
  const int index = frame->index;
  frame->parent = parent;
  if (parent) {
    frame->prev = parent->lastChild;
    if (parent->lastChild) parent->lastChild->next = frame;
    else parent->firstChild = frame;
    parent->lastChild = frame;
    parent->childCount++;
    // Index 37 lands in word 37 / 32 = 1, bit 37 % 32 = 5.
    parent->children.words[index / 32] |= 1u << (index % 32);
    // The walk starts at the parent itself, so direct children count among its descendants too.
    for (BaseFrame* up = parent; up; up = up->parent) {
      up->totalChildCount++;
      up->descendants.words[index / 32] |= 1u << (index % 32);
    }
  } else {
    frame->prev = base->lastRootFrame;
    if (base->lastRootFrame) base->lastRootFrame->next = frame;
    else base->firstRootFrame = frame;
    base->lastRootFrame = frame;
    base->rootFrameCount++;
  }
}

// ---- Frame matrices

void SetIdentity4x3(Matrix4x3* out) {
  std::memset(out, 0, sizeof(*out));
  out->m[0][0] = out->m[1][1] = out->m[2][2] = 1;
}

// The comparison is exact, without tolerance: a diagonal element of 0.99999 already makes the
// matrix general. The translation is looked at only once the 3x3 part has proved to be identity.
int ClassifyLocalMatrix(const Matrix4x3& m) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      if (m.m[r][c] != (r == c ? 1.0f : 0.0f)) return 2;
  if (m.m[3][0] != 0 || m.m[3][1] != 0 || m.m[3][2] != 0) return 1;
  return 0;
}

void MultiplyMatrix4x3(Matrix4x3* out, const Matrix4x3& a, const Matrix4x3& b) {
  // Collecting the product in a local lets out be the same matrix as a or b.
  Matrix4x3 r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++) {
      float v = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
      // The fourth column, not stored, is 0, 0, 0, 1, so only the last row picks up b's
      // translation. Moving by (1, 0, 0) and then by (0, 2, 0) gives (1, 2, 0).
      if (i == 3) v += b.m[3][j];
      r.m[i][j] = v;
    }
  *out = r;
}

// Divides the cofactors by the determinant, in double to limit rounding loss. On -1 out is left
// unwritten, so the caller must supply a fallback; out may be m itself.
int InvertMatrix4x3(Matrix4x3* out, const Matrix4x3& m) {
  double a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
  double d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
  double g = m.m[2][0], h = m.m[2][1], k = m.m[2][2];
  double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  if (std::fabs(det) < 1e-30) return -1;
  double inv[3][3] = {{(e * k - f * h) / det, (c * h - b * k) / det, (b * f - c * e) / det},
                      {(f * g - d * k) / det, (a * k - c * g) / det, (c * d - a * f) / det},
                      {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}};
  Matrix4x3 r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r.m[i][j] = static_cast<float>(inv[i][j]);
  // The inverse translation is the negated one taken through the inverted 3x3 part: a scale of 2
  // with a move of 6 along x inverts to a scale of 0.5 and a move of -3.
  for (int j = 0; j < 3; j++)
    r.m[3][j] = static_cast<float>(-(m.m[3][0] * inv[0][j] + m.m[3][1] * inv[1][j] + m.m[3][2] * inv[2][j]));
  *out = r;
  return 0;
}

void ComputeBaseFrameMatrices(ModelBase* base) {
  for (int i = 0; i < base->frameCount; i++) {
    BaseFrame& frame = base->frames[i];
    frame.localMatrixType = ClassifyLocalMatrix(frame.localMatrix);
    // Reads the parent's initialWorld, which is right only if the parent was handled earlier in
    // this loop.
    if (frame.parent) MultiplyMatrix4x3(&frame.initialWorld, frame.localMatrix, frame.parent->initialWorld);
    else frame.initialWorld = frame.localMatrix;
    // A frame flattened by a zero scale has no inverse; it gets identity so that the field still
    // holds a usable matrix.
    if (InvertMatrix4x3(&frame.initialWorldInverse, frame.initialWorld) != 0) SetIdentity4x3(&frame.initialWorldInverse);
  }
}

// Recomputes every frame, changed or not. The results are in the model's own space, as neither
// modelMatrix nor userMatrix enters here.
void ComputeModelFrameMatrices(ModelInstance* model) {
  ModelBase* base = model->base;
  for (int i = 0; i < base->frameCount; i++) {
    ModelFrame& frame = model->frames[i];
    float world[4][4];
    if (frame.parent) {
      const float(*p)[4] = frame.parent->worldMatrix;
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
          world[r][c] = frame.localMatrix[r][0] * p[0][c] + frame.localMatrix[r][1] * p[1][c] +
                        frame.localMatrix[r][2] * p[2][c] + frame.localMatrix[r][3] * p[3][c];
    } else {
      std::memcpy(world, frame.localMatrix, sizeof(world));
    }
    std::memcpy(frame.worldMatrix, world, sizeof(world));
  }
  ComputeModelSkinBoneMatrices(model);
  // All world matrices now match their local ones, so the frame bits are cleared; meshChangeBits
  // is left alone.
  std::memset(model->changeBits, 0, model->changeBitsSize);
}

namespace {

void ToMatrix4x4(float out[4][4], const Matrix4x3& m) {
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 3; c++) out[r][c] = m.m[r][c];
    out[r][3] = r == 3 ? 1.0f : 0.0f;
  }
}

// Instances hold a reference each; the data goes with the last one.
int DeleteBaseRecord(HandleHeader* record) {
  ModelBase* base = reinterpret_cast<ModelBase*>(record);
  if (base->instanceCount > 0) return 1;
  const ModelTextureLoader* loader = GetModelTextureLoader();
  // The loader and the device release both work on the base's records, so they run before the
  // blocks are freed.
  for (int i = 0; i < base->textureCount; i++) loader->release(&base->textures[i]);
  MV1_D3D11_ReleaseBase(base);
  if (base->vertexBlock) VN_FREE(base->vertexBlock);
  if (base->block) VN_FREE(base->block);
  base->vertexBlock = base->block = nullptr;
  return 0;
}

int DeleteInstanceRecord(HandleHeader* record) {
  ModelInstance* model = reinterpret_cast<ModelInstance*>(record);
  ModelBase* base = model->base;
  // A handle that was reserved but never filled has no base and is in no list, so there is nothing
  // to unlink.
  if (base != nullptr) {
    // Done while the instance is still linked and whole, since a queued draw may need it.
    DropModelPackQueue(model);
    if (model->prev) model->prev->next = model->next;
    else base->firstInstance = model->next;
    if (model->next) model->next->prev = model->prev;
    else base->lastInstance = model->prev;
    // The instance's own device buffers (CPU-skinned lists) go before its base.
    MV1_D3D11_ReleaseInstance(model);
    base->instanceCount--;
    // The count must have dropped first, or DeleteBaseRecord would refuse. The base may be gone
    // after this call, so the lines below touch only the instance; a caller's base handle ends
    // with its last instance.
    if (base->instanceCount == 0) DeleteHandle(model->baseHandle, 0, 0);
  }
  if (model->block) VN_FREE(model->block);
  model->block = nullptr;
  model->base = nullptr;
  return 0;
}

}  // namespace
