// Lights of 3D drawing: six light records, the first a directional light
// that is on from the start, the scene's ambient colour, whether lighting
// is on and whether it is computed per pixel. Settings: they survive the
// start and the end of graphics.
#pragma once

#include "Vantle.h"

#define VN_LIGHT_SLOT_COUNT 6

struct LightRecord {
  int enabled;
  int type;             // VN_LIGHT_POINT, VN_LIGHT_SPOT, VN_LIGHT_DIRECTIONAL
  float position[3];    // world space
  float direction[3];   // world space, unit length, towards the scene
  float diffuse[4], specular[4], ambient[4];
  float range;
  float attenuation[3];  // 1 / (a0 + a1 d + a2 d^2)
  float outerAngle, innerAngle;  // full cone angles of a spot, radians
  float falloff;
};

struct LightingState {
  int lightingOn;
  int perPixel;
  float sceneAmbient[4];
  LightRecord lights[VN_LIGHT_SLOT_COUNT];
};

extern LightingState Lighting;

// The record of a slot (null outside 0-5).
const LightRecord* GetLightRecord(int slot);
int LightingIsOn();
int PerPixelLightingIsOn();
void GetSceneAmbient(float out[4]);
// Back to the defaults (tests).
void ResetLighting();
