// ConvertReadModel: read-model to ModelBase. Per mesh the geometry steps,
// then the plan of triangle lists and mesh vertices, the sizing pass, the
// two blocks and the fill.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnFile.h"
#include "model/VnModelConvert.h"

namespace {

// A growable array in tracked memory for the conversion's scratch data.
template <typename T>
struct Scratch {
  // Copying the struct copies only the pointer, so two copies share one buffer and just one of
  // them may free it. There is no destructor: whoever ends up holding the array has to call Free.
  T* data = nullptr;
  int count = 0;
  int capacity = 0;
  // Capacity starts at 64 and doubles until it covers the request, so asking for 100 gives 128.
  // Growth moves elements as raw bytes, so T must tolerate that. On failure the old buffer, count
  // and capacity stay as they were and the caller still has to free them. Reserve does not change
  // count; code that writes straight into data sets count itself.
  bool Reserve(int wanted) {
    if (wanted <= capacity) return true;
    int grown = capacity ? capacity * 2 : 64;
    while (grown < wanted) grown *= 2;
    T* moved = static_cast<T*>(VN_REALLOC(data, sizeof(T) * static_cast<size_t>(grown)));
    if (moved == nullptr) return false;
    data = moved;
    capacity = grown;
    return true;
  }
  // The argument must not refer to an element of this same array, because Reserve can move the
  // buffer before the value is read.
  bool Push(const T& value) {
    if (!Reserve(count + 1)) return false;
    data[count++] = value;
    return true;
  }
  void Free() {
    if (data) VN_FREE(data);
    data = nullptr;
    count = capacity = 0;
  }
};

// One mesh of the base: a read mesh's faces of one material.
struct PlannedMesh {
  // The positions and faces are not copied. The read mesh must outlive the plan, since FillBase
  // goes back to it for the material, the colour flag, the owning frame and the skin lookup.
  ReadMesh* source;
  int material;       // local index in the read mesh
  int faceCount;
  int firstList;      // into the planned lists
  int listCount;
  int uvSetCount;
  int vertexStride;   // MeshVertex bytes
  // A frame joins the positions and normals of its read meshes into one array each. These offsets
  // turn a read mesh's own index into the frame's index: with 100 positions in the meshes before
  // it, position 5 becomes 105.
  int positionOffset, normalOffset;  // of the read mesh within its frame
  Scratch<uint8_t> vertices;         // MeshVertex records
  // Runs parallel to the vertex records and gives each mesh vertex exactly one list. A corner
  // shared by two lists therefore appears as two mesh vertices, which FillBase relies on when it
  // numbers list vertices.
  Scratch<int> vertexList;           // list slot of each MeshVertex
  Scratch<int> corners;              // MeshVertex of each triangle corner, faces in order
  int translucent;
};

// One draw list of a planned mesh. Its corners are the run of triangleCount * 3 entries from
// firstCorner in the mesh's corners array, and vertexCount is the number of mesh vertices created
// for it, so FillBase can lay out the blocks before writing a vertex.
struct PlannedList {
  int mesh;
  int triangleCount;
  int vertexCount;
  int firstCorner;  // into the mesh's corners
  int type;         // MV1_VERTEX_*
  int boneCount;    // types 1 and 2: the palette, as bone indices of the mesh
  // Indices of the read mesh's skin weights, not of the frame's bones; the skin's boneOffset is
  // added when the base list is written.
  int bones[kTriangleListMaxBones];
  int maxBones;     // type 3: pairs per vertex
};

// Skin influences of one read mesh, per position.
struct MeshSkin {
  ReadMesh* mesh;
  // Position p owns the entries from start[p] up to, but not including, start[p + 1] in bone and
  // weight. Equal neighbouring offsets mean the position has no influence.
  int* start;      // positionCount + 1 offsets into bone / weight
  int* bone;       // the mesh's skin-weight index
  float* weight;   // rescaled to sum 1 per position
  int* faceType;   // vertex type of each face
  int maxInfluences;
  // Equals the number of skin weights in the frame's earlier meshes, the same running count that
  // FillBase keeps in the frame's skinBoneCount. Both must advance alike or the bone indices in
  // the vertices point at the wrong entries.
  int boneOffset;  // the mesh's first bone in its frame's skin-bone list
};

struct ConvertState {
  const ModelLoadParams* params;
  ReadModel* model;
  // These three arrays own every buffer of the plan. FreeState releases them whether the
  // conversion succeeded or not, and the base receives copies, never pointers into them.
  Scratch<PlannedMesh> meshes;
  Scratch<PlannedList> lists;
  Scratch<MeshSkin> skins;
  // The totals are summed while planning and fix the size of the two blocks. FillBase carves by
  // the same numbers, so a step that adds vertices, positions or bones to the plan has to count
  // them here as well.
  int positionCount, normalCount, meshVertexBytes, meshVertexCount;
  int listVertexCounts[4], listVertexBytes[4], indexCount;
  int positionBytes, skinBoneCount;
  int baseHandle;
};

// Rounds up to the next multiple of 16: 16 stays 16 and 17 becomes 32.
size_t Align16(size_t value) { return (value + 15) & ~static_cast<size_t>(15); }
// Rounds a string's size up to a multiple of 4, so 5 bytes take 8. The sizing pass and the copying
// in Pools both go through this, which keeps their totals equal.
int PoolBytes(int bytes) { return (bytes + 3) & ~3; }
int CheckMeshIndices(const ReadMesh* mesh);
// The variable layout needs 28 bytes for position and normal plus 8 per bone pair, in a multiple
// of 16. With maxBones 9 the sum 72 + 47 = 119 is masked to 112, which holds the 100 bytes
// written. maxBones must be final before this is asked, because it changes the size.
int ListVertexSize(const PlannedList& list) {
  static const int kSizes[3] = {32, 48, 64};
  return list.type == MV1_VERTEX_SKINFREE ? ((8 * list.maxBones + 47) & ~15) : kSizes[list.type];
}
int PrepareSkin(ConvertState* state, ReadMesh* mesh, int boneOffset);
const MeshSkin* SkinOf(const ConvertState* state, const ReadMesh* mesh);
int PlanMesh(ConvertState* state, ReadMesh* mesh, int material, int positionOffset, int normalOffset);
int FillBase(ConvertState* state, ModelBase* base, const char16_t* directory);
int OptimizeBaseVertices(ModelBase* base);
int RecalculateBaseNormals(ModelBase* base, int reverseWinding);
void RefreshListVertices(ModelBase* base);
void FreeState(ConvertState* state);
uint8_t ToByte(float value);
}  // namespace

