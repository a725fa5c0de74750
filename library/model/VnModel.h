// MV1, the one in-memory form of every loaded model: the model base (what
// follows from the file, shared) and the model instance (what a caller draws).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/VnHandle.h"

constexpr int kTriangleListMaxIndices = 65500;
constexpr int kTriangleListMaxBones = 54;
constexpr int kMaterialMaxLayers = 8;

// Frame transforms: the three columns of a 4x4 row-vector matrix.
struct Matrix4x3 {
  float m[4][3];
};

// A bit set over frames or bones, rows of 32-bit words.
struct BitList {
  int bitCount;
  uint32_t* words;
};

struct ModelBase;
struct BaseMesh;
struct BaseSkinBone;

struct FrameNormal {
  float normal[3];
  float binormal[3];
  float tangent[3];
};
static_assert(sizeof(FrameNormal) == 36);

// Followed by uvSetCount pairs u, v.
struct MeshVertex {
  int32_t positionIndex;
  int32_t normalIndex;
  uint8_t diffuse[4];   // B, G, R, A
  uint8_t specular[4];  // B, G, R, A
  float edgeScale;
  float uvs[1][2];
};
constexpr int kMeshVertexBaseSize = 20;

struct BaseFrame {
  ModelBase* owner;
  const char* name;
  const char16_t* wideName;
  int index;
  BitList descendants;
  BitList children;
  int totalChildCount, childCount;
  BaseFrame *parent, *firstChild, *lastChild, *next, *prev;
  Matrix4x3 initialWorld;
  Matrix4x3 initialWorldInverse;
  int localMatrixType;  // 0 identity, 1 translation only, 2 general
  Matrix4x3 localMatrix;
  uint8_t scaleNotOne;
  float translate[3];
  float scale[3];
  int rotateOrder;
  float rotate[3];
  float quaternion[4];
  float preRotate[3], postRotate[3];
  float boundsMin[3], boundsMax[3];
  int flags;  // bit 0 visible, 2 preRotate, 3 postRotate, 4 normals carry binormal and tangent
  int usesBoneLists;
  int triangleCount, vertexCount;
  int meshCount;
  BaseMesh* meshes;
  int skinBoneCount;
  BaseSkinBone* skinBones;  // consecutive in the base's array
  void* light;
  int maxBoneWeights;
  float smoothingAngle;
  int autoNormals;
  int positionCount, positionStride;
  uint8_t* positions;  // FramePosition: x, y, z, then maxBoneWeights (index, weight) pairs
  int normalCount;
  FrameNormal* normals;
  int shapeCount;
  void* shapes;
  void* rigidBody;
};

enum { FRAME_FLAG_VISIBLE = 1, FRAME_FLAG_PREROTATE = 4, FRAME_FLAG_POSTROTATE = 8, FRAME_FLAG_TANGENTS = 16 };

struct BaseTriangleList;

struct MaterialLayer {
  int32_t blendType;
  int32_t blendParam;
  int32_t texture;
  int32_t extra;
};
static_assert(sizeof(MaterialLayer) == 16);

// The draw state of a material: the base's defaults, copied into each
// instance where callers may change it.
struct MaterialDrawState {
  float diffuse[4], ambient[4], specular[4], emissive[4];  // r, g, b, a
  float power;
  int diffuseLayerCount;
  MaterialLayer diffuseLayers[kMaterialMaxLayers];
  int sphereLayerCount;
  MaterialLayer sphereLayers[kMaterialMaxLayers];
  int normalLayerCount;
  MaterialLayer normalLayers[kMaterialMaxLayers];
  int toonDiffuseTexture, toonSpecularTexture, toonSphereTexture;
  int toonBlend[3];
  float outlineWidth, outlineDotWidth;
  float outlineColor[4];
  int alphaTestEnable;
  int alphaTestMode;  // Direct3D comparison numbering 1-8
  int alphaTestRef;   // 0-255
  int blendMode;      // 1 alpha blending
  int blendParam;
  int addColor[4];
};

