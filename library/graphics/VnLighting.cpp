// Lights of 3D drawing. Every setter compares with what is stored and, on a
// change, flushes what is queued, so that queued draws keep the lights they
// were made with.
#include "graphics/VnLighting.h"

#include <cmath>
#include <cstring>

#include "graphics/VnGraphicsHooks.h"

namespace {
// A default light shines down and away from a camera looking along +z.
constexpr LightRecord kDefaultLight = {1,    VN_LIGHT_DIRECTIONAL, {0, 0, 0}, {0.57735f, -0.57735f, 0.57735f},
                                       {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0}, {0.33f, 0.33f, 0.33f, 0},
                                       2000.0f, {0.1f, 0, 0}, 1.0471976f, 0.5235988f, 1.0f};
// The five other slots start from this record: switched off and without ambient light, but with a
// valid direction, range, attenuation and cone, so that one can be switched on without being
// configured first.
constexpr LightRecord kSpareLight = {0,    VN_LIGHT_DIRECTIONAL, {0, 0, 0}, {0.57735f, -0.57735f, 0.57735f},
                                     {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0}, {0, 0, 0, 0},
                                     2000.0f, {0.1f, 0, 0}, 1.0471976f, 0.5235988f, 1.0f};
// Lighting and per-pixel computation both start on, over a black scene ambient. The values stand
// in the field order of LightingState, so a field added there needs its value at the same place
// here.
constexpr LightingState kDefaultLighting = {
    1, 1, {0, 0, 0, 0}, {kDefaultLight, kSpareLight, kSpareLight, kSpareLight, kSpareLight, kSpareLight}};

LightRecord* Slot(int slot);
int SetSwitch(int* field, int on);
// Compares bytes, with n counted in elements. A change from 0.0 to -0.0 counts as a difference and
// costs one extra flush, while a NaN with the same bits counts as equal.
template <typename T>
bool Differs(const T* a, const T* b, int n) { return std::memcmp(a, b, sizeof(T) * n) != 0; }
void ToFloats(uint32_t color, float out[4]);
}  // namespace

LightingState Lighting = kDefaultLighting;

int32_t SetLightingOn(int32_t on) { return SetSwitch(&Lighting.lightingOn, on); }

int32_t SetPerPixelLighting(int32_t on) { return SetSwitch(&Lighting.perPixel, on); }

int32_t SetSceneAmbient(uint32_t color) {
  float c[4];
  ToFloats(color, c);
  // ToFloats sets the fourth component to 1, but the stored ambient keeps 0 there. Without this
  // line the comparison below would differ on every call and flush each time.
  c[3] = 0;
  if (!Differs(c, Lighting.sceneAmbient, 4)) return 0;
  FlushPendingDraws();
  std::memcpy(Lighting.sceneAmbient, c, sizeof(c));
  return 0;
}

int32_t SetLightOn(int32_t light, int32_t on) {
  LightRecord* record = Slot(light);
  return record != nullptr ? SetSwitch(&record->enabled, on) : -1;
}

int32_t SetLightKind(int32_t light, int32_t type) {
  LightRecord* record = Slot(light);
  if (record == nullptr || type < VN_LIGHT_POINT || type > VN_LIGHT_DIRECTIONAL) return -1;
  if (record->type == type) return 0;
  FlushPendingDraws();
  record->type = type;
  return 0;
}

int32_t AimLight(int32_t light, const Vec3f& direction) {
  LightRecord* record = Slot(light);
  const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  // Written as a negated test so that a NaN length is refused along with zero. The finite test
  // catches directions so long that their squares overflow.
  if (record == nullptr || !(length > 0.0f) || !std::isfinite(length)) return -1;
  // The comparison uses the unit vector, because that is what is stored: (0, 3, 4) has length 5
  // and becomes (0, 0.6, 0.8).
  const float d[3] = {direction.x / length, direction.y / length, direction.z / length};
  if (!Differs(d, record->direction, 3)) return 0;
  FlushPendingDraws();
  std::memcpy(record->direction, d, sizeof(d));
  return 0;
}

