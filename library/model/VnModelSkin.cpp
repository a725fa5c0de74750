// Skinning: the instance's skin-bone matrices, a posed frame, the world
// matrices of a list's bones and the CPU blend of type-3 lists. The model
// matrix enters only here, at draw time, so the instance's matrices stay in
// the model's own space like its frame matrices.
#include "model/VnModelSkin.h"

#include <cmath>
#include <cstring>

namespace {
void To4x3(const float m[4][4], Matrix4x3* out);
void AddWeighted(Matrix4x3* sum, const Matrix4x3& m, float weight);
void TransformPoint(const Matrix4x3& m, const float* p, float* out);
void TransformVector(const Matrix4x3& m, const float* v, float* out);
void MarkFrameChanged(ModelInstance* model, const BaseFrame& frame);
}  // namespace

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
    const size_t global = static_cast<size_t>(frame->skinBones - model->base->skinBones) + static_cast<size_t>(bone);
    skin = reinterpret_cast<const Matrix4x3*>(model->skinBoneMatrices)[global];
  } else {
    To4x3(model->frames[frame->index].worldMatrix, &skin);
  }
  MultiplyMatrix4x3(out, skin, modelMatrix);
}

void SkinFreeListVertices(const ModelInstance* model, const BaseTriangleList* list, void* out, int stride) {
  const BaseFrame* frame = list->mesh->frame;
  // The frame's bone matrices once per list, not once per influence, while they fit on the stack.
  constexpr int kCachedBones = 256;
  Matrix4x3 cache[kCachedBones];
  const bool cached = frame->skinBoneCount <= kCachedBones;
  for (int b = 0; cached && b < frame->skinBoneCount; b++) GetSkinBoneWorldMatrix(model, frame, b, &cache[b]);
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
      std::memcpy(&bone, vertex + 28 + 8 * k, 4);
      std::memcpy(&weight, vertex + 32 + 8 * k, 4);
      if (bone < 0) break;
      if (weight == 0.0f) continue;
      Matrix4x3 world;
      if (cached && bone < frame->skinBoneCount) world = cache[bone];
      else GetSkinBoneWorldMatrix(model, frame, bone, &world);
      AddWeighted(&blend, world, weight);
      total += weight;
    }
    if (total <= 1e-6f) GetSkinBoneWorldMatrix(model, frame, -1, &blend);
    float* to = reinterpret_cast<float*>(static_cast<uint8_t*>(out) + static_cast<size_t>(i) * stride);
    TransformPoint(blend, position, to);
    TransformVector(blend, normal, to + 3);
  }
}

int DrawSkinnedTriangleList(ModelInstance* model, ModelTriangleList* modelList, const ModelListDraw& meshDraw) {
  const BaseTriangleList* list = modelList->base;
  ModelListDraw draw = meshDraw;
  draw.keys.vertexType = list->vertexType;
  if (list->vertexType == MV1_VERTEX_SKINFREE) {
    // Blended here into the instance's copy; the rigid shader draws it as it stands.
    uint8_t* vertices = nullptr;
    int stride = 0;
    if (MV1_D3D11_BeginSkinFreeList(modelList, &vertices, &stride) != 0) return -1;
    SkinFreeListVertices(model, list, vertices, stride);
    std::memset(draw.world, 0, sizeof(draw.world));
    for (int i = 0; i < 4; i++) draw.world[i][i] = 1;
    return MV1_D3D11_DrawSkinFreeList(modelList, draw);
  }
  // The palette in slot order; the mesh frame's world matrix stays in
  // draw.world for vertices without influences.
  Matrix4x3 palette[kTriangleListMaxBones];
  const int count = list->boneCount < kTriangleListMaxBones ? list->boneCount : kTriangleListMaxBones;
  for (int s = 0; s < count; s++) GetSkinBoneWorldMatrix(model, list->mesh->frame, list->bones[s], &palette[s]);
  return MV1_D3D11_DrawSkinnedList(list, palette, count, draw);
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

void TransformVector(const Matrix4x3& m, const float* v, float* out) {
  for (int c = 0; c < 3; c++) out[c] = v[0] * m.m[0][c] + v[1] * m.m[1][c] + v[2] * m.m[2][c];
}

// The frame and every descendant are recomputed at the next draw.
void MarkFrameChanged(ModelInstance* model, const BaseFrame& frame) {
  const int count = model->base->frameCount;
  for (int i = 0; i < count; i++) {
    const bool descendant = frame.descendants.words && (frame.descendants.words[i / 32] >> (i % 32)) & 1u;
    if (i == frame.index || descendant) model->changeBits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
}

}  // namespace