struct BaseMaterial : MaterialDrawState {
  const char* name;
  const char16_t* wideName;
  int type;  // 0 normal; 1 and 2 toon
};

struct BaseMesh {
  BaseFrame* frame;
  BaseMaterial* material;
  int changeBitsRow;
  int usesVertexColor;
  int uvSetCount;
  uint8_t hasTranslucentVertex;
  uint8_t visible;
  uint8_t backfaceCulling;  // 0 none, 1 back, 2 front
  uint8_t semiTransparent;
  int vertexCount, vertexStride;
  uint8_t* vertices;  // MeshVertex array of vertexStride bytes each
  int faceCount;
  int triangleListCount;
  BaseTriangleList* triangleLists;
};

enum { MV1_VERTEX_RIGID = 0, MV1_VERTEX_SKIN4 = 1, MV1_VERTEX_SKIN8 = 2, MV1_VERTEX_SKINFREE = 3 };

struct VertexRigid {
  float position[4];
  float normal[3];
  uint8_t zero[4];
};
static_assert(sizeof(VertexRigid) == 32);

struct VertexSkin4 {
  float weights[4];
  float position[4];
  float normal[3];
  uint8_t slots[4];  // bone palette slots
};
static_assert(sizeof(VertexSkin4) == 48);

struct VertexSkin8 {
  float weights[8];
  float normal[3];
  uint8_t slots0[4];
  float position[3];
  uint8_t slots1[4];
};
static_assert(sizeof(VertexSkin8) == 64);

// VertexSkinFree: position x, y, z, 1; normal; then (bone int32, weight)
// pairs up to the list's maxBones, ended by -1, 0 when fewer.

struct BaseTriangleList {
  BaseMesh* mesh;
  int16_t vertexType;
  int16_t vertexSize;
  int vertexCount;
  int boneCount;
  int bones[kTriangleListMaxBones];
  int maxBones;
  int32_t* vertexToMeshVertex;
  uint8_t* vertices;
  uint16_t indexCount;
  uint16_t* indices;
  uint16_t edgeIndexCount;
  uint16_t* edgeIndices;
  void* deviceVertices;  // ID3D11Buffer of the device vertex layout, once prepared
  void* deviceIndices;
};

// A texture's name and files, each in the loader's narrow code and in UTF-16.
struct TextureNames {
  const char* name;
  const char16_t* wideName;
  const char* colorPath;
  const char16_t* wideColorPath;
  const char* alphaPath;  // null: no separate alpha image
  const char16_t* wideAlphaPath;
};

struct BaseTexture : TextureNames {
  int graph;  // image handle of the graphics subsystem, -1 when none
  int width, height;
  int hasAlpha;
  int hasSemiTransparent;
  int addressU, addressV;
  float scaleU, scaleV;
  int filter;
  int bump;
  float bumpScale;
  int reverse;
  int replaceable;
  int placeholder;  // the colour file was missing; a white stand-in is drawn
  void* colorFileImage;
  int colorFileSize;
  void* alphaFileImage;
  int alphaFileSize;
};

struct BaseSkinBone {
  int frame;
  Matrix4x3 offset;
  int offsetIsIdentity;
  int userFrameCount;
  int* userFrames;
};

struct ModelInstance;

