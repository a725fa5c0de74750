// The animation part of the conversion: the read-model's animation sets,
// animations and key sets copied into one region of the ModelBase block,
// with the table set x frame -> animation.
#include <cmath>
#include <cstring>

#include "core/VnChar.h"
#include "core/VnLog.h"
#include "model/VnModelConvert.h"

namespace {
// Rounds up to a multiple of 16: 1 and 16 both give 16, 17 gives 32.
size_t Align16(size_t value) { return (value + 15) & ~static_cast<size_t>(15); }
// The terminator is counted before rounding, so 15 characters fit in 16 bytes and 16 characters
// take 32.
size_t NarrowBytes(const char* text) { return Align16(std::strlen(text) + 1); }
size_t WideBytes(const char16_t* text) { return Align16((static_cast<size_t>(WideStrLen(text)) + 1) * 2); }

// Walks the region in the order FillBaseAnimations fills it.
struct Region {
  // Null while only measuring: Take then hands out null but still counts, so one type serves both
  // the sizing and the filling pass.
  uint8_t* at;
  size_t used;
  // Returns the block at the current offset, then advances by the rounded size, so every block
  // starts at a multiple of 16 from the region's start. No limit is checked here; the region has
  // to be as large as the sizing pass reported.
  void* Take(size_t bytes) {
    void* block = at ? at + used : nullptr;
    used += Align16(bytes);
    return block;
  }
};
void QuaternionToRotation(const float q[4], float r[3][3]);
void RotationToQuaternion(const float r[3][3], float q[4]);
int EulerOrderOf(const float (*rotations)[3][3], int count, float* angles);
int ReplaceKeySet(ReadModel* model, ReadAnimation* animation, ReadAnimKeySet* old);
}  // namespace

// Replacing key sets changes the key set and value counts that BaseAnimationBytes and
// FillBaseAnimations read, so this has to be finished before the region is sized.
int PrepareReadAnimationKeys(ReadModel* model) {
  for (ReadAnimationSet* set = model->firstAnimationSet; set; set = set->next)
    for (ReadAnimation* animation = set->firstAnimation; animation; animation = animation->next) {
      ReadAnimKeySet* keys = animation->firstKeySet;
      while (keys) {
        // Taken before the replacement, which appends new sets and unlinks this one. When a set
        // follows, the walk later reaches the appended ones too: translation, scale and Euler sets
        // are passed over, while a quaternion set made from a matrix is tried once more and stays
        // if no order fits.
        ReadAnimKeySet* next = keys->next;
        if ((keys->kind == MV1_ANIMKEY_MATRIX4X3 || keys->kind == MV1_ANIMKEY_QUATERNION) &&
            ReplaceKeySet(model, animation, keys) != 0) {
          LogFormat(u"Read Model Convert Error : アニメーションキーを格納するメモリ領域の確保に失敗しました");
          return -1;
        }
        keys = next;
      }
    }
  return 0;
}

// Must take the same blocks as FillBaseAnimations, with frameCount equal to the base's frameCount,
// or the copy would run past the region. Name sizes are already multiples of 16, so adding them
// directly matches what Take would count.
size_t BaseAnimationBytes(const ReadModel* model, int frameCount) {
  Region sizer = {nullptr, 0};
  sizer.Take(sizeof(BaseAnimationSet) * model->animationSetCount);
  sizer.Take(sizeof(BaseAnimation) * model->animationCount);
  sizer.Take(sizeof(BaseAnimKeySet) * model->animKeySetCount);
  sizer.Take(sizeof(float) * static_cast<size_t>(model->animKeyValueCount));
  sizer.Take(sizeof(int) * static_cast<size_t>(model->animationSetCount) * frameCount);
  for (const ReadAnimationSet* set = model->firstAnimationSet; set; set = set->next)
    sizer.used += NarrowBytes(set->name) + WideBytes(set->wideName);
  return sizer.used;
}