int32_t PlaceLight(int32_t light, const Vec3f& position) {
  LightRecord* record = Slot(light);
  if (record == nullptr) return -1;
  const float p[3] = {position.x, position.y, position.z};
  if (!Differs(p, record->position, 3)) return 0;
  FlushPendingDraws();
  std::memcpy(record->position, p, sizeof(p));
  return 0;
}

int32_t SetLightColors(int32_t light, uint32_t diffuse, uint32_t specular, uint32_t ambient) {
  LightRecord* record = Slot(light);
  if (record == nullptr) return -1;
  // The three colours are changed in a copy, so one comparison and at most one flush cover them
  // all. Comparing whole records works because each field is four bytes wide, which leaves no
  // padding with stray contents.
  LightRecord next = *record;
  ToFloats(diffuse, next.diffuse);
  ToFloats(specular, next.specular);
  ToFloats(ambient, next.ambient);
  next.specular[3] = next.ambient[3] = 0;
  if (!Differs(&next, record, 1)) return 0;
  FlushPendingDraws();
  *record = next;
  return 0;
}

int32_t SetLightReach(int32_t light, float range, float constant, float linear, float quadratic) {
  LightRecord* record = Slot(light);
  // At least one attenuation term has to be positive, or the divisor a0 + a1 d + a2 d^2 would be
  // zero at every distance.
  if (record == nullptr || !(range > 0.0f) || constant < 0 || linear < 0 || quadratic < 0 ||
      constant + linear + quadratic <= 0.0f)
    return -1;
  const float values[4] = {range, constant, linear, quadratic};
  const float current[4] = {record->range, record->attenuation[0], record->attenuation[1], record->attenuation[2]};
  if (!Differs(values, current, 4)) return 0;
  FlushPendingDraws();
  record->range = range;
  std::memcpy(record->attenuation, values + 1, sizeof(record->attenuation));
  return 0;
}

int32_t SetLightCone(int32_t light, float outerAngle, float innerAngle, float falloff) {
  LightRecord* record = Slot(light);
  // The inner cone may equal the outer one but not exceed it, and the outer angle ends at pi, a
  // half space.
  if (record == nullptr || !(outerAngle > 0.0f) || outerAngle > 3.1415927f || innerAngle < 0.0f ||
      innerAngle > outerAngle || !(falloff > 0.0f))
    return -1;
  if (record->outerAngle == outerAngle && record->innerAngle == innerAngle && record->falloff == falloff) return 0;
  FlushPendingDraws();
  record->outerAngle = outerAngle;
  record->innerAngle = innerAngle;
  record->falloff = falloff;
  return 0;
}

// The pointer leads into the live state, so later setter calls show through it.
const LightRecord* GetLightRecord(int slot) { return Slot(slot); }

int LightingIsOn() { return Lighting.lightingOn; }

int PerPixelLightingIsOn() { return Lighting.perPixel; }

void GetSceneAmbient(float out[4]) { std::memcpy(out, Lighting.sceneAmbient, sizeof(Lighting.sceneAmbient)); }

void ResetLighting() { Lighting = kDefaultLighting; }

namespace {

LightRecord* Slot(int slot) {
  return slot >= 0 && slot < VN_LIGHT_SLOT_COUNT ? &Lighting.lights[slot] : nullptr;
}

int SetSwitch(int* field, int on) {
  // Any non-zero value becomes 1 first, so that switching on with 1 and then with 5 is no change.
  on = on != 0;
  if (*field == on) return 0;
  FlushPendingDraws();
  *field = on;
  return 0;
}

// Takes 0xRRGGBB and ignores the top byte: 0xFF8000 gives 1, 128 / 255 = 0.502, 0, and alpha 1.
void ToFloats(uint32_t color, float out[4]) {
  out[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(color & 0xFF) / 255.0f;
  out[3] = 1.0f;
}

}  // namespace