struct ModelBase {
  HandleHeader header;
  void* block;
  int64_t blockSize;
  int instanceCount;
  ModelInstance *firstInstance, *lastInstance;
  int packDraw, packDrawMax, packDrawMatrixCount;
  int drawInMaterialOrder;
  const char16_t* directory;
  const char16_t* filePath;
  const char16_t* fileName;
  int frameBitWords;
  uint32_t* frameBitPool;
  int frameCount;
  BaseFrame* frames;
  int rootFrameCount;
  BaseFrame *firstRootFrame, *lastRootFrame;
  int skinBoneCount;
  BaseSkinBone* skinBones;
  int materialCount;
  BaseMaterial* materials;
  int textureCount;
  BaseTexture* textures;
  int meshCount;
  BaseMesh* meshes;
  int shapeCount, rigidBodyCount, jointCount, lightCount;
  int triangleListCount;
  BaseTriangleList* triangleLists;
  void* vertexBlock;
  int64_t vertexBlockSize;
  int vertexCounts[4];  // per vertex type
  uint8_t* vertexArrays[4];
  int indexCount;
  uint16_t* indices;
  int32_t* listVertexToMeshVertex;
  int positionCount, normalCount, meshVertexCount;
  uint8_t* positions;
  FrameNormal* normals;
  uint8_t* meshVertices;
  float gravity;
  int triangleCount;
  char* narrowPool;
  int narrowPoolUsed;
  char16_t* widePool;
  int widePoolUsed;
  int animationSetCount, animationCount;
  int animKeySetCount;
  struct BaseAnimationSet* animationSets;
  struct BaseAnimation* animations;
  struct BaseAnimKeySet* animKeySets;
  int* animationOfFrame;  // animationSetCount x frameCount: animation index or -1
};

// ---- Animation data (stored as the file gives it; playing is not here)
// The conversion turns matrix keys into translation, scale and rotation keys,
// and rotations into Euler angles where one rotation order rebuilds every key.
enum {
  MV1_ANIMKEY_QUATERNION = 0,
  MV1_ANIMKEY_SCALE = 1,
  MV1_ANIMKEY_TRANSLATE = 2,
  MV1_ANIMKEY_MATRIX4X3 = 3,
  MV1_ANIMKEY_ROTATE = 4,
};
// Floats per key: quaternion x, y, z, w; vectors and Euler angles (radians) x, y, z; the 4x3 matrix by rows.
inline int AnimKeyValueCount(int kind) { return kind == MV1_ANIMKEY_QUATERNION ? 4 : kind == MV1_ANIMKEY_MATRIX4X3 ? 12 : 3; }

struct BaseAnimKeySet {
  int kind;
  int rotateOrder;  // of MV1_ANIMKEY_ROTATE keys, as BaseFrame::rotateOrder
  int keyCount;
  float* times;
  float* values;
};

struct BaseAnimation {
  int frame;  // index into the base's frames
  float length;
  int keySetCount;
  BaseAnimKeySet* keySets;
};

struct BaseAnimationSet {
  const char* name;
  const char16_t* wideName;
  int index;
  float length;
  int animationCount;
  BaseAnimation* animations;
};

// ---- Instance records

struct ModelMaterial;
struct ModelMesh;
struct ModelTriangleList;

struct ModelFrame {
  int modelHandle;
  ModelInstance* model;
  BaseFrame* base;
  ModelFrame *parent, *firstChild, *next, *prev;
  int childCount;
  float localMatrix[4][4];
  float worldMatrix[4][4];
  ModelMesh* meshes;
  int changeBit;
  int visible;
  float colorScale[4];
};

struct ModelMesh {
  ModelFrame* frame;
  BaseMesh* base;
  ModelMaterial* material;
  int visible;
  float diffuseScale[4], specularScale[4], emissiveScale[4], ambientScale[4];
  float opacity;
  int blendMode, blendParam;  // -1: the material's
  int semiTransparent, semiTransparentValid;
  ModelTriangleList* triangleLists;
};

struct ModelMaterial : MaterialDrawState {
  BaseMaterial* base;
};

struct ModelTexture {
  BaseTexture* base;
  int replacementGraph;  // -1 when none
  int hasAlpha, hasSemiTransparent;
  int movie;
};

struct ModelTriangleList {
  BaseTriangleList* base;
  void* vertexBuffer;
  void* indexBuffer;
  void* cpuVertices;
};

