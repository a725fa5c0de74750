// Skinning: the instance's skin-bone matrices, a posed frame, the world
// matrices of a mesh frame's bones for its lists and the CPU blend of type-3
// lists. The model
// matrix enters only here, at draw time, so the instance's matrices stay in
// the model's own space like its frame matrices.
#include "model/VnModelSkin.h"

#include <cmath>
#include <cstring>

#include "core/VnMemory.h"

// Turns the frame world matrices of an instance into what its skinned lists are drawn with.
// ComputeModelSkinBoneMatrices reads those world matrices, so they have to be up to date first;
// PrepareSkinnedMesh then picks out one mesh frame's bones, appends the model matrix and blends
// the type 3 vertices on the CPU. Its matrices land in ModelSkin, one buffer shared by all meshes,
// so a draw that points there has to be used up before the next skinned mesh is prepared.
struct ModelSkinState {
  Matrix4x3* bones;  // the drawn mesh frame's bone matrices; grown, never shrunk
  int boneCapacity;
};
ModelSkinState ModelSkin;

namespace {
void To4x3(const float m[4][4], Matrix4x3* out);
void AddWeighted(Matrix4x3* sum, const Matrix4x3& m, float weight);
void TransformPoint(const Matrix4x3& m, const float* p, float* out);
void TransformVector(const Matrix4x3& m, const float* v, float* out);
void MarkFrameChanged(ModelInstance* model, const BaseFrame& frame);
}  // namespace

// Each result is the bone's offset matrix followed by the world matrix of its frame, stored at the
// bone's index in base->skinBones. A bone whose frame is out of range, such as -1, gets an
// identity world, which leaves the offset alone as the result.
void ComputeModelSkinBoneMatrices(ModelInstance* model) {
  const ModelBase* base = model->base;
  if (model->skinBoneMatrices == nullptr) return;
  Matrix4x3* out = reinterpret_cast<Matrix4x3*>(model->skinBoneMatrices);
  for (int i = 0; i < base->skinBoneCount; i++) {
    const BaseSkinBone& bone = base->skinBones[i];
    Matrix4x3 world;
    if (bone.frame >= 0 && bone.frame < base->frameCount) To4x3(model->frames[bone.frame].worldMatrix, &world);
    else SetIdentity4x3(&world);
    if (bone.offsetIsIdentity) out[i] = world;
    else MultiplyMatrix4x3(&out[i], bone.offset, world);
  }
}

// A null local puts the base model's own matrix back. Only the local matrix is written here; the
// frame and its descendants are just marked for recomputing.
int SetModelFrameLocalMatrix(int modelHandle, int frameIndex, const Matrix4x3* local) {
  ModelInstance* model = GetModelInstance(modelHandle);
  if (model == nullptr || model->base == nullptr) return -1;
  if (frameIndex < 0 || frameIndex >= model->base->frameCount) return -1;
  const BaseFrame& base = model->base->frames[frameIndex];
  const Matrix4x3& m = local ? *local : base.localMatrix;
  float(*to)[4] = model->frames[frameIndex].localMatrix;
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 3; c++) to[r][c] = m.m[r][c];
    to[r][3] = r == 3 ? 1.0f : 0.0f;
  }
  MarkFrameChanged(model, base);
  return 0;
}

void GetSkinBoneWorldMatrix(const ModelInstance* model, const BaseFrame* frame, int bone, Matrix4x3* out) {
  Matrix4x3 modelMatrix, skin;
  To4x3(model->modelMatrix, &modelMatrix);
  if (bone >= 0 && bone < frame->skinBoneCount && model->skinBoneMatrices != nullptr) {
    // frame->skinBones points into the base's one array, so the pointer difference is the frame's
    // first index there: with a start at 12, bone 3 reads matrix 15.
    const size_t global = static_cast<size_t>(frame->skinBones - model->base->skinBones) + static_cast<size_t>(bone);
    skin = reinterpret_cast<const Matrix4x3*>(model->skinBoneMatrices)[global];
  } else {
    // An index outside the frame's bones, such as the -1 that SkinFreeListVertices passes, selects
    // the mesh frame's own world matrix.
    To4x3(model->frames[frame->index].worldMatrix, &skin);
  }
  MultiplyMatrix4x3(out, skin, modelMatrix);
}

