// The read-model: the format-independent scratch form every loader fills
// and ConvertReadModel turns into a ModelBase.
#pragma once
#include <cstdint>

#include "model/VnModel.h"

constexpr int kReadMeshMaxMaterials = 1024;
constexpr int kReadMeshMaxSkinWeights = 4096;
constexpr int kReadMaxUvSets = 8;
constexpr int kReadMaterialMaxTextures = 256;
constexpr float kReadFrameSmoothingAngle = 1.5207964f;

// Every arena block starts with this node.
struct ReadArenaNode {
  ReadArenaNode *prev, *next;
};

struct ReadMesh;
struct ReadMaterial;
struct ReadTexture;

struct ReadFrame {
  ReadFrame *prev, *next;
  int index;
  const char* name;
  const char16_t* wideName;
  int totalChildCount, childCount;
  int visible;
  float worldMatrix[4][4];
  float localMatrix[4][4];
  float translate[3];
  float scale[3];
  float rotate[3];
  int rotateOrder;
  float quaternion[4];
  int quaternionGiven;
  float preRotate[3];
  int preRotateGiven;
  float postRotate[3];
  int postRotateGiven;
  void* light;
  int maxBoneWeights;
  float smoothingAngle;
  int meshCount;
  ReadMesh *firstMesh, *lastMesh;
  ReadFrame *parent, *firstChild, *lastChild, *nextSibling, *prevSibling;
  BaseFrame* baseFrame;
};

// A polygon; index arrays: [0] positions, [1] normals, [2] colours, [3+k] UV set k.
struct ReadFace {
  int vertexCount;
  int triangleCount;
  int* indices[3 + kReadMaxUvSets];
  int material;
  float normal[3];
};
static_assert(sizeof(ReadFace) == 112);

struct ReadSkinWeight {
  const char* boneName;
  int boneFrame;  // -1 until resolved
  float offsetMatrix[4][4];
  int influenceCount;
  int* positionIndices;
  float* weights;
};

struct ReadMesh {
  ReadMesh *prev, *next;
  int index;
  int faceCount;
  ReadFace* faces;
  int faceCapacity;
  int maxFaceVertices;
  int positionCount;
  float* positions;  // x, y, z
  float* edgeScales;
  int normalCount;
  float* normals;
  float* binormals;
  float* tangents;
  int colorCount;
  float* colors;  // r, g, b, a
  int uvCount[kReadMaxUvSets];
  float* uvs[kReadMaxUvSets];  // 4 floats per entry, u and v first
  int materialCount;
  ReadMaterial* materials[kReadMeshMaxMaterials];
  int skinWeightCount;
  ReadSkinWeight* skinWeights[kReadMeshMaxSkinWeights];
  ReadFrame* frame;
  ReadMesh *nextInFrame, *prevInFrame;
  int triangleCount;
};

struct ReadTextureList {
  int count;
  ReadTexture* textures[kReadMaterialMaxTextures];
};

struct ReadMaterial {
  ReadMaterial *prev, *next;
  int index;
  const char* name;
  const char16_t* wideName;
  int type;
  int noCulling;
  int doubleSided;
  ReadTextureList diffuseTextures;
  ReadTextureList sphereTextures;
  ReadTextureList normalTextures;
  float ambient[4], diffuse[4], specular[4], emissive[4];
  float power;
  int toonDiffuseTexture, toonSpecularTexture;
  ReadTexture* toonTextures[3];
  int toonBlend[3];
  float outlineWidth, outlineDotWidth;
  float outlineColor[4];
  int blendMode;
  int blendParam;
};

struct ReadTexture : TextureNames {
  ReadTexture *prev, *next;
  int index;
  int addressU, addressV;
  float scaleU, scaleV;
  int filter;
  int bump;
  float bumpScale;
  int reverse;
  int optional;  // the texture may be missing without a placeholder
  int last;
};