struct ModelInstance {
  HandleHeader header;
  void* block;
  ModelInstance *next, *prev;
  int baseHandle;
  ModelBase* base;
  uint8_t* changeBits;
  int changeBitsSize;
  uint8_t* meshChangeBits;
  int meshChangeBitsSize;
  double position[3];
  int rotateType;
  float rotate[4];
  float scale[3];
  float userMatrix[4][4];
  uint8_t userMatrixSet;
  float modelMatrix[4][4];
  ModelFrame* frames;
  ModelMaterial* materials;
  ModelMesh* meshes;
  ModelTexture* textures;
  ModelTriangleList* triangleLists;
  float* shapeWeights;
  float* skinBoneMatrices;
  int packDrawCount;
  float* packDrawMatrices;
  uint8_t premultipliedAlpha;
  int visible;
  int depthTest, depthWrite;
  int depthFunc;
  int depthBias;
  uint8_t wireframe;
  int maxAnisotropy;
  float diffuseScale[4], specularScale[4], emissiveScale[4], ambientScale[4];
  float opacity;
  float gravity;
};

// ---- Texture loading
// Fetches a texture's file bytes in place of the file layer (the MV1 loader
// serves the images its file carries): borrowed bytes, or null when there
// are none. role says which file of the texture is asked for.
enum { MODEL_TEXTURE_FILE_COLOR = 0, MODEL_TEXTURE_FILE_ALPHA = 1, MODEL_TEXTURE_FILE_AUTO_ALPHA = 2 };
struct ModelFileReader {
  const void* (*read)(void* context, const char16_t* path, int role, int* size);
  void* context;
};
// The conversion loads each model texture through this interface; the
// graphics side installs one that makes graph handles. The default keeps
// the paths and the file images only.
struct ModelTextureRequest {
  const char16_t* colorPath;  // null when the texture has only an alpha image
  const char16_t* alphaPath;  // null: look for "<name>_a.<ext>"
  const char16_t* directory;  // the model's directory, with a trailing separator
  int bump;
  float bumpScale;
  int reverse;
  int optional;
  const ModelFileReader* fileReader;  // null: the files are read through the file layer
};
struct ModelTextureLoader {
  // Fills the texture's image fields (graph, size, alpha flags, file
  // images); 0 or -1 (the loader has logged why).
  int (*load)(const ModelTextureRequest* request, BaseTexture* texture);
  // Releases what load put into the texture.
  void (*release)(BaseTexture* texture);
};
// The texture image of a model texture: colour and alpha file bytes (either
// may be null) decoded, a grey height map turned into a normal map when bump
// is set, both sizes raised to powers of two (capped at half maxTextureSize
// when it is above 1), flipped with reverse, and the alpha image's grey value
// merged in as alpha. ARGB8 in out (the caller releases it); 0, or -1 logged.
struct ModelTextureImageSource {
  const void* colorBytes;
  int colorSize;
  const void* alphaBytes;
  int alphaSize;
  int bump;
  float bumpScale;
  int reverse;
  int maxTextureSize;
};
struct BaseImage;
int BuildModelTextureImage(const ModelTextureImageSource* source, BaseImage* out, int* hasAlpha);
// Null restores the default.
void SetModelTextureLoader(const ModelTextureLoader* loader);
const ModelTextureLoader* GetModelTextureLoader();
// The default: reads the files and keeps their images, makes no graph.
const ModelTextureLoader* GetModelTextureFileLoader();
int LoadModelTexture(const ModelTextureRequest* request, BaseTexture* texture);

// ---- The model system
int InitModelSystem();
int TermModelSystem();
int IsModelSystemStarted();

// Library-wide load settings copied into every load.
struct ModelLoadSettings {
  int recalcNormals;
  float smoothingAngle;
  int ignoreScale, weldPositions, addDegenerateTriangles;
  int gravityGiven;
  float gravity;
  int packDraw;
  int maxBonesPerList;  // 0 means 54
};
ModelLoadSettings* GetModelLoadSettings();