void FillBaseAnimations(ModelBase* base, const ReadModel* model, uint8_t* region) {
  Region carve = {region, 0};
  base->animationSetCount = model->animationSetCount;
  base->animationCount = model->animationCount;
  base->animKeySetCount = model->animKeySetCount;
  base->animationSets = static_cast<BaseAnimationSet*>(carve.Take(sizeof(BaseAnimationSet) * model->animationSetCount));
  base->animations = static_cast<BaseAnimation*>(carve.Take(sizeof(BaseAnimation) * model->animationCount));
  base->animKeySets = static_cast<BaseAnimKeySet*>(carve.Take(sizeof(BaseAnimKeySet) * model->animKeySetCount));
  float* values = static_cast<float*>(carve.Take(sizeof(float) * static_cast<size_t>(model->animKeyValueCount)));
  const size_t tableEntries = static_cast<size_t>(model->animationSetCount) * base->frameCount;
  base->animationOfFrame = static_cast<int*>(carve.Take(sizeof(int) * tableEntries));
  // -1 marks a frame that the set does not animate; the loop below overwrites only the entries
  // that have an animation.
  for (size_t i = 0; i < tableEntries; i++) base->animationOfFrame[i] = -1;

  // Both indices run on across all sets, so each set's animations and each animation's key sets
  // lie contiguously. After a first set with 3 animations, the second set's pointer is animations
  // + 3.
  int animationIndex = 0, keySetIndex = 0;
  for (const ReadAnimationSet* from = model->firstAnimationSet; from; from = from->next) {
    // The set's slot comes from its own index, while its animations are laid out in list order;
    // the index must therefore lie below animationSetCount.
    BaseAnimationSet& set = base->animationSets[from->index];
    const size_t narrow = NarrowBytes(from->name), wide = WideBytes(from->wideName);
    char* name = static_cast<char*>(carve.Take(narrow));
    char16_t* wideName = static_cast<char16_t*>(carve.Take(wide));
    std::memcpy(name, from->name, std::strlen(from->name) + 1);
    std::memcpy(wideName, from->wideName, (static_cast<size_t>(WideStrLen(from->wideName)) + 1) * 2);
    set.name = name;
    set.wideName = wideName;
    set.index = from->index;
    set.length = from->length;
    set.animationCount = from->animationCount;
    set.animations = base->animations + animationIndex;
    for (const ReadAnimation* a = from->firstAnimation; a; a = a->next, animationIndex++) {
      BaseAnimation& to = base->animations[animationIndex];
      // An animation without a frame is still copied, but with frame -1 it gets no table entry.
      to.frame = a->frame ? a->frame->index : -1;
      to.length = a->length;
      to.keySetCount = a->keySetCount;
      to.keySets = base->animKeySets + keySetIndex;
      // Rows are sets and columns are frames: with 30 frames, set 1 and frame 4 use entry 34. If
      // two animations of one set name the same frame, the later one wins.
      if (to.frame >= 0 && to.frame < base->frameCount)
        base->animationOfFrame[static_cast<size_t>(from->index) * base->frameCount + to.frame] = animationIndex;
      for (const ReadAnimKeySet* k = a->firstKeySet; k; k = k->next, keySetIndex++) {
        BaseAnimKeySet& keys = base->animKeySets[keySetIndex];
        const size_t valueCount = static_cast<size_t>(k->keyCount) * AnimKeyValueCount(k->kind);
        keys.kind = k->kind;
        keys.rotateOrder = k->rotateOrder;
        keys.keyCount = k->keyCount;
        // Times and values share one float pool, each key set's times directly before its values:
        // 5 keys of 3 values advance it by 20 floats. animKeyValueCount therefore has to count the
        // times as well.
        keys.times = values;
        std::memcpy(values, k->times, sizeof(float) * k->keyCount);
        values += k->keyCount;
        keys.values = values;
        std::memcpy(values, k->values, sizeof(float) * valueCount);
        values += valueCount;
      }
    }
  }
}