// Returns the handle of the new model base, or -1 after any failure. The read model is changed on
// the way: meshes are triangulated, may be welded and given new normals, and may gain a fallback
// material, so the model is not in its loaded state afterwards, even on an error return.
int ConvertReadModel(const ModelLoadParams* params, ReadModel* model, const char16_t* directory, int asyncFlag) {
  ConvertState state;
  state.params = params;
  state.model = model;
  state.positionCount = state.normalCount = state.meshVertexBytes = state.meshVertexCount = 0;
  std::memset(state.listVertexCounts, 0, sizeof(state.listVertexCounts));
  std::memset(state.listVertexBytes, 0, sizeof(state.listVertexBytes));
  state.indexCount = state.positionBytes = state.skinBoneCount = 0;
  state.baseHandle = -1;

  char16_t folder[kPathUnits];
  folder[0] = 0;
  // The bound stops four bytes short of the array, which leaves two units: one for the slash
  // appended below and one for the terminator after it.
  if (directory) WideStrCopyBounded(folder, sizeof(folder) - 4, directory);
  int folderLength = WideStrLen(folder);
  if (folderLength > 0 && folder[folderLength - 1] != u'/' && folder[folderLength - 1] != u'\\') {
    folder[folderLength] = u'/';
    folder[folderLength + 1] = 0;
  }

  // This return and the one for the fallback material can leave directly, because the scratch
  // arrays are still empty. Once planning starts, errors go through result so that FreeState runs.
  if (PrepareReadAnimationKeys(model) != 0) return -1;

  // Meshes without a material draw with a white one.
  bool needsDefault = model->materialCount == 0;
  // A model that has materials still needs the fallback if one of its meshes lists none.
  for (ReadMesh* mesh = model->firstMesh; mesh; mesh = mesh->next)
    if (mesh->materialCount == 0) needsDefault = true;
  if (needsDefault) {
    ReadMaterial* fallback = AddReadMaterial(model, "NoMaterial");
    if (fallback == nullptr) {
      LogFormat(u"Read Model Convert Error : Material オブジェクトの追加に失敗しました");
      return -1;
    }
    for (ReadMesh* mesh = model->firstMesh; mesh; mesh = mesh->next)
      if (mesh->materialCount == 0) {
        // The mesh now has exactly one material, so CheckMeshIndices accepts its faces of three or
        // more corners only when their material index is 0.
        mesh->materials[0] = fallback;
        mesh->materialCount = 1;
      }
  }

  // Meshes in frame order, so that a frame's meshes are consecutive.
  int result = 0;
  // Planned meshes are appended in this order, and FillBase gives each frame its meshes by walking
  // the plan once. Planning in another order would leave frames without their meshes.
  for (ReadFrame* frame = model->firstFrame; frame && result == 0; frame = frame->next) {
    int positionOffset = 0, normalOffset = 0, boneOffset = 0;
    frame->maxBoneWeights = 0;
    for (ReadMesh* mesh = frame->firstMesh; mesh && result == 0; mesh = mesh->nextInFrame) {
      // This has to come first, because the steps after it index positions, colours and texture
      // coordinates through the faces without checking again.
      if (CheckMeshIndices(mesh) != 0) {
        LogFormat(u"Read Model Convert Error : フレーム %s の面の頂点インデックスが範囲外です", frame->wideName);
        result = -1;
        break;
      }
      if (TriangulateReadMesh(model, mesh) != 0) {
        result = -1;
        break;
      }
      // Welding can change the number of positions, so it runs before the skin tables are built
      // and before positionCount is added to the frame's offsets.
      if (params->settings.weldPositions && WeldReadMeshPositions(model, mesh) != 0) {
        result = -1;
        break;
      }
      bool hasNormals = mesh->normalCount > 0 && mesh->normals != nullptr;
      // The file's normals are kept only if they exist, the model does not ask for its frames' own
      // smoothing and the settings do not ask for new ones. Otherwise they are generated, and
      // keepFrameSmoothing decides whether the frame's angle or the one from the settings is used.
      bool keepNormals = hasNormals && !model->keepFrameSmoothing && !params->settings.recalcNormals;
      // CheckMeshIndices leaves the normal indices alone, since they matter only when the file's
      // normals are kept. The faces are triangles by now, so three corners are enough.
      for (int f = 0; keepNormals && f < mesh->faceCount; f++)
        for (int c = 0; c < 3; c++)
          if (mesh->faces[f].indices[1][c] < 0 || mesh->faces[f].indices[1][c] >= mesh->normalCount) {
            LogFormat(u"Read Model Convert Error : フレーム %s の面の頂点インデックスが範囲外です", frame->wideName);
            result = -1;
            break;
          }
      if (result != 0) break;
      if (!keepNormals) {
        if (!model->keepFrameSmoothing) frame->smoothingAngle = params->settings.smoothingAngle;
        if (GenerateReadMeshNormals(model, mesh, frame->smoothingAngle) != 0) {
          result = -1;
          break;
        }
        if (mesh->uvCount[0] > 0 && GenerateReadMeshTangents(model, mesh) != 0) {
          result = -1;
          break;
        }
      }
      if (params->settings.addDegenerateTriangles && AddReadMeshDegenerateTriangles(model, mesh) != 0) {
        result = -1;
        break;
      }
      // The skin tables depend on the final positions and faces, so they are built after every
      // step that may change either. Adding a geometry step below this point would leave the
      // influence offsets and face types out of date.
      if (mesh->skinWeightCount > 0 && PrepareSkin(&state, mesh, boneOffset) != 0) {
        result = -1;
        break;
      }
      // The frame has one stride for all its positions, so the mesh with the most influences sets
      // it for the whole frame.
      if (const MeshSkin* skin = SkinOf(&state, mesh))
        if (skin->maxInfluences > frame->maxBoneWeights) frame->maxBoneWeights = skin->maxInfluences;
      for (int m = 0; m < mesh->materialCount && result == 0; m++)
        if (PlanMesh(&state, mesh, m, positionOffset, normalOffset) != 0) result = -1;
      // The offsets move on only after all materials of the mesh are planned, because those
      // planned meshes share the same positions and normals.
      positionOffset += mesh->positionCount;
      normalOffset += mesh->normalCount;
      boneOffset += mesh->skinWeightCount;
    }
    state.positionCount += positionOffset;
    // Computed after the mesh loop, when maxBoneWeights is final. A position takes three floats
    // plus an index and weight pair per influence: with 4 influences, 12 + 32 = 44 bytes. FillBase
    // uses the same formula for the stride.
    state.positionBytes += positionOffset * (12 + 8 * frame->maxBoneWeights);
    state.normalCount += normalOffset;
    state.skinBoneCount += boneOffset;
  }

  if (result == 0) {
    // The handle is created only after the whole plan has succeeded, so a rejected model never
    // takes one.
    state.baseHandle = CreateHandle(VN_HANDLETYPE_MODELBASE, asyncFlag, -1);
    if (state.baseHandle < 0) {
      LogFormat(u"Read Model Convert Error : モデル基本データハンドルの取得に失敗しました");
      result = -1;
    }
  }
  if (result == 0) {
    ModelBase* base = reinterpret_cast<ModelBase*>(GetHandleRecord(state.baseHandle));
    int filled = FillBase(&state, base, folder);
    // The passes over the finished base; the list vertices then take the final positions and normals.
    const bool optimise = params->settings.weldPositions != 0, recalc = params->settings.recalcNormals != 0;
    // Merging runs before the normals are recalculated, so that the sums are gathered over the
    // merged positions and normals.
    if (filled == 0 && optimise && OptimizeBaseVertices(base) != 0) filled = -1;
    if (filled == 0 && recalc && RecalculateBaseNormals(base, model->reverseWinding) != 0) filled = -1;
    // FillBase wrote the list vertices from the unmerged data. Both passes change only the frame
    // arrays and the mesh vertices, so positions and normals have to be copied into the lists
    // again.
    if (filled == 0 && (optimise || recalc)) RefreshListVertices(base);
    if (filled != 0) {
      // FillBase returns without releasing the blocks it attached to the base, so after a failure
      // cleaning up is left to deleting the handle.
      DeleteHandle(state.baseHandle, 0, 0);
      state.baseHandle = -1;
      result = -1;
    } else if (asyncFlag) {
      EndHandleAsyncLoad(state.baseHandle);
    }
  }
  FreeState(&state);
  return result == 0 ? state.baseHandle : -1;
}

// Finds angles that BuildRotation turns back into the given matrix, and returns 0 only if the
// rebuilt matrix agrees within 0.00001 per element. The angles are written even when it returns
// -1, which FillFrameTransform uses as its last resort. The order must be 0 to 5. A quarter turn
// about axis 2, with rows (0,1,0), (-1,0,0), (0,0,1), gives the angles 0, 0 and pi/2 for order 0.
int DecomposeRotation(const float rotation[3][3], int order, float angles[3]) {
  // Axis sequence of each order; an odd permutation mirrors the angles.
  static const int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  static const int kOdd[6] = {0, 1, 1, 0, 0, 1};
  const int* axis = kAxes[order];
  double m[3][3];
  // Reordering rows and columns by the axis sequence brings every order to the form of order 0, so
  // one set of formulas serves all six. The results go back to their real axes through axis[k].
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = rotation[axis[i]][axis[j]];
  double sign = kOdd[order] ? -1 : 1;
  double sb = -m[0][2] * sign;
  // Rounding can push the value slightly past 1 or -1, where asin would return NaN.
  if (sb > 1) sb = 1;
  if (sb < -1) sb = -1;
  double a, b = std::asin(sb), c;
  if (std::fabs(std::cos(b)) > 1e-6) {
    a = std::atan2(m[1][2] * sign, m[2][2]);
    c = std::atan2(m[0][1] * sign, m[0][0]);
  } else {
    // With the middle angle at a quarter turn, the first and third rotations act about the same
    // line and only their combination is determined. The third is set to 0 and the first takes the
    // whole turn.
    a = std::atan2(-m[2][1] * sign, m[1][1]);
    c = 0;
  }
  float local[3] = {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)};
  for (int k = 0; k < 3; k++) angles[axis[k]] = local[k];
  float rebuilt[3][3];
  BuildRotation(order, angles, rebuilt);
  // Rejects input that is not a pure rotation. A mirrored matrix, for instance, has determinant
  // -1, which no product of three rotations can reach.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      if (std::fabs(rebuilt[i][j] - rotation[i][j]) > 0.00001f) return -1;
  return 0;
}

// Multiplies the three axis rotations in sequence, each on the right of the product so far. In the
// row-vector form used here, the first axis of the order therefore acts first. Angles are in
// radians and indexed by axis, not by step. The order is not checked, so callers must pass 0 to 5.
void BuildRotation(int order, const float angles[3], float out[3][3]) {
  static const int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int step = 0; step < 3; step++) {
    int axis = kAxes[order][step];
    double c = std::cos(angles[axis]), s = std::sin(angles[axis]);
    double q[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (axis == 0) { q[1][1] = c; q[1][2] = s; q[2][1] = -s; q[2][2] = c; }
    if (axis == 1) { q[0][0] = c; q[0][2] = -s; q[2][0] = s; q[2][2] = c; }
    if (axis == 2) { q[0][0] = c; q[0][1] = s; q[1][0] = -s; q[1][1] = c; }
    double t[3][3];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) t[i][j] = r[i][0] * q[0][j] + r[i][1] * q[1][j] + r[i][2] * q[2][j];
    std::memcpy(r, t, sizeof(r));
  }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[i][j] = static_cast<float>(r[i][j]);
}