void SkinFreeListVertices(const ModelInstance* model, const BaseTriangleList* list, const Matrix4x3* frameBones,
                          void* out, int stride) {
  const BaseFrame* frame = list->mesh->frame;
  Matrix4x3 frameWorld;
  GetSkinBoneWorldMatrix(model, frame, -1, &frameWorld);
  for (int i = 0; i < list->vertexCount; i++) {
    const uint8_t* vertex = list->vertices + static_cast<size_t>(i) * list->vertexSize;
    const float* position = reinterpret_cast<const float*>(vertex);
    const float* normal = position + 4;
    Matrix4x3 blend;
    std::memset(&blend, 0, sizeof(blend));
    float total = 0;
    for (int k = 0; k < list->maxBones; k++) {
      int32_t bone;
      float weight;
      // Each influence takes 8 bytes from byte 28 on, index then weight: for k = 1 the index is at
      // 36 and the weight at 40. A negative index ends the influences early.
      std::memcpy(&bone, vertex + 28 + 8 * k, 4);
      std::memcpy(&weight, vertex + 32 + 8 * k, 4);
      if (bone < 0) break;
      if (weight == 0.0f) continue;
      AddWeighted(&blend, bone < frame->skinBoneCount ? frameBones[bone] : frameWorld, weight);
      total += weight;
    }
    // With no usable weight the near-zero blend would collapse the vertex, so it follows its frame
    // instead. Otherwise the sum is used undivided, which expects weights that add up to 1.
    if (total <= 1e-6f) blend = frameWorld;
    float* to = reinterpret_cast<float*>(static_cast<uint8_t*>(out) + static_cast<size_t>(i) * stride);
    TransformPoint(blend, position, to);
    TransformVector(blend, normal, to + 3);
  }
}

int PrepareSkinnedMesh(ModelInstance* model, const ModelMesh& mesh, ModelMeshDraw* draw) {
  const BaseMesh* base = mesh.base;
  bool skinned = false;
  for (int l = 0; l < base->triangleListCount; l++) skinned = skinned || base->triangleLists[l].vertexType != MV1_VERTEX_RIGID;
  if (!skinned) return 0;
  // The frame's bone matrices once per mesh, not once per list or influence.
  const BaseFrame* frame = mesh.frame->base;
  if (frame->skinBoneCount > ModelSkin.boneCapacity) {
    Matrix4x3* grown = static_cast<Matrix4x3*>(VN_ALLOC(sizeof(Matrix4x3) * static_cast<size_t>(frame->skinBoneCount)));
    if (grown == nullptr) return -1;
    // The old buffer goes only once the new one exists, so a failed allocation leaves ModelSkin
    // intact. Nothing is copied over, because the loop below fills each matrix the frame needs.
    VN_FREE(ModelSkin.bones);
    ModelSkin.bones = grown;
    ModelSkin.boneCapacity = frame->skinBoneCount;
  }
  for (int b = 0; b < frame->skinBoneCount; b++) GetSkinBoneWorldMatrix(model, frame, b, &ModelSkin.bones[b]);
  draw->skinBones = ModelSkin.bones;
  draw->skinBoneCount = frame->skinBoneCount;
  // Type 3 is blended here into the instance's copy; the rigid shaders draw it
  // as it stands. A copy that cannot be made skips only its list.
  for (int l = 0; l < base->triangleListCount; l++) {
    ModelTriangleList* list = &mesh.triangleLists[l];
    if (list->base->vertexType != MV1_VERTEX_SKINFREE) continue;
    uint8_t* vertices = nullptr;
    int stride = 0;
    if (MV1_D3D11_BeginSkinFreeList(list, &vertices, &stride) == 0)
      SkinFreeListVertices(model, list->base, ModelSkin.bones, vertices, stride);
  }
  return 0;
}

void ReleaseModelSkinState() {
  VN_FREE(ModelSkin.bones);
  ModelSkin.bones = nullptr;
  ModelSkin.boneCapacity = 0;
}

namespace {

void To4x3(const float m[4][4], Matrix4x3* out) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) out->m[r][c] = m[r][c];
}

void AddWeighted(Matrix4x3* sum, const Matrix4x3& m, float weight) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) sum->m[r][c] += m.m[r][c] * weight;
}

void TransformPoint(const Matrix4x3& m, const float* p, float* out) {
  for (int c = 0; c < 3; c++) out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
}

// Row 3 is left out because a direction must not move with the translation. The result is not
// normalised, so scaling in the matrix shows in its length.
void TransformVector(const Matrix4x3& m, const float* v, float* out) {
  for (int c = 0; c < 3; c++) out[c] = v[0] * m.m[0][c] + v[1] * m.m[1][c] + v[2] * m.m[2][c];
}

// The frame and every descendant are recomputed at the next draw.
void MarkFrameChanged(ModelInstance* model, const BaseFrame& frame) {
  const int count = model->base->frameCount;
  for (int i = 0; i < count; i++) {
    // Two bit layouts meet here: frame 37 is bit 5 of word 1 in descendants, but bit 5 of byte 4
    // in changeBits. Without descendant words only the frame itself is marked.
    const bool descendant = frame.descendants.words && (frame.descendants.words[i / 32] >> (i % 32)) & 1u;
    if (i == frame.index || descendant) model->changeBits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
}

}  // namespace