namespace {

// Row-vector rotation of a unit quaternion x, y, z, w.
void QuaternionToRotation(const float q[4], float r[3][3]) {
  // Normalized in double first, so slightly off-length keys still give a rotation. An all-zero
  // quaternion skips the division and comes out as the identity.
  double x = q[0], y = q[1], z = q[2], w = q[3];
  const double length = std::sqrt(x * x + y * y + z * z + w * w);
  if (length > 0) x /= length, y /= length, z /= length, w /= length;
  // A quarter turn about z, (0, 0, 0.7071, 0.7071), gives r[0][1] = 1 and r[1][0] = -1, so the x
  // axis row points along +y.
  r[0][0] = static_cast<float>(1 - 2 * (y * y + z * z));
  r[0][1] = static_cast<float>(2 * (x * y + z * w));
  r[0][2] = static_cast<float>(2 * (x * z - y * w));
  r[1][0] = static_cast<float>(2 * (x * y - z * w));
  r[1][1] = static_cast<float>(1 - 2 * (x * x + z * z));
  r[1][2] = static_cast<float>(2 * (y * z + x * w));
  r[2][0] = static_cast<float>(2 * (x * z + y * w));
  r[2][1] = static_cast<float>(2 * (y * z - x * w));
  r[2][2] = static_cast<float>(1 - 2 * (x * x + y * y));
}

// Inverse of QuaternionToRotation, up to the sign of the whole quaternion. The branches pick a
// component that is surely not small to divide by, since s is four times that component.
void RotationToQuaternion(const float r[3][3], float q[4]) {
  const double trace = r[0][0] + r[1][1] + r[2][2];
  double x, y, z, w;
  // For the quarter turn about z the trace is 1, s is 2.828, w is 0.7071 and z is 2 / 2.828 =
  // 0.7071.
  if (trace > 0) {
    const double s = std::sqrt(trace + 1) * 2;
    w = s / 4, x = (r[1][2] - r[2][1]) / s, y = (r[2][0] - r[0][2]) / s, z = (r[0][1] - r[1][0]) / s;
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    // A half turn about x has the diagonal 1, -1, -1 and trace -1, where w is 0 and could not be
    // divided by; here s is 4 and x is 1.
    const double s = std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]) * 2;
    w = (r[1][2] - r[2][1]) / s, x = s / 4, y = (r[0][1] + r[1][0]) / s, z = (r[2][0] + r[0][2]) / s;
  } else if (r[1][1] > r[2][2]) {
    const double s = std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]) * 2;
    w = (r[2][0] - r[0][2]) / s, x = (r[0][1] + r[1][0]) / s, y = s / 4, z = (r[1][2] + r[2][1]) / s;
  } else {
    const double s = std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]) * 2;
    w = (r[0][1] - r[1][0]) / s, x = (r[2][0] + r[0][2]) / s, y = (r[1][2] + r[2][1]) / s, z = s / 4;
  }
  q[0] = static_cast<float>(x), q[1] = static_cast<float>(y), q[2] = static_cast<float>(z), q[3] = static_cast<float>(w);
}

// The first rotation order whose Euler angles rebuild every rotation (angles
// filled, 3 per key), or -1.
int EulerOrderOf(const float (*rotations)[3][3], int count, float* angles) {
  // One order must serve all keys because a key set stores a single rotateOrder. Each attempt
  // starts again at key 0 and overwrites the angles, so they are meaningful only when an order is
  // returned. With no keys, order 0 fits at once.
  for (int order = 0; order < 6; order++) {
    int k = 0;
    while (k < count && DecomposeRotation(rotations[k], order, angles + 3 * static_cast<size_t>(k)) == 0) k++;
    if (k == count) return order;
  }
  return -1;
}