namespace {

// Returns -1 for the first index that lies outside its array. Index rows are 0 for positions, 2
// for colours and 3 onwards for texture coordinate sets; row 1, the normals, is left to
// ConvertReadModel. Colours and coordinate sets are tested only when the mesh has them.
int CheckMeshIndices(const ReadMesh* mesh) {
  if (mesh->faceCount > 0 && mesh->faces == nullptr) return -1;
  for (int f = 0; f < mesh->faceCount; f++) {
    const ReadFace& face = mesh->faces[f];
    if (face.vertexCount > mesh->maxFaceVertices) return -1;
    // Faces with fewer than three corners may carry any material index, but the indices of their
    // corners are still checked below.
    if (face.vertexCount >= 3 && (face.material < 0 || face.material >= mesh->materialCount)) return -1;
    for (int c = 0; c < face.vertexCount; c++) {
      if (face.indices[0][c] < 0 || face.indices[0][c] >= mesh->positionCount) return -1;
      if (mesh->colorCount > 0 && (face.indices[2][c] < 0 || face.indices[2][c] >= mesh->colorCount)) return -1;
      for (int s = 0; s < kReadMaxUvSets; s++)
        if (mesh->uvCount[s] > 0 && (face.indices[3 + s][c] < 0 || face.indices[3 + s][c] >= mesh->uvCount[s]))
          return -1;
    }
  }
  return 0;
}

// The list of the face's type it goes into, opened when none can take it.
int ChooseList(ConvertState* state, int firstList, int meshIndex, int type, const int* faceBones, int faceBoneCount,
               int maxPalette, int* openList) {
  // These two types do not depend on a palette, so any list of the type with room will do and
  // trying the latest one is enough.
  if (type == MV1_VERTEX_RIGID || type == MV1_VERTEX_SKINFREE) {
    int open = openList[type];
    if (open >= 0 && state->lists.data[open].triangleCount * 3 < kTriangleListMaxIndices) return open;
  } else {
    // First a list whose palette holds every bone of the face, then one that
    // can take the missing ones (appended one at a time; a palette that
    // fills part-way keeps what it took).
    for (int pass = 0; pass < 2; pass++)
      for (int l = firstList; l < state->lists.count; l++) {
        // Starting at firstList keeps the search within the current planned mesh; a list is never
        // shared between materials or read meshes.
        PlannedList& list = state->lists.data[l];
        if (list.type != type || 3 * (list.triangleCount + 1) >= kTriangleListMaxIndices) continue;
        bool complete = true;
        for (int b = 0; b < faceBoneCount && complete; b++) {
          bool present = false;
          for (int k = 0; k < list.boneCount && !present; k++) present = list.bones[k] == faceBones[b];
          if (present) continue;
          // With a limit of 4, a list holding bones 1, 2, 3 and a face using 2 and 4, the first
          // pass refuses the list and the second appends 4. Trying all lists for a full match
          // first keeps palettes from growing when a fitting list already exists.
          if (pass == 0 || list.boneCount >= maxPalette) complete = false;
          else list.bones[list.boneCount++] = faceBones[b];
        }
        if (complete) return l;
      }
  }
  PlannedList list;
  // Clears the counts and offsets, which PlanMesh then builds up by incrementing.
  std::memset(static_cast<void*>(&list), 0, sizeof(list));
  list.mesh = meshIndex;
  list.type = type;
  for (int b = 0; b < faceBoneCount && b < maxPalette; b++) list.bones[list.boneCount++] = faceBones[b];
  // Pushing can move the whole array, so references to planned lists taken before this call are no
  // longer valid. PlanMesh fetches its reference after ChooseList returns.
  if (!state->lists.Push(list)) return -1;
  openList[type] = state->lists.count - 1;
  return state->lists.count - 1;
}

// Plans one material of a read mesh: each face is assigned to a list, corners with equal data are
// merged into mesh vertices, and the corners are then grouped by list. Positions and normals are
// stored as frame indices. A material without faces adds nothing and counts as success. On failure
// the lists added here are dropped and the totals in the state stay untouched.
int PlanMesh(ConvertState* state, ReadMesh* mesh, int material, int positionOffset, int normalOffset) {
  int faceCount = 0;
  for (int f = 0; f < mesh->faceCount; f++)
    if (mesh->faces[f].material == material) faceCount++;
  if (faceCount == 0) return 0;

  PlannedMesh planned;
  // All-zero bytes also make the three scratch arrays empty, with null data, so they can be freed
  // on any path from here.
  std::memset(static_cast<void*>(&planned), 0, sizeof(planned));
  planned.source = mesh;
  planned.material = material;
  planned.faceCount = faceCount;
  planned.positionOffset = positionOffset;
  planned.normalOffset = normalOffset;
  // Lists opened from here on belong to this mesh; the difference to the final count becomes
  // listCount.
  planned.firstList = state->lists.count;
  while (planned.uvSetCount < kReadMaxUvSets && mesh->uvCount[planned.uvSetCount] > 0) planned.uvSetCount++;
  planned.vertexStride = kMeshVertexBaseSize + 8 * planned.uvSetCount;
  const ReadMaterial* readMaterial = mesh->materials[material];
  const MeshSkin* skin = SkinOf(state, mesh);
  int maxPalette = state->params->settings.maxBonesPerList;
  // Zero or negative means no limit was set. Larger values are cut to the size of the bones array
  // in PlannedList, which ChooseList fills up to this limit.
  if (maxPalette <= 0 || maxPalette > kTriangleListMaxBones) maxPalette = kTriangleListMaxBones;

  // The head of each position's chain of mesh vertices, and each face's list.
  int* chainHead = static_cast<int*>(VN_ALLOC(sizeof(int) * (static_cast<size_t>(mesh->positionCount) + 1)));
  int* faceSlot = static_cast<int*>(VN_ALLOC(sizeof(int) * (static_cast<size_t>(mesh->faceCount) + 1)));
  int* faceCorners = static_cast<int*>(VN_ALLOC(sizeof(int) * 3 * (static_cast<size_t>(mesh->faceCount) + 1)));
  Scratch<int> chainNext;
  auto release = [&] {
    if (chainHead) VN_FREE(chainHead);
    if (faceSlot) VN_FREE(faceSlot);
    if (faceCorners) VN_FREE(faceCorners);
    chainNext.Free();
  };
  if (chainHead == nullptr || faceSlot == nullptr || faceCorners == nullptr || !planned.corners.Reserve(faceCount * 3)) {
    LogFormat(u"Read Model Convert Error : マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました");
    release();
    planned.corners.Free();
    return -1;
  }
  for (int p = 0; p < mesh->positionCount; p++) chainHead[p] = -1;

  uint8_t key[kMeshVertexBaseSize + 8 * kReadMaxUvSets];
  int result = 0;
  int openList[4] = {-1, -1, -1, -1};
  for (int f = 0; f < mesh->faceCount && result == 0; f++) {
    const ReadFace& face = mesh->faces[f];
    faceSlot[f] = -1;
    if (face.material != material) continue;
    // The face type comes from the corner with the most influences, so all three corners get the
    // same vertex layout even if some need fewer bones.
    int type = skin ? skin->faceType[f] : MV1_VERTEX_RIGID;
    int faceBones[3 * 64], faceBoneCount = 0;
    for (int c = 0; skin && c < 3; c++) {
      int position = face.indices[0][c];
      for (int k = skin->start[position]; k < skin->start[position + 1]; k++) {
        bool present = false;
        // Gathers the distinct bones of the three corners, as neighbouring corners often share
        // theirs and a repeated bone must not use up a second palette entry.
        for (int b = 0; b < faceBoneCount && !present; b++) present = faceBones[b] == skin->bone[k];
        if (!present && faceBoneCount < 3 * 64) faceBones[faceBoneCount++] = skin->bone[k];
      }
    }
    int slot = ChooseList(state, planned.firstList, state->meshes.count, type, faceBones, faceBoneCount, maxPalette,
                          openList);
    if (slot < 0) {
      LogFormat(u"Read Model Convert Error : 各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました");
      result = -1;
      break;
    }
    faceSlot[f] = slot;
    PlannedList& list = state->lists.data[slot];
    // Counted before the corners are handled, so the next call of ChooseList sees how full the
    // list is.
    list.triangleCount++;
    for (int c = 0; c < 3; c++) {
      int position = face.indices[0][c];
      // Vertices are compared as raw bytes, so each byte the code below does not set, padding
      // included, must have a fixed value. Without clearing, leftovers of the previous corner
      // could keep equal vertices apart.
      std::memset(key, 0, sizeof(key));
      MeshVertex* v = reinterpret_cast<MeshVertex*>(key);
      v->positionIndex = position + positionOffset;
      v->normalIndex = face.indices[1][c] + normalOffset;
      const float* diffuse = readMaterial->diffuse;
      // A mesh with colours takes the diffuse value of the corner; otherwise the whole mesh uses
      // the material's.
      if (mesh->colorCount > 0) diffuse = mesh->colors + 4 * static_cast<size_t>(face.indices[2][c]);
      // Components 0 and 2 trade places on the way into the byte colour, while component 3 stays
      // last. The same holds for the specular colour.
      v->diffuse[0] = ToByte(diffuse[2]);
      v->diffuse[1] = ToByte(diffuse[1]);
      v->diffuse[2] = ToByte(diffuse[0]);
      v->diffuse[3] = ToByte(diffuse[3]);
      v->specular[0] = ToByte(readMaterial->specular[2]);
      v->specular[1] = ToByte(readMaterial->specular[1]);
      v->specular[2] = ToByte(readMaterial->specular[0]);
      v->specular[3] = ToByte(readMaterial->specular[3]);
      v->edgeScale = mesh->edgeScales ? mesh->edgeScales[position] : 1.0f;
      for (int s = 0; s < planned.uvSetCount; s++) {
        // The source holds four floats per coordinate, of which the first two are kept.
        const float* uv = mesh->uvs[s] + 4 * static_cast<size_t>(face.indices[3 + s][c]);
        std::memcpy(key + kMeshVertexBaseSize + 8 * s, uv, 8);
      }
      int found = -1;
      for (int k = chainHead[position]; k >= 0; k = chainNext.data[k]) {
        // A match needs the same list as well as the same bytes. Two lists using the same corner
        // get a mesh vertex each, so the vertices counted per list match what FillBase writes.
        if (planned.vertexList.data[k] == slot &&
            std::memcmp(planned.vertices.data + static_cast<size_t>(k) * planned.vertexStride, key,
                        planned.vertexStride) == 0) {
          found = k;
          break;
        }
      }
      if (found < 0) {
        found = planned.vertexList.count;
        // All three arrays must grow together, since one index addresses the record, its list and
        // its chain link. If a later one fails, the loop ends and everything is released.
        if (!planned.vertices.Reserve((found + 1) * planned.vertexStride) || !planned.vertexList.Push(slot) ||
            !chainNext.Push(chainHead[position])) {
          LogFormat(u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました");
          result = -1;
          break;
        }
        std::memcpy(planned.vertices.data + static_cast<size_t>(found) * planned.vertexStride, key, planned.vertexStride);
        planned.vertices.count = (found + 1) * planned.vertexStride;
        // The new vertex becomes the head of its position's chain; the link pushed above already
        // points to the former head.
        chainHead[position] = found;
        list.vertexCount++;
        // Sets the number of pairs each vertex of a type 3 list has room for. Testing new vertices
        // is enough, because a reused one has the same position and so the same influences.
        if (skin && skin->start[position + 1] - skin->start[position] > list.maxBones)
          list.maxBones = skin->start[position + 1] - skin->start[position];
        if (v->diffuse[3] < 255) planned.translucent = 1;
      }
      faceCorners[f * 3 + c] = found;
    }
  }
  if (result == 0) {
    // Corners grouped by list, faces in order within each.
    int corner = 0;
    for (int l = planned.firstList; l < state->lists.count; l++) {
      state->lists.data[l].firstCorner = corner;
      corner += state->lists.data[l].triangleCount * 3;
    }
    for (int l = planned.firstList; l < state->lists.count; l++) {
      int at = state->lists.data[l].firstCorner;
      for (int f = 0; f < mesh->faceCount; f++)
        if (faceSlot[f] == l)
          for (int c = 0; c < 3; c++) planned.corners.data[at++] = faceCorners[f * 3 + c];
    }
    planned.corners.count = corner;
  }
  release();
  if (result == 0) {
    planned.listCount = state->lists.count - planned.firstList;
    // The pushed copy takes over the three buffers of the local struct. They are released here
    // only if the push fails; after success they belong to the state.
    if (!state->meshes.Push(planned)) result = -1;
  }
  if (result != 0) {
    if (state->lists.count > planned.firstList) state->lists.count = planned.firstList;
    planned.vertices.Free();
    planned.vertexList.Free();
    planned.corners.Free();
    LogFormat(u"Read Model Convert Error : 各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました");
    return -1;
  }
  // The totals are added only once the mesh is stored, and only now are the vertex counts and
  // maxBones that ListVertexSize reads final.
  state->meshVertexBytes += planned.vertices.count;
  state->meshVertexCount += planned.vertexList.count;
  for (int l = planned.firstList; l < state->lists.count; l++) {
    const PlannedList& list = state->lists.data[l];
    state->listVertexCounts[list.type] += list.vertexCount;
    state->listVertexBytes[list.type] += list.vertexCount * ListVertexSize(list);
    state->indexCount += list.triangleCount * 3;
  }
  return 0;
}

// Turns the influences, which the read mesh keeps bone by bone, into one run of bones and weights
// per position, then picks a vertex type for each face. Positions and faces must be final and
// triangulated. Returns -1 if a bone has no matching frame, a position index is out of range or
// memory runs out.
int PrepareSkin(ConvertState* state, ReadMesh* mesh, int boneOffset) {
  ReadModel* model = state->model;
  MeshSkin skin;
  std::memset(&skin, 0, sizeof(skin));
  skin.mesh = mesh;
  skin.boneOffset = boneOffset;
  // Bones by frame name.
  for (int w = 0; w < mesh->skinWeightCount; w++) {
    ReadSkinWeight* weight = mesh->skinWeights[w];
    // Filled in on the read model itself, where FillBase later takes it as the frame of the base's
    // skin bone. A missing bone name ends as -1 and fails the conversion.
    weight->boneFrame = -1;
    for (ReadFrame* f = model->firstFrame; f && weight->boneName; f = f->next)
      if (std::strcmp(f->name, weight->boneName) == 0) {
        weight->boneFrame = f->index;
        break;
      }
    if (weight->boneFrame < 0) {
      LogFormat(u"Read Model Convert Error : フレーム %s のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました",
                mesh->frame->wideName);
      return -1;
    }
  }
  // Zeroed because the influences are counted in place, each at the slot after its position.
  skin.start = static_cast<int*>(VN_ALLOC_ZERO(sizeof(int) * (static_cast<size_t>(mesh->positionCount) + 2)));
  skin.faceType = static_cast<int*>(VN_ALLOC_ZERO(sizeof(int) * (static_cast<size_t>(mesh->faceCount) + 1)));
  int64_t total = 0;
  for (int w = 0; w < mesh->skinWeightCount; w++) total += mesh->skinWeights[w]->influenceCount;
  // Too large a total skips the next two allocations, and the null pointers left behind lead into
  // the common failure path.
  if (total > 0x7FFFFFF) total = -1;
  if (total >= 0) {
    // The extra element keeps the request above zero bytes for a mesh whose weights list no
    // positions, as a null result is treated as a failure.
    skin.bone = static_cast<int*>(VN_ALLOC(sizeof(int) * (static_cast<size_t>(total) + 1)));
    skin.weight = static_cast<float*>(VN_ALLOC(sizeof(float) * (static_cast<size_t>(total) + 1)));
  }
  auto fail = [&](const char16_t* text) {
    LogFormat(text);
    if (skin.start) VN_FREE(skin.start);
    if (skin.faceType) VN_FREE(skin.faceType);
    if (skin.bone) VN_FREE(skin.bone);
    if (skin.weight) VN_FREE(skin.weight);
    return -1;
  };
  if (!skin.start || !skin.faceType || !skin.bone || !skin.weight)
    return fail(u"Read Model Convert Error : 頂点へのボーンの影響値の情報を格納するメモリの確保に失敗しました");
  for (int w = 0; w < mesh->skinWeightCount; w++) {
    const ReadSkinWeight* weight = mesh->skinWeights[w];
    for (int i = 0; i < weight->influenceCount; i++) {
      int p = weight->positionIndices[i];
      if (p < 0 || p >= mesh->positionCount)
        return fail(u"Read Model Convert Error : 頂点へのボーンの影響に関するデータの初期化に失敗しました");
      skin.start[p + 1]++;
    }
  }
  for (int p = 0; p < mesh->positionCount; p++) {
    int count = skin.start[p + 1];
    if (count > skin.maxInfluences) skin.maxInfluences = count;
    // Turns counts into offsets. For three positions with 2, 0 and 3 influences the array becomes
    // 0, 2, 2, 5. The maximum is taken just before, while the slot still holds the plain count.
    skin.start[p + 1] += skin.start[p];
  }
  // A second copy of the offsets serves as write cursors, so start keeps its values while the runs
  // are filled. Within a position the entries follow the order of the skin weights.
  int* fill = static_cast<int*>(VN_ALLOC(sizeof(int) * (static_cast<size_t>(mesh->positionCount) + 1)));
  if (fill == nullptr) return fail(u"Read Model Convert Error : 頂点へのボーンの影響に関するデータの初期化に失敗しました");
  std::memcpy(fill, skin.start, sizeof(int) * mesh->positionCount);
  for (int w = 0; w < mesh->skinWeightCount; w++) {
    const ReadSkinWeight* weight = mesh->skinWeights[w];
    for (int i = 0; i < weight->influenceCount; i++) {
      int at = fill[weight->positionIndices[i]]++;
      skin.bone[at] = w;
      skin.weight[at] = weight->weights[i];
    }
  }
  VN_FREE(fill);
  // Weights of a position sum to 1.
  for (int p = 0; p < mesh->positionCount; p++) {
    float sum = 0;
    for (int k = skin.start[p]; k < skin.start[p + 1]; k++) sum += skin.weight[k];
    // Weights of 0.5 and 1.5 become 0.25 and 0.75. A sum that is not positive is left alone, which
    // avoids dividing by zero.
    if (sum > 0)
      for (int k = skin.start[p]; k < skin.start[p + 1]; k++) skin.weight[k] /= sum;
  }
  for (int f = 0; f < mesh->faceCount; f++) {
    int bones = 0;
    for (int c = 0; c < 3; c++) {
      int p = mesh->faces[f].indices[0][c];
      if (skin.start[p + 1] - skin.start[p] > bones) bones = skin.start[p + 1] - skin.start[p];
    }
    // Corners with 1, 5 and 2 influences give 5, so the face uses the eight-bone layout. A skinned
    // mesh can still have rigid faces where none of the corners is influenced.
    skin.faceType[f] = bones == 0 ? MV1_VERTEX_RIGID : bones <= 4 ? MV1_VERTEX_SKIN4 : bones <= 8 ? MV1_VERTEX_SKIN8 : MV1_VERTEX_SKINFREE;
  }
  // Only complete records enter the state, so FreeState can release all four buffers without
  // testing them. Until the push succeeds, they belong to this function.
  if (!state->skins.Push(skin)) return fail(u"Read Model Convert Error : 面へのボーンの影響に関するデータの初期化に失敗しました");
  return 0;
}

// Returns null for a mesh without skin weights, which callers read as rigid. The pointer refers
// into a growing array and must not be kept across another PrepareSkin.
const MeshSkin* SkinOf(const ConvertState* state, const ReadMesh* mesh) {
  for (int i = 0; i < state->skins.count; i++)
    if (state->skins.data[i].mesh == mesh) return &state->skins.data[i];
  return nullptr;
}

using Carver = BlockCarver;

struct Pools {
  // Both pools are filled from the front without a bounds check. Each string copied here must have
  // been counted in the sizing pass of FillBase, once per copy, or the pool runs over.
  char* narrow;
  int narrowUsed;
  char16_t* wide;
  int wideUsed;
  const char* Narrow(const char* text) {
    if (text == nullptr) return nullptr;
    int bytes = static_cast<int>(std::strlen(text)) + 1;
    char* at = narrow + narrowUsed;
    std::memcpy(at, text, bytes);
    narrowUsed += PoolBytes(bytes);
    return at;
  }
  const char16_t* Wide(const char16_t* text) {
    if (text == nullptr) return nullptr;
    int bytes = (WideStrLen(text) + 1) * 2;
    // wideUsed counts bytes while the pointer moves in two-byte units, hence the halving. The
    // rounding to 4 keeps the division exact.
    char16_t* at = wide + wideUsed / 2;
    std::memcpy(at, text, bytes);
    wideUsed += PoolBytes(bytes);
    return at;
  }
};
int NarrowPoolBytes(const char* text) { return text ? PoolBytes(static_cast<int>(std::strlen(text)) + 1) : 0; }
int WidePoolBytes(const char16_t* text) { return text ? PoolBytes((WideStrLen(text) + 1) * 2) : 0; }

void FillFrameTransform(const ConvertState* state, const ReadFrame* from, BaseFrame* to);

// Positions are followed by their skin pairs, so they must be stepped by the frame's stride and
// not as an array of three floats.
const float* FramePositionOf(const BaseFrame& frame, int index) {
  return reinterpret_cast<const float*>(frame.positions + static_cast<size_t>(index) * frame.positionStride);
}

// One list vertex in the list's layout; skin pairs come from the read mesh's position.
void WriteListVertex(BaseTriangleList& list, const PlannedList& plan, const MeshSkin* skin, int positionOffset,
                     const MeshVertex& source, const BaseFrame* frame, int index) {
  uint8_t* at = list.vertices + static_cast<size_t>(index) * list.vertexSize;
  const float* position = FramePositionOf(*frame, source.positionIndex);
  const float* normal = frame->normals[source.normalIndex].normal;
  int first = 0, count = 0;
  if (skin) {
    // The mesh vertex holds the frame's position index, while the skin table is indexed by the
    // read mesh's own. This only works before OptimizeBaseVertices re-points the indices, which is
    // why RefreshListVertices later leaves the bone data alone.
    int p = source.positionIndex - positionOffset;
    first = skin->start[p];
    count = skin->start[p + 1] - first;
  }
  auto slotOf = [&](int bone) {
    for (int k = 0; k < plan.boneCount; k++)
      if (plan.bones[k] == bone) return static_cast<uint8_t>(k);
    return static_cast<uint8_t>(0);
  };
  switch (plan.type) {
    case MV1_VERTEX_RIGID: {
      VertexRigid* v = reinterpret_cast<VertexRigid*>(at);
      std::memcpy(v->position, position, 12);
      v->position[3] = 1;
      std::memcpy(v->normal, normal, 12);
      break;
    }
    case MV1_VERTEX_SKIN4: {
      VertexSkin4* v = reinterpret_cast<VertexSkin4*>(at);
      // Entries beyond the influences of the position are not written; they stay zero because the
      // vertex block was allocated cleared.
      for (int k = 0; k < count && k < 4; k++) {
        v->weights[k] = skin->weight[first + k];
        v->slots[k] = slotOf(skin->bone[first + k]);
      }
      std::memcpy(v->position, position, 12);
      v->position[3] = 1;
      std::memcpy(v->normal, normal, 12);
      break;
    }
    case MV1_VERTEX_SKIN8: {
      VertexSkin8* v = reinterpret_cast<VertexSkin8*>(at);
      for (int k = 0; k < count && k < 8; k++) {
        v->weights[k] = skin->weight[first + k];
        (k < 4 ? v->slots0[k] : v->slots1[k - 4]) = slotOf(skin->bone[first + k]);
      }
      std::memcpy(v->normal, normal, 12);
      std::memcpy(v->position, position, 12);
      break;
    }
    default: {
      float* v = reinterpret_cast<float*>(at);
      std::memcpy(v, position, 12);
      v[3] = 1;
      std::memcpy(v + 4, normal, 12);
      // The pairs start right after the normal: 16 bytes of position and 12 of normal. Their bone
      // numbers index the frame's skin bones directly, without the palette that the smaller
      // layouts use.
      int32_t* pairs = reinterpret_cast<int32_t*>(at + 28);
      int k = 0;
      for (; k < count && k < plan.maxBones; k++) {
        pairs[2 * k] = skin->boneOffset + skin->bone[first + k];
        std::memcpy(&pairs[2 * k + 1], &skin->weight[first + k], 4);
      }
      // A vertex with fewer influences than the list allows for ends its pairs with -1. A full one
      // has no end mark, so readers also need maxBones.
      if (k < plan.maxBones) pairs[2 * k] = -1;
      break;
    }
  }
}

// Measures everything, allocates two cleared blocks, carves all arrays of the base out of them and
// then fills them. Textures come first, then materials, frames and meshes, because each stage uses
// results of earlier ones. On failure it returns -1 and leaves what it has attached to the base
// for the caller to deal with.
int FillBase(ConvertState* state, ModelBase* base, const char16_t* directory) {
  ReadModel* model = state->model;
  const int frameCount = model->frameCount;
  // One bit per frame in 32-bit words: 32 frames need one word, 33 need two.
  const int frameWords = (frameCount + 31) / 32;

  // Sizing pass.
  int narrowBytes = 0, wideBytes = 0;
  // Ends up pointing behind the last separator, so "a/b.x" gives "b.x"; a path without one is used
  // whole.
  const char16_t* fileName = model->filePath;
  if (fileName)
    for (const char16_t* p = model->filePath; *p; p++)
      if (*p == u'\\' || *p == u'/' || *p == u':') fileName = p + 1;
  wideBytes += WidePoolBytes(directory) + WidePoolBytes(model->filePath) + WidePoolBytes(fileName);
  for (ReadFrame* f = model->firstFrame; f; f = f->next) {
    narrowBytes += NarrowPoolBytes(f->name);
    wideBytes += WidePoolBytes(f->wideName);
  }
  for (ReadMaterial* m = model->firstMaterial; m; m = m->next) {
    narrowBytes += NarrowPoolBytes(m->name);
    wideBytes += WidePoolBytes(m->wideName);
  }
  for (ReadTexture* t = model->firstTexture; t; t = t->next) {
    narrowBytes += NarrowPoolBytes(t->name) + NarrowPoolBytes(t->colorPath) + NarrowPoolBytes(t->alphaPath);
    wideBytes += WidePoolBytes(t->wideName) + WidePoolBytes(t->wideColorPath) + WidePoolBytes(t->wideAlphaPath);
  }
  // A carver without a block only adds up sizes. The calls here must match the carving below in
  // type, count and order, since a difference would move the later arrays past the space reserved
  // for them.
  Carver sizer = {nullptr, 0};
  sizer.Take<BaseFrame>(frameCount);
  sizer.Take<BaseMesh>(state->meshes.count);
  sizer.Take<BaseMaterial>(model->materialCount);
  sizer.Take<BaseTexture>(model->textureCount);
  sizer.Take<BaseTriangleList>(state->lists.count);
  sizer.Take<uint32_t>(static_cast<size_t>(frameCount) * frameWords * 2);
  sizer.Take<BaseSkinBone>(state->skinBoneCount);
  sizer.Take<int>(state->skinBoneCount);
  sizer.Take<char>(narrowBytes);
  sizer.Take<char16_t>(wideBytes / 2 + 1);
  const size_t animationBytes = BaseAnimationBytes(model, frameCount);
  sizer.Take<uint8_t>(animationBytes);
  size_t blockSize = Align16(sizer.used) + 16;

  // The same pairing of measuring and carving applies to the vertex block. The second index array
  // is for the outline, which can use at most as many indices as the list itself.
  Carver vsizer = {nullptr, 0};
  int listVertexTotal = 0;
  for (int type = 0; type < 4; type++) {
    vsizer.Take<uint8_t>(state->listVertexBytes[type]);
    listVertexTotal += state->listVertexCounts[type];
  }
  vsizer.Take<uint16_t>(state->indexCount);
  vsizer.Take<uint16_t>(state->indexCount);
  vsizer.Take<int32_t>(listVertexTotal);
  vsizer.Take<uint8_t>(state->positionBytes);
  vsizer.Take<FrameNormal>(state->normalCount);
  vsizer.Take<uint8_t>(state->meshVertexBytes);
  size_t vertexBlockSize = Align16(vsizer.used) + 16;

  // The cleared memory is relied on later: counters in the frames start at 0, and unused weights
  // and pair values need no separate write.
  base->block = VN_ALLOC_ZERO(blockSize);
  if (base->block == nullptr) {
    LogFormat(u"Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました");
    return -1;
  }
  base->blockSize = static_cast<int64_t>(blockSize);
  base->vertexBlock = VN_ALLOC_ZERO(vertexBlockSize);
  if (base->vertexBlock == nullptr) {
    LogFormat(u"Read Model Convert Error : 頂点座標と頂点法線を格納するメモリ領域の確保に失敗しました");
    return -1;
  }
  base->vertexBlockSize = static_cast<int64_t>(vertexBlockSize);

  Carver carve = {static_cast<uint8_t*>(base->block), 0};
  base->frameCount = frameCount;
  base->frames = carve.Take<BaseFrame>(frameCount);
  base->meshCount = state->meshes.count;
  base->meshes = carve.Take<BaseMesh>(state->meshes.count);
  base->materialCount = model->materialCount;
  base->materials = carve.Take<BaseMaterial>(model->materialCount);
  base->textureCount = model->textureCount;
  base->textures = carve.Take<BaseTexture>(model->textureCount);
  base->triangleListCount = state->lists.count;
  base->triangleLists = carve.Take<BaseTriangleList>(state->lists.count);
  base->frameBitWords = frameWords;
  base->frameBitPool = carve.Take<uint32_t>(static_cast<size_t>(frameCount) * frameWords * 2);
  base->skinBoneCount = state->skinBoneCount;
  base->skinBones = carve.Take<BaseSkinBone>(state->skinBoneCount);
  // Room for one user frame per skin bone; each bone's userFrames points at its own element here.
  int* boneUsers = carve.Take<int>(state->skinBoneCount);
  Pools pools;
  pools.narrow = base->narrowPool = carve.Take<char>(narrowBytes);
  pools.wide = base->widePool = carve.Take<char16_t>(wideBytes / 2 + 1);
  pools.narrowUsed = pools.wideUsed = 0;
  FillBaseAnimations(base, model, carve.Take<uint8_t>(animationBytes));

  Carver vcarve = {static_cast<uint8_t*>(base->vertexBlock), 0};
  for (int type = 0; type < 4; type++) {
    base->vertexCounts[type] = state->listVertexCounts[type];
    base->vertexArrays[type] = vcarve.Take<uint8_t>(state->listVertexBytes[type]);
  }
  base->indexCount = state->indexCount;
  base->indices = vcarve.Take<uint16_t>(state->indexCount);
  uint16_t* edgeIndices = vcarve.Take<uint16_t>(state->indexCount);
  base->listVertexToMeshVertex = vcarve.Take<int32_t>(listVertexTotal);
  base->positionCount = state->positionCount;
  base->positions = vcarve.Take<uint8_t>(state->positionBytes);
  base->normalCount = state->normalCount;
  base->normals = vcarve.Take<FrameNormal>(state->normalCount);
  base->meshVertexCount = state->meshVertexCount;
  base->meshVertices = vcarve.Take<uint8_t>(state->meshVertexBytes);

  // Strings and settings.
  base->directory = pools.Wide(directory);
  base->filePath = pools.Wide(model->filePath);
  base->fileName = pools.Wide(fileName);
  base->drawInMaterialOrder = model->drawInMaterialOrder;
  base->gravity = state->params->settings.gravityGiven ? state->params->settings.gravity : -122.5f;

  // Textures, loaded now with the model's folder as their base.
  int index = 0;
  for (ReadTexture* t = model->firstTexture; t; t = t->next, index++) {
    BaseTexture& to = base->textures[index];
    to.name = pools.Narrow(t->name);
    to.wideName = pools.Wide(t->wideName);
    to.colorPath = pools.Narrow(t->colorPath);
    to.wideColorPath = pools.Wide(t->wideColorPath);
    to.alphaPath = pools.Narrow(t->alphaPath);
    to.wideAlphaPath = pools.Wide(t->wideAlphaPath);
    // Set before loading, so an entry whose texture is still to come holds -1 rather than the 0 of
    // the cleared block.
    to.graph = -1;
    to.addressU = t->addressU;
    to.addressV = t->addressV;
    to.scaleU = t->scaleU;
    to.scaleV = t->scaleV;
    to.filter = t->filter;
    to.bump = t->bump;
    to.bumpScale = t->bumpScale;
    to.reverse = t->reverse;
    to.replaceable = 1;
    ModelTextureRequest request = {t->wideColorPath, t->wideAlphaPath, directory, t->bump, t->bumpScale, t->reverse,
                                   t->optional};
    if (LoadModelTexture(&request, &to) != 0) {
      LogFormat(u"Read Model Convert Error : Texture Load Error : %s", t->wideName);
      return -1;
    }
  }

  // Materials.
  index = 0;
  for (ReadMaterial* m = model->firstMaterial; m; m = m->next, index++) {
    BaseMaterial& to = base->materials[index];
    to.name = pools.Narrow(m->name);
    to.wideName = pools.Wide(m->wideName);
    to.type = m->type;
    std::memcpy(to.diffuse, m->diffuse, sizeof(to.diffuse));
    std::memcpy(to.ambient, m->ambient, sizeof(to.ambient));
    std::memcpy(to.specular, m->specular, sizeof(to.specular));
    std::memcpy(to.emissive, m->emissive, sizeof(to.emissive));
    to.power = m->power;
    auto layers = [](const ReadTextureList& list, int* count, MaterialLayer* out) {
      *count = list.count < kMaterialMaxLayers ? list.count : kMaterialMaxLayers;
      // A layer refers to its texture by index, so a read texture's index must equal its place in
      // the model's texture list, the order in which base->textures was filled. Layers beyond
      // kMaterialMaxLayers are dropped.
      for (int k = 0; k < *count; k++) out[k] = {0, 255, list.textures[k]->index, 0};
    };
    layers(m->diffuseTextures, &to.diffuseLayerCount, to.diffuseLayers);
    layers(m->sphereTextures, &to.sphereLayerCount, to.sphereLayers);
    layers(m->normalTextures, &to.normalLayerCount, to.normalLayers);
    to.toonDiffuseTexture = m->toonTextures[0] ? m->toonTextures[0]->index : -1;
    to.toonSpecularTexture = m->toonTextures[1] ? m->toonTextures[1]->index : -1;
    to.toonSphereTexture = m->toonTextures[2] ? m->toonTextures[2]->index : -1;
    std::memcpy(to.toonBlend, m->toonBlend, sizeof(to.toonBlend));
    to.outlineWidth = m->outlineWidth;
    to.outlineDotWidth = m->outlineDotWidth;
    std::memcpy(to.outlineColor, m->outlineColor, sizeof(to.outlineColor));
    to.blendMode = m->blendMode;
    to.blendParam = m->blendParam;
  }

  // Frames, with their positions and normals.
  int meshIndex = 0;
  size_t positionBase = 0;
  int normalBase = 0, boneBase = 0;
  index = 0;
  for (ReadFrame* f = model->firstFrame; f; f = f->next, index++) {
    BaseFrame& to = base->frames[index];
    // Remembered for the links below and for the mesh stage. A child reads its parent's entry in
    // this same loop, so parents must come before their children in the frame list.
    f->baseFrame = &to;
    to.owner = base;
    to.name = pools.Narrow(f->name);
    to.wideName = pools.Wide(f->wideName);
    to.index = index;
    // Each frame owns two neighbouring rows of the bit pool. With 33 frames a row is 2 words, so
    // frame 3 has its descendants at word 12 and its children at word 14.
    to.descendants = {frameCount, base->frameBitPool + static_cast<size_t>(index) * frameWords * 2};
    to.children = {frameCount, base->frameBitPool + static_cast<size_t>(index) * frameWords * 2 + frameWords};
    LinkBaseFrame(base, &to, f->parent ? f->parent->baseFrame : nullptr);
    FillFrameTransform(state, f, &to);
    to.flags = (f->visible ? FRAME_FLAG_VISIBLE : 0) | (f->preRotateGiven ? FRAME_FLAG_PREROTATE : 0) |
               (f->postRotateGiven ? FRAME_FLAG_POSTROTATE : 0);
    to.smoothingAngle = f->smoothingAngle;
    to.autoNormals = 1;
    to.maxBoneWeights = f->maxBoneWeights;
    to.positionStride = 12 + 8 * f->maxBoneWeights;
    to.positions = base->positions + positionBase;
    to.normals = base->normals + normalBase;
    to.skinBones = base->skinBones + boneBase;
    for (ReadMesh* mesh = f->firstMesh; mesh; mesh = mesh->nextInFrame) {
      const MeshSkin* skin = SkinOf(state, mesh);
      for (int p = 0; p < mesh->positionCount; p++) {
        uint8_t* at = to.positions + static_cast<size_t>(to.positionCount + p) * to.positionStride;
        std::memcpy(at, mesh->positions + 3 * static_cast<size_t>(p), 12);
        int32_t* pair = reinterpret_cast<int32_t*>(at + 12);
        int k = 0;
        for (int i = skin ? skin->start[p] : 0; skin && i < skin->start[p + 1]; i++, k++) {
          // skinBoneCount still holds the bones of the frame's earlier meshes here, which turns
          // the mesh's bone number into the frame's. It is raised only after the positions and
          // bones of this mesh are written.
          pair[2 * k] = to.skinBoneCount + skin->bone[i];
          std::memcpy(&pair[2 * k + 1], &skin->weight[i], 4);
        }
        // Fewer influences than the frame holds end with -1, 0.
        for (; k < to.maxBoneWeights; k++) pair[2 * k] = -1;
      }
      for (int w = 0; w < mesh->skinWeightCount; w++) {
        const ReadSkinWeight* weight = mesh->skinWeights[w];
        BaseSkinBone& bone = to.skinBones[to.skinBoneCount + w];
        bone.frame = weight->boneFrame;
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 3; c++) bone.offset.m[r][c] = weight->offsetMatrix[r][c];
        bone.offsetIsIdentity = ClassifyLocalMatrix(bone.offset) == 0;
        bone.userFrameCount = 1;
        bone.userFrames = &boneUsers[boneBase + to.skinBoneCount + w];
        *bone.userFrames = index;
      }
      to.skinBoneCount += mesh->skinWeightCount;
      for (int n = 0; n < mesh->normalCount; n++) {
        FrameNormal& normal = to.normals[to.normalCount + n];
        std::memcpy(normal.normal, mesh->normals + 3 * n, 12);
        if (mesh->tangents) {
          std::memcpy(normal.tangent, mesh->tangents + 3 * n, 12);
          std::memcpy(normal.binormal, mesh->binormals + 3 * n, 12);
          to.flags |= FRAME_FLAG_TANGENTS;
        }
      }
      to.positionCount += mesh->positionCount;
      to.normalCount += mesh->normalCount;
    }
    // The first position seeds both corners of the box, because the cleared zeros would otherwise
    // count as a point. A frame without positions keeps zero bounds.
    for (int p = 0; p < to.positionCount; p++)
      for (int k = 0; k < 3; k++) {
        float v = FramePositionOf(to, p)[k];
        if (p == 0 || v < to.boundsMin[k]) to.boundsMin[k] = v;
        if (p == 0 || v > to.boundsMax[k]) to.boundsMax[k] = v;
      }
    positionBase += static_cast<size_t>(to.positionCount) * to.positionStride;
    normalBase += to.normalCount;
    boneBase += to.skinBoneCount;
    // Takes the run of planned meshes that came from this frame. One read mesh can supply several
    // of them, one per material with faces, and a frame without faces takes none.
    while (meshIndex < state->meshes.count && state->meshes.data[meshIndex].source->frame == f) {
      if (to.meshCount == 0) to.meshes = &base->meshes[meshIndex];
      to.meshCount++;
      to.triangleCount += state->meshes.data[meshIndex].faceCount;
      to.vertexCount += state->meshes.data[meshIndex].vertexList.count;
      meshIndex++;
    }
  }

  // Meshes and their triangle lists.
  size_t meshVertexOffset = 0;
  int listVertexBase = 0, indexBase = 0;
  size_t listVertexBytes[4] = {0, 0, 0, 0};
  for (int i = 0; i < state->meshes.count; i++) {
    PlannedMesh& planned = state->meshes.data[i];
    BaseMesh& mesh = base->meshes[i];
    const ReadMaterial* material = planned.source->materials[planned.material];
    mesh.frame = planned.source->frame->baseFrame;
    // The read material's index must equal its place in the model's list, as the base materials
    // were filled in that order.
    mesh.material = &base->materials[material->index];
    mesh.changeBitsRow = i;
    mesh.usesVertexColor = planned.source->colorCount > 0;
    mesh.uvSetCount = planned.uvSetCount;
    mesh.hasTranslucentVertex = static_cast<uint8_t>(planned.translucent);
    mesh.visible = 1;
    mesh.backfaceCulling = material->noCulling ? 0 : 1;
    if (model->noCullTranslucent && material->diffuse[3] < 1.0f) mesh.backfaceCulling = 0;
    mesh.vertexCount = planned.vertexList.count;
    mesh.vertexStride = planned.vertexStride;
    mesh.vertices = base->meshVertices + meshVertexOffset;
    if (planned.vertices.count > 0) std::memcpy(mesh.vertices, planned.vertices.data, planned.vertices.count);
    meshVertexOffset += planned.vertices.count;
    mesh.faceCount = planned.faceCount;
    mesh.triangleListCount = planned.listCount;
    mesh.triangleLists = &base->triangleLists[planned.firstList];
    base->triangleCount += planned.faceCount;

    bool textureAlpha = false;
    if (mesh.material->diffuseLayerCount > 0)
      textureAlpha = base->textures[mesh.material->diffuseLayers[0].texture].hasAlpha != 0;
    // A mesh counts as opaque only if all of these hold: blend mode 1 with parameter 255, no
    // vertex alpha below 255, material alpha of at least 1 and no alpha in the first diffuse
    // texture. That last test is why the textures must be loaded earlier.
    mesh.semiTransparent = !(mesh.material->blendMode == 1 && mesh.material->blendParam == 255 &&
                             !planned.translucent && mesh.material->diffuse[3] >= 1.0f && !textureAlpha);

    // Mesh vertex -> list vertex, first use first.
    int* listVertexOf = static_cast<int*>(VN_ALLOC(sizeof(int) * (static_cast<size_t>(planned.vertexList.count) + 1)));
    if (listVertexOf == nullptr) {
      LogFormat(u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました");
      return -1;
    }
    for (int v = 0; v < planned.vertexList.count; v++) listVertexOf[v] = -1;
    for (int l = 0; l < planned.listCount; l++) {
      const PlannedList& plan = state->lists.data[planned.firstList + l];
      BaseTriangleList& list = base->triangleLists[planned.firstList + l];
      list.mesh = &mesh;
      const int type = plan.type;
      const MeshSkin* skin = SkinOf(state, planned.source);
      list.vertexType = static_cast<int16_t>(type);
      list.vertexSize = static_cast<int16_t>(ListVertexSize(plan));
      list.vertexCount = plan.vertexCount;
      // Palette entries become bone numbers of the frame and unused ones become -1. A mesh without
      // a skin has an empty palette, so the null skin is not touched.
      for (int b = 0; b < kTriangleListMaxBones; b++) list.bones[b] = b < plan.boneCount ? skin->boneOffset + plan.bones[b] : -1;
      list.boneCount = plan.boneCount;
      list.maxBones = plan.maxBones;
      if (type != MV1_VERTEX_RIGID) mesh.frame->usesBoneLists = 1;
      // Lists of one type share an array and are placed by bytes rather than by vertex number,
      // since lists of the variable layout can differ in vertex size.
      list.vertices = base->vertexArrays[type] + listVertexBytes[type];
      list.vertexToMeshVertex = base->listVertexToMeshVertex + listVertexBase;
      list.indexCount = static_cast<uint16_t>(plan.triangleCount * 3);
      list.indices = base->indices + indexBase;
      list.edgeIndices = edgeIndices + indexBase;
      int next = 0;
      // List vertices are numbered in the order the corners first use them: corners 7, 9, 7 give
      // indices 0, 1, 0. The vertex is written at its first use, and vertexToMeshVertex keeps the
      // way back that the later passes need.
      for (int k = 0; k < plan.triangleCount * 3; k++) {
        int mv = planned.corners.data[plan.firstCorner + k];
        if (listVertexOf[mv] < 0) {
          listVertexOf[mv] = next;
          list.vertexToMeshVertex[next] = mv;
          const MeshVertex* source =
              reinterpret_cast<const MeshVertex*>(mesh.vertices + static_cast<size_t>(mv) * mesh.vertexStride);
          WriteListVertex(list, plan, skin, planned.positionOffset, *source, mesh.frame, next);
          next++;
        }
        list.indices[k] = static_cast<uint16_t>(listVertexOf[mv]);
      }
      // The outline uses triangles whose three corners have an edge scale.
      int edges = 0;
      for (int k = 0; k < plan.triangleCount * 3; k += 3) {
        bool outlined = true;
        for (int c = 0; c < 3; c++) {
          int mv = planned.corners.data[plan.firstCorner + k + c];
          const MeshVertex* source =
              reinterpret_cast<const MeshVertex*>(mesh.vertices + static_cast<size_t>(mv) * mesh.vertexStride);
          // A single corner with a scale near zero removes the whole triangle from the outline.
          // The remaining triangles reuse the list's own indices, so they need no vertices of
          // their own.
          if (source->edgeScale < 0.0001f) outlined = false;
        }
        if (outlined)
          for (int c = 0; c < 3; c++) list.edgeIndices[edges++] = list.indices[k + c];
      }
      list.edgeIndexCount = static_cast<uint16_t>(edges);
      listVertexBase += plan.vertexCount;
      listVertexBytes[type] += static_cast<size_t>(plan.vertexCount) * list.vertexSize;
      indexBase += plan.triangleCount * 3;
    }
    VN_FREE(listVertexOf);
  }

  base->narrowPoolUsed = pools.narrowUsed;
  base->widePoolUsed = pools.wideUsed;
  // Runs last because it works on the finished frames, with their links and local matrices in
  // place.
  ComputeBaseFrameMatrices(base);
  return 0;
}

// Per frame, positions within 0.00001 with the same skin pairs and identical
// normals are merged across the frame's meshes; mesh vertices are re-pointed
// and the frame's arrays compacted.
int OptimizeBaseVertices(ModelBase* base) {
  for (int f = 0; f < base->frameCount; f++) {
    BaseFrame& frame = base->frames[f];
    // Both maps get the larger of the two counts, so neither request is empty even if the frame
    // has only positions or only normals.
    const int most = frame.positionCount > frame.normalCount ? frame.positionCount : frame.normalCount;
    if (most < 2) continue;
    int* positionMap = static_cast<int*>(VN_ALLOC(sizeof(int) * static_cast<size_t>(most)));
    int* normalMap = static_cast<int*>(VN_ALLOC(sizeof(int) * static_cast<size_t>(most)));
    int keptPositions = -1, keptNormals = -1;
    if (positionMap && normalMap) {
      keptPositions = MatchNearPoints(
          frame.positionCount, frame.positions, frame.positionStride,
          [](void* c, int a, int b) {
            const BaseFrame* fr = static_cast<const BaseFrame*>(c);
            // Compares everything behind the three floats of the position. Nearby points with
            // different bones or weights must stay apart, or part of the skin would follow the
            // wrong bones.
            return std::memcmp(fr->positions + static_cast<size_t>(a) * fr->positionStride + 12,
                               fr->positions + static_cast<size_t>(b) * fr->positionStride + 12, fr->positionStride - 12) == 0;
          },
          &frame, positionMap);
      if (keptPositions >= 0)
        keptNormals = MatchNearPoints(
            frame.normalCount, reinterpret_cast<const uint8_t*>(frame.normals), sizeof(FrameNormal),
            [](void* c, int a, int b) {
              const FrameNormal* n = static_cast<const FrameNormal*>(c);
              return std::memcmp(&n[a], &n[b], sizeof(FrameNormal)) == 0;
            },
            frame.normals, normalMap);
    }
    if (keptPositions < 0 || keptNormals < 0) {
      LogFormat(u"Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました");
      if (positionMap) VN_FREE(positionMap);
      if (normalMap) VN_FREE(normalMap);
      return -1;
    }
    auto settle = [](int* map, int count, auto&& move) {
      for (int i = 0; i < count; i++) {
        // A negative entry marks a merged element and encodes its target as -1 minus the index, so
        // -3 means 2 and -1 means 0. Other entries are kept elements with their new place, to
        // which the data is moved. Afterwards the map holds plain new indices throughout.
        if (map[i] < 0) map[i] = -1 - map[i];
        else move(map[i], i);
      }
    };
    settle(positionMap, frame.positionCount, [&](int to, int from) {
      std::memmove(frame.positions + static_cast<size_t>(to) * frame.positionStride,
                   frame.positions + static_cast<size_t>(from) * frame.positionStride, frame.positionStride);
    });
    settle(normalMap, frame.normalCount, [&](int to, int from) { frame.normals[to] = frame.normals[from]; });
    for (int m = 0; m < frame.meshCount; m++) {
      BaseMesh& mesh = frame.meshes[m];
      for (int v = 0; v < mesh.vertexCount; v++) {
        MeshVertex* vertex = reinterpret_cast<MeshVertex*>(mesh.vertices + static_cast<size_t>(v) * mesh.vertexStride);
        // Runs after both maps are decoded; the raw negative entries could not serve as indices.
        // All meshes of the frame are updated, since they share its arrays.
        vertex->positionIndex = positionMap[vertex->positionIndex];
        vertex->normalIndex = normalMap[vertex->normalIndex];
      }
    }
    // The base totals shrink, but the arrays of later frames do not move up. Each frame must be
    // reached through its own pointer, not by adding up counts.
    base->positionCount -= frame.positionCount - keptPositions;
    base->normalCount -= frame.normalCount - keptNormals;
    frame.positionCount = keptPositions;
    frame.normalCount = keptNormals;
    VN_FREE(positionMap);
    VN_FREE(normalMap);
  }
  return 0;
}

// Each normal again the normalised sum of the unit normals of the triangles
// whose corners use it, from the base's final positions; the fans stay those
// the smoothing angle formed.
int RecalculateBaseNormals(ModelBase* base, int reverseWinding) {
  for (int f = 0; f < base->frameCount; f++) {
    BaseFrame& frame = base->frames[f];
    if (frame.normalCount == 0) continue;
    double* sums = static_cast<double*>(VN_ALLOC_ZERO(sizeof(double) * 3 * static_cast<size_t>(frame.normalCount)));
    if (sums == nullptr) {
      LogFormat(u"Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました");
      return -1;
    }
    for (int m = 0; m < frame.meshCount; m++) {
      const BaseMesh& mesh = frame.meshes[m];
      for (int l = 0; l < mesh.triangleListCount; l++) {
        const BaseTriangleList& list = mesh.triangleLists[l];
        for (int i = 0; i + 2 < list.indexCount; i += 3) {
          const MeshVertex* corner[3];
          double p[3][3];
          for (int c = 0; c < 3; c++) {
            int mv = list.vertexToMeshVertex[list.indices[i + c]];
            corner[c] = reinterpret_cast<const MeshVertex*>(mesh.vertices + static_cast<size_t>(mv) * mesh.vertexStride);
            const float* at = FramePositionOf(frame, corner[c]->positionIndex);
            for (int k = 0; k < 3; k++) p[c][k] = at[k];
          }
          double e1[3], e2[3];
          for (int k = 0; k < 3; k++) {
            // Swapping the two edges flips the cross product, so the normals of a model with
            // reversed winding still face outwards.
            e1[k] = (reverseWinding ? p[2][k] : p[1][k]) - p[0][k];
            e2[k] = (reverseWinding ? p[1][k] : p[2][k]) - p[0][k];
          }
          double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
          double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          if (length < 1e-20) continue;  // degenerate triangles add nothing
          for (int c = 0; c < 3; c++) {
            const int normal = corner[c]->normalIndex;
            // A triangle adds its normal once to each normal it uses. If all three corners share
            // one, counting it three times would give this triangle more weight than its
            // neighbours.
            if ((c > 0 && corner[0]->normalIndex == normal) || (c > 1 && corner[1]->normalIndex == normal)) continue;
            // Dividing by the length makes every triangle count equally, whatever its area.
            for (int k = 0; k < 3; k++) sums[3 * static_cast<size_t>(normal) + k] += n[k] / length;
          }
        }
      }
    }
    for (int n = 0; n < frame.normalCount; n++) {
      const double* sum = sums + 3 * static_cast<size_t>(n);
      double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
      // A normal that no usable triangle contributed to, or whose contributions cancel out, keeps
      // its former value instead of being divided by zero.
      if (length < 1e-20) continue;
      for (int k = 0; k < 3; k++) frame.normals[n].normal[k] = static_cast<float>(sum[k] / length);
    }
    VN_FREE(sums);
  }
  return 0;
}

// The position and normal of every list vertex from its mesh vertex.
void RefreshListVertices(ModelBase* base) {
  // Byte offsets of position and normal per vertex type.
  static const size_t kPosition[4] = {offsetof(VertexRigid, position), offsetof(VertexSkin4, position),
                                      offsetof(VertexSkin8, position), 0};
  // The last entry is the variable layout, where the position sits at 0 and the normal after four
  // floats. Both tables must follow what WriteListVertex writes and the numeric order of the
  // vertex types.
  static const size_t kNormal[4] = {offsetof(VertexRigid, normal), offsetof(VertexSkin4, normal),
                                    offsetof(VertexSkin8, normal), 16};
  for (int l = 0; l < base->triangleListCount; l++) {
    BaseTriangleList& list = base->triangleLists[l];
    const BaseMesh& mesh = *list.mesh;
    for (int v = 0; v < list.vertexCount; v++) {
      const MeshVertex* source = reinterpret_cast<const MeshVertex*>(
          mesh.vertices + static_cast<size_t>(list.vertexToMeshVertex[v]) * mesh.vertexStride);
      uint8_t* at = list.vertices + static_cast<size_t>(v) * list.vertexSize;
      std::memcpy(at + kPosition[list.vertexType], FramePositionOf(*mesh.frame, source->positionIndex), 12);
      std::memcpy(at + kNormal[list.vertexType], mesh.frame->normals[source->normalIndex].normal, 12);
    }
  }
}

// Produces translation, rotation, scale and local matrix in agreement from either source. A local
// matrix other than identity takes precedence and its parts replace the separate values where they
// differ from the neutral ones; otherwise the matrix is built from those values. The rotation
// angles are in radians.
void FillFrameTransform(const ConvertState* state, const ReadFrame* from, BaseFrame* to) {
  const int ignoreScale = state->params->settings.ignoreScale;
  std::memcpy(to->translate, from->translate, sizeof(to->translate));
  std::memcpy(to->scale, from->scale, sizeof(to->scale));
  std::memcpy(to->rotate, from->rotate, sizeof(to->rotate));
  std::memcpy(to->quaternion, from->quaternion, sizeof(to->quaternion));
  std::memcpy(to->preRotate, from->preRotate, sizeof(to->preRotate));
  std::memcpy(to->postRotate, from->postRotate, sizeof(to->postRotate));
  to->rotateOrder = from->rotateOrder;
  if (ignoreScale) to->scale[0] = to->scale[1] = to->scale[2] = 1;

  const float(*m)[4] = from->localMatrix;
  bool matrixGiven = false;
  // An exact identity counts as not given, because it cannot be told apart from a matrix that was
  // never set.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      if (m[r][c] != (r == c ? 1.0f : 0.0f)) matrixGiven = true;
  if (matrixGiven) {
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) to->localMatrix.m[r][c] = m[r][c];
    // A matrix with no translation leaves the frame's own translate value in place.
    if (m[3][0] != 0 || m[3][1] != 0 || m[3][2] != 0) {
      to->translate[0] = m[3][0];
      to->translate[1] = m[3][1];
      to->translate[2] = m[3][2];
    }
    float rotation[3][3];
    bool identity = true;
    for (int r = 0; r < 3; r++) {
      double length = std::sqrt(double(m[r][0]) * m[r][0] + double(m[r][1]) * m[r][1] + double(m[r][2]) * m[r][2]);
      for (int c = 0; c < 3; c++) {
        // Each row is divided by its length to take out the scale. A row of zero length becomes
        // zeros rather than NaN, and such a matrix then fails the identity test.
        rotation[r][c] = length > 1e-20 ? static_cast<float>(m[r][c] / length) : 0.0f;
        if (std::fabs(rotation[r][c] - (r == c ? 1.0f : 0.0f)) > 0.00001f) identity = false;
      }
    }
    if (!identity) {
      static const int kTryOrder[6] = {0, 1, 3, 2, 4, 5};
      float angles[3] = {0, 0, 0};
      int order = -1;
      // The first order whose angles rebuild the matrix wins. If none does, the angles of order 0
      // are used as an approximation; the local matrix itself was already copied unchanged.
      for (int k = 0; k < 6 && order < 0; k++)
        if (DecomposeRotation(rotation, kTryOrder[k], angles) == 0) order = kTryOrder[k];
      if (order < 0) {
        order = 0;
        DecomposeRotation(rotation, 0, angles);
      }
      to->rotateOrder = order;
      std::memcpy(to->rotate, angles, sizeof(angles));
    }
    // Scale = diagonal of local x rotation^T.
    float scale[3];
    // With unit rows this product is the length of the matrix row: the row (0, 2, 0) has the unit
    // row (0, 1, 0) and gives 2.
    for (int k = 0; k < 3; k++) scale[k] = m[k][0] * rotation[k][0] + m[k][1] * rotation[k][1] + m[k][2] * rotation[k][2];
    if (!ignoreScale)
      for (int k = 0; k < 3; k++)
        if (scale[k] < 0.99999f || scale[k] > 1.00001f) {
          // One component outside the tolerance is enough to take over all three, so the scale is
          // never a mixture of two sources.
          std::memcpy(to->scale, scale, sizeof(scale));
          break;
        }
  } else {
    // Built from the frame's own transform: scale, rotation in its order, translation.
    float rotation[3][3];
    // An order outside 0 to 5 is built as order 0, since BuildRotation uses it as a table index.
    // The stored rotateOrder is not changed.
    BuildRotation(to->rotateOrder >= 0 && to->rotateOrder < 6 ? to->rotateOrder : 0, to->rotate, rotation);
    // Multiplying whole rows applies the scale before the rotation, matching the row-vector form
    // of BuildRotation.
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) to->localMatrix.m[r][c] = rotation[r][c] * to->scale[r];
    for (int c = 0; c < 3; c++) to->localMatrix.m[3][c] = to->translate[c];
  }
  for (int k = 0; k < 3; k++)
    if (to->scale[k] < 0.9999999f || to->scale[k] > 1.0000001f) to->scaleNotOne = 1;
}

// Works for a plan abandoned part-way too, as records are pushed only when complete and Free
// accepts an empty array. The inner buffers must go before the arrays that hold their pointers.
void FreeState(ConvertState* state) {
  for (int i = 0; i < state->skins.count; i++) {
    MeshSkin& skin = state->skins.data[i];
    VN_FREE(skin.start);
    VN_FREE(skin.faceType);
    VN_FREE(skin.bone);
    VN_FREE(skin.weight);
  }
  state->skins.Free();
  for (int i = 0; i < state->meshes.count; i++) {
    state->meshes.data[i].vertices.Free();
    state->meshes.data[i].vertexList.Free();
    state->meshes.data[i].corners.Free();
  }
  state->meshes.Free();
  state->lists.Free();
}

uint8_t ToByte(float value) {
  float scaled = value * 255.0f;
  // Written as a negated comparison so that NaN also ends here as 0; converting it to an integer
  // would be undefined.
  if (!(scaled > 0)) return 0;
  if (scaled >= 255) return 255;
  // The fraction is cut off, not rounded: 0.5 gives 127.5 and is stored as 127.
  return static_cast<uint8_t>(scaled);
}

}  // namespace
