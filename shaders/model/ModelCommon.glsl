// Shared by every model shader: cbD3D11_CONST_BUFFER_COMMON (slot 0 of both
// stages) as the library lays it out, and the light terms of up to three
// lights. A variant fixes the type of each light slot (LIGHT0_TYPE to
// LIGHT2_TYPE: 0 none, 1 point, 2 spot, 3 directional) so that the unused
// paths compile away; lights are in view space.
#ifndef LIGHT0_TYPE
#define LIGHT0_TYPE 3
#endif
#ifndef LIGHT1_TYPE
#define LIGHT1_TYPE 0
#endif
#ifndef LIGHT2_TYPE
#define LIGHT2_TYPE 0
#endif
#ifndef USE_SPECULAR
#define USE_SPECULAR 1
#endif
#ifndef FAMILY
#define FAMILY 0
#endif

struct LightBlock {      // 112 bytes
  int Type;
  int Padding0, Padding1, Padding2;
  vec3 Position;
  float RangePow2;
  vec3 Direction;        // towards the scene
  float FallOff;
  vec3 Diffuse;
  float SpotParam0;      // cos of half the outer cone
  vec3 Specular;
  float SpotParam1;      // 1 / (cos half inner - cos half outer)
  vec4 Ambient;          // light ambient x material ambient
  float Attenuation0, Attenuation1, Attenuation2, Padding3;
};

struct MaterialBlock {   // at 672
  vec4 Diffuse;
  vec4 Specular;
  vec4 Ambient_Emissive; // emissive + material ambient x scene ambient
  float Power;
  float TypeParam0;
  float TypeParam1;
  float TypeParam2;      // 1: lighting off, the diffuse drawn as it is
};

struct FogBlock {        // 64 bytes; fog is off until the library has it
  int Mode;
  float LinearAdd, LinearDiv, Density;
  float DensityStart, E, Padding0, Padding1;
  vec4 Color;
  vec4 Padding2;
};

layout(std140, binding = 0) uniform cbD3D11_CONST_BUFFER_COMMON {
  LightBlock Light[6];
  MaterialBlock Material;
  FogBlock Fog;
  FogBlock VerticalFog;
} g_Common;

// Toon materials light in bands.
float ModelBand(float lambert) {
#if FAMILY == 1
  return lambert < 0.2 ? 0.35 : lambert < 0.65 ? 0.7 : 1.0;
#else
  return lambert;
#endif
}

void ModelAddLight(const int type, const int i, vec3 p, vec3 n, vec3 toEye, inout vec3 diffuse,
                   inout vec3 specular, inout vec3 ambient) {
  vec3 toLight;
  float attenuation = 1.0;
  if (type == 3) {
    toLight = -g_Common.Light[i].Direction;
  } else {
    const vec3 d = g_Common.Light[i].Position - p;
    const float distance2 = dot(d, d);
    if (distance2 > g_Common.Light[i].RangePow2) return;
    const float distance = sqrt(distance2);
    toLight = d / max(distance, 1e-6);
    attenuation = 1.0 / max(g_Common.Light[i].Attenuation0 + g_Common.Light[i].Attenuation1 * distance +
                                g_Common.Light[i].Attenuation2 * distance2, 1e-6);
    if (type == 2) {
      const float c = dot(-toLight, g_Common.Light[i].Direction);
      const float cone = clamp((c - g_Common.Light[i].SpotParam0) * g_Common.Light[i].SpotParam1, 0.0, 1.0);
      attenuation *= pow(cone, max(g_Common.Light[i].FallOff, 1e-6));
    }
  }
  const float lambert = max(dot(n, toLight), 0.0);
  diffuse += g_Common.Light[i].Diffuse * (ModelBand(lambert) * attenuation);
  ambient += g_Common.Light[i].Ambient.rgb * attenuation;
#if USE_SPECULAR
  if (lambert > 0.0) {
    const vec3 halfway = normalize(toLight + toEye);
    float highlight = pow(max(dot(n, halfway), 0.0), max(g_Common.Material.Power, 1e-11));
#if FAMILY == 1
    highlight = highlight > 0.5 ? 1.0 : 0.0;
#endif
    specular += g_Common.Light[i].Specular * (highlight * attenuation);
  }
#endif
}

// Sums of the enabled lights at a view-space point with unit normal n.
void ModelLightTerms(vec3 p, vec3 n, out vec3 diffuse, out vec3 specular, out vec3 ambient) {
  diffuse = vec3(0.0);
  specular = vec3(0.0);
  ambient = vec3(0.0);
  const vec3 toEye = normalize(-p);
#if LIGHT0_TYPE != 0
  ModelAddLight(LIGHT0_TYPE, 0, p, n, toEye, diffuse, specular, ambient);
#endif
#if LIGHT1_TYPE != 0
  ModelAddLight(LIGHT1_TYPE, 1, p, n, toEye, diffuse, specular, ambient);
#endif
#if LIGHT2_TYPE != 0
  ModelAddLight(LIGHT2_TYPE, 2, p, n, toEye, diffuse, specular, ambient);
#endif
}

// The lit colour: emissive and ambient, then the diffuse source times the
// lights' diffuse; alpha is the source's. Lighting off draws the source.
vec4 ModelLitColor(vec4 diffuseSource, vec3 diffuse, vec3 ambient) {
  if (g_Common.Material.TypeParam2 > 0.5) return diffuseSource;
  const vec3 lit = g_Common.Material.Ambient_Emissive.rgb + ambient + diffuseSource.rgb * diffuse;
  return vec4(min(lit, vec3(1.0)), diffuseSource.a);
}