// Animation data: a set holds one animation per animated frame, an
// animation one key set per kind of key.
struct ReadAnimKeySet {
  ReadAnimKeySet* next;
  int kind;  // MV1_ANIMKEY_*
  int rotateOrder;
  int keyCount;
  float* times;
  float* values;  // keyCount x AnimKeyValueCount(kind)
};

struct ReadAnimation {
  ReadAnimation* next;
  ReadFrame* frame;
  float length;
  int keySetCount;
  ReadAnimKeySet *firstKeySet, *lastKeySet;
};

struct ReadAnimationSet {
  ReadAnimationSet* next;
  int index;
  const char* name;
  const char16_t* wideName;
  float length;
  int animationCount;
  ReadAnimation *firstAnimation, *lastAnimation;
};

struct ReadModel {
  ReadArenaNode* arena;
  int charCode;
  char16_t* filePath;
  char16_t* directory;
  int reverseWinding;
  int keepFrameSmoothing;
  int animationKeyBytes;
  int noCullTranslucent;
  int drawInMaterialOrder;
  int meshTotal;
  int frameCount;
  ReadFrame *firstFrame, *lastFrame;
  int materialCount;
  ReadMaterial *firstMaterial, *lastMaterial;
  int textureCount;
  ReadTexture *firstTexture, *lastTexture;
  int meshCount;
  ReadMesh *firstMesh, *lastMesh;
  int narrowNameBytes, wideNameBytes;
  int skinWeightCount;
  int animationSetCount, animationCount, animKeySetCount, animKeyValueCount;
  ReadAnimationSet *firstAnimationSet, *lastAnimationSet;
};

// The load request a loader passes on to the conversion.
struct ModelLoadParams {
  ModelLoadSettings settings;
  const void* fileImage;
  int fileSize;
  const char16_t* filePath;
  const char16_t* directory;
  const char16_t* fileName;
};
// The settings of the model system (defaults when it is not started).
void InitModelLoadParams(ModelLoadParams* params);

void ClearReadModel(ReadModel* model);
void FreeReadModel(ReadModel* model);
// Zero-filled arena memory, freed with the read-model; null on failure.
void* ReadModelAlloc(ReadModel* model, size_t size);
void ReadModelFree(ReadModel* model, void* block);
// Copies of a string in both widths, from the read-model's char code (or UTF-16).
int ReadModelStrings(ReadModel* model, const void* text, int wide, const char** narrowOut, const char16_t** wideOut);

ReadFrame* AddReadFrame(ReadModel* model, const char* name, ReadFrame* parent);
ReadFrame* AddReadFrameW(ReadModel* model, const char16_t* name, ReadFrame* parent);
ReadMesh* AddReadMesh(ReadModel* model, ReadFrame* frame);
void RemoveReadMesh(ReadModel* model, ReadFrame* frame, ReadMesh* mesh);
ReadMaterial* AddReadMaterial(ReadModel* model, const char* name);
ReadMaterial* AddReadMaterialW(ReadModel* model, const char16_t* name);
ReadMaterial* GetReadMaterial(ReadModel* model, int n);
ReadTexture* AddReadTexture(ReadModel* model, const char* name, const char* colorPath, const char* alphaPath, int bump,
                            float bumpScale, int reverse, int optional);
ReadSkinWeight* AddReadSkinWeight(ReadModel* model, ReadMesh* mesh);
int SetReadFaceCapacity(ReadModel* model, ReadMesh* mesh, int faceCount, int maxVertices);
ReadAnimationSet* AddReadAnimationSet(ReadModel* model, const char* name, float length);
ReadAnimation* AddReadAnimation(ReadModel* model, ReadAnimationSet* set, ReadFrame* frame, float length);
// A key set with room for its times and values; null on failure.
ReadAnimKeySet* AddReadAnimKeySet(ReadModel* model, ReadAnimation* animation, int kind, int keyCount);

// The ModelBase handle, or -1 (logged).
int ConvertReadModel(const ModelLoadParams* params, ReadModel* model, const char16_t* directory, int asyncFlag);
