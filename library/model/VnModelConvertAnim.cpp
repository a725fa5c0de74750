// The animation part of the conversion: the read-model's animation sets,
// animations and key sets copied into one region of the ModelBase block,
// with the table set x frame -> animation.
#include <cstring>

#include "core/VnChar.h"
#include "model/VnModelConvert.h"

namespace {
size_t Align16(size_t value) { return (value + 15) & ~static_cast<size_t>(15); }
size_t NarrowBytes(const char* text) { return Align16(std::strlen(text) + 1); }
size_t WideBytes(const char16_t* text) { return Align16((static_cast<size_t>(WideStrLen(text)) + 1) * 2); }

// Walks the region in the order FillBaseAnimations fills it.
struct Region {
  uint8_t* at;
  size_t used;
  void* Take(size_t bytes) {
    void* block = at ? at + used : nullptr;
    used += Align16(bytes);
    return block;
  }
};
}  // namespace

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
  for (size_t i = 0; i < tableEntries; i++) base->animationOfFrame[i] = -1;

  int animationIndex = 0, keySetIndex = 0;
  for (const ReadAnimationSet* from = model->firstAnimationSet; from; from = from->next) {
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
      to.frame = a->frame ? a->frame->index : -1;
      to.length = a->length;
      to.keySetCount = a->keySetCount;
      to.keySets = base->animKeySets + keySetIndex;
      if (to.frame >= 0 && to.frame < base->frameCount)
        base->animationOfFrame[static_cast<size_t>(from->index) * base->frameCount + to.frame] = animationIndex;
      for (const ReadAnimKeySet* k = a->firstKeySet; k; k = k->next, keySetIndex++) {
        BaseAnimKeySet& keys = base->animKeySets[keySetIndex];
        const size_t valueCount = static_cast<size_t>(k->keyCount) * AnimKeyValueCount(k->kind);
        keys.kind = k->kind;
        keys.keyCount = k->keyCount;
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