// The key set's replacement (matrix: translation, scale and rotation sets;
// quaternion: an Euler set where an order fits) appended, the old one taken out.
int ReplaceKeySet(ReadModel* model, ReadAnimation* animation, ReadAnimKeySet* old) {
  const int count = old->keyCount;
  const bool matrix = old->kind == MV1_ANIMKEY_MATRIX4X3;
  // The extra element keeps the request above zero bytes when the set has no keys.
  float (*rotations)[3][3] = static_cast<float(*)[3][3]>(ReadModelAlloc(model, sizeof(float) * 9 * (static_cast<size_t>(count) + 1)));
  float* angles = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * 3 * (static_cast<size_t>(count) + 1)));
  if (rotations == nullptr || angles == nullptr) return -1;
  ReadAnimKeySet *translate = nullptr, *scale = nullptr;
  if (matrix) {
    translate = AddReadAnimKeySet(model, animation, MV1_ANIMKEY_TRANSLATE, count);
    scale = AddReadAnimKeySet(model, animation, MV1_ANIMKEY_SCALE, count);
    if (translate == nullptr || scale == nullptr) return -1;
  }
  for (int k = 0; k < count; k++) {
    const float* v = old->values + static_cast<size_t>(k) * AnimKeyValueCount(old->kind);
    if (!matrix) {
      QuaternionToRotation(v, rotations[k]);
      continue;
    }
    translate->times[k] = scale->times[k] = old->times[k];
    // Row r of the matrix is axis r times its scale, and floats 9 to 11 are the translation. A row
    // (0, 2, 0) splits into scale 2 and direction (0, 1, 0); a zero-length row takes the
    // identity's row instead of dividing by zero.
    for (int r = 0; r < 3; r++) {
      const float length = std::sqrt(v[r * 3] * v[r * 3] + v[r * 3 + 1] * v[r * 3 + 1] + v[r * 3 + 2] * v[r * 3 + 2]);
      scale->values[3 * static_cast<size_t>(k) + r] = length;
      translate->values[3 * static_cast<size_t>(k) + r] = v[9 + r];
      for (int c = 0; c < 3; c++) rotations[k][r][c] = length > 0 ? v[r * 3 + c] / length : (r == c ? 1.0f : 0.0f);
    }
  }
  const int order = EulerOrderOf(rotations, count, angles);
  // Nothing has been added to the list for a quaternion yet, so leaving here keeps the set and
  // counts intact. A matrix must go on, as its translation and scale sets are already in place.
  if (order < 0 && !matrix) return 0;  // stays a quaternion
  ReadAnimKeySet* rotation = AddReadAnimKeySet(model, animation, order >= 0 ? MV1_ANIMKEY_ROTATE : MV1_ANIMKEY_QUATERNION, count);
  if (rotation == nullptr) return -1;
  // The order has meaning only for Euler keys; the quaternion fallback stores 0.
  rotation->rotateOrder = order >= 0 ? order : 0;
  for (int k = 0; k < count; k++) {
    rotation->times[k] = old->times[k];
    if (order >= 0) std::memcpy(rotation->values + 3 * static_cast<size_t>(k), angles + 3 * static_cast<size_t>(k), sizeof(float) * 3);
    else RotationToQuaternion(rotations[k], rotation->values + 4 * static_cast<size_t>(k));
  }
  // Out of the list; its arena memory goes with the read-model.
  ReadAnimKeySet** link = &animation->firstKeySet;
  ReadAnimKeySet* before = nullptr;
  while (*link != old) before = *link, link = &(*link)->next;
  *link = old->next;
  if (animation->lastKeySet == old) animation->lastKeySet = before;
  animation->keySetCount--;
  model->animKeySetCount--;
  // Takes off only the old set's share, times included: 10 quaternion keys are 10 + 40 = 50
  // floats, or 200 bytes.
  const int values = count * AnimKeyValueCount(old->kind);
  model->animKeyValueCount -= count + values;
  model->animationKeyBytes -= static_cast<int>(sizeof(float)) * (count + values);
  return 0;
}

}  // namespace