// ---- Bases and instances
ModelBase* GetModelBase(int baseHandle);      // validated and loaded, else null
ModelInstance* GetModelInstance(int modelHandle);
// Fills a "Model" handle reserved by the caller from a base.
int MV1MakeModel(int modelHandle, int baseHandle, int asyncFlag);
// Reserves a "Model" handle and makes it from the base; the handle or -1.
int MV1CreateModelFromBase(int baseHandle);
int MV1DeleteModel(int modelHandle);
int MV1DeleteModelBase(int baseHandle);
int MV1GetFrameCount(int modelHandle);
int MV1GetMaterialCount(int modelHandle);
int MV1GetMeshCount(int modelHandle);
int MV1SetMaterialAlphaTest(int modelHandle, int materialIndex, int enable, int mode, int ref);

// ---- Frame matrices
// 0 identity, 1 translation only, 2 general.
int ClassifyLocalMatrix(const Matrix4x3& m);
void MultiplyMatrix4x3(Matrix4x3* out, const Matrix4x3& a, const Matrix4x3& b);
int InvertMatrix4x3(Matrix4x3* out, const Matrix4x3& m);
void SetIdentity4x3(Matrix4x3* out);
// Local type, initial world matrix and its inverse of every frame, parents first.
void ComputeBaseFrameMatrices(ModelBase* base);
// The world matrices of an instance's frames from their local matrices.
void ComputeModelFrameMatrices(ModelInstance* model);

// ---- Skinning (VnModelSkin.cpp)
// The instance's skin-bone matrices, one 4x3 per base skin bone: the bone's
// offset times its frame's world matrix, in the model's own space (the model
// matrix is applied when a list is drawn). Runs after the frame matrices.
void ComputeModelSkinBoneMatrices(ModelInstance* model);
// Replaces a frame's local matrix on one instance (null: the base's again);
// the frame and its descendants move at the next draw. 0, or -1 for an
// invalid handle or frame index.
int SetModelFrameLocalMatrix(int modelHandle, int frameIndex, const Matrix4x3* local);
// World-space matrix of a skin bone of a frame (an index into the frame's
// skin-bone list): skin-bone matrix x model matrix. A bone outside the list
// gives the mesh frame's world matrix, so the vertex stays put.
void GetSkinBoneWorldMatrix(const ModelInstance* model, const BaseFrame* frame, int bone, Matrix4x3* out);
// ---- Loading without drawing, and loads on the loader pool
// A ModelBase from a model file through the loader order (no instance, no
// device buffers; without graphics the textures keep only their file
// images); the handle or -1 (logged).
int MV1LoadModelBaseFile(const char16_t* path);
// Runs device work of a model load: at once, or on the main thread (which
// owns the device) when the caller is a loader worker running a model load.
// work's result, or -1.
int RunModelDeviceWork(int (*work)(void* context), void* context);
// Links frame (at its index, its bit lists set up) under parent, or as the
// last root when parent is null: sibling links, child counts, bit lists.
void LinkBaseFrame(ModelBase* base, BaseFrame* frame, BaseFrame* parent);
// Bump allocation of arrays inside one block, each on a 16-byte boundary;
// with a null block it only measures (used is the size to allocate).
struct BlockCarver {
  uint8_t* block;
  size_t used;
  template <typename T>
  T* Take(size_t count, size_t size = sizeof(T)) {
    used = (used + 15) & ~static_cast<size_t>(15);
    T* at = block ? reinterpret_cast<T*>(block + used) : nullptr;
    used += count * size;
    return at;
  }
};
// CPU skinning of a type-3 list from the world matrices of its frame's skin
// bones: the world-space position (3 floats) and normal (3 floats) of every
// list vertex, into records of stride bytes. A vertex without influences
// follows its mesh frame, as a rigid one would.
void SkinFreeListVertices(const ModelInstance* model, const BaseTriangleList* list, const Matrix4x3* frameBones,
                          void* out, int stride);

// ---- Drawing
// Draws the instances queued for a batched draw and empties the queue.
void FlushModelPackDraw();
// Before an instance goes: a queued draw of its base is made first.
void DropModelPackQueue(const ModelInstance* model);
// The work lists and the queue's memory (model system end).
void ReleaseModelDrawState();
// out = a x b (row vectors); out may be a or b.
void MultiplyMatrix4x4(float out[4][4], const float a[4][4], const float b[4][4]);
