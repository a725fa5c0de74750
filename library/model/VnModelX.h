// The X file loader's shared records: the parse state, the object tree and
// the template data, used by its token, tree, template and fill files.
#pragma once
#include <cstdint>

#include "model/VnModelRead.h"

constexpr int kXMaxDepth = 64;           // the root included
constexpr int kXReferenceGrowth = 32;
constexpr int kXTokenBytes = 1024;

enum XTemplateType {
  XT_UNKNOWN = 0,
  XT_COORDS2D = 2,
  XT_MATRIX4X4 = 3,
  XT_COLORRGBA = 4,
  XT_COLORRGB = 5,
  XT_MATERIAL = 6,
  XT_TEXTUREFILENAME = 7,
  XT_MESHFACE = 8,
  XT_MESHTEXTURECOORDS = 9,
  XT_MESHNORMALS = 10,
  XT_MESHMATERIALLIST = 11,
  XT_INDEXEDCOLOR = 12,
  XT_MESHVERTEXCOLORS = 13,
  XT_MESH = 14,
  XT_FRAMETRANSFORMMATRIX = 15,
  XT_FRAME = 16,
  XT_FLOATKEYS = 17,
  XT_TIMEDFLOATKEYS = 18,
  XT_ANIMATIONKEY = 19,
  XT_ANIMATIONOPTION = 20,
  XT_ANIMATION = 21,
  XT_ANIMATIONSET = 22,
  XT_XSKINMESHHEADER = 23,
  XT_SKINWEIGHTS = 24,
  XT_TYPE_COUNT = 25,
};

// Binary token numbers of the X format.
enum XBinaryToken {
  XB_NAME = 1,
  XB_STRING = 2,
  XB_INTEGER = 3,
  XB_GUID = 5,
  XB_INTEGER_LIST = 6,
  XB_FLOAT_LIST = 7,
  XB_OBRACE = 10,
  XB_CBRACE = 11,
};

// Faces of a Mesh or MeshNormals: corner counts and one flat index array,
// face f at indices[start[f]] .. indices[start[f + 1] - 1].
struct XFaceList {
  int count;
  int* start;  // count + 1 entries
  int* indices;
};

struct XObject;

struct XReference {
  char* name;
  int count;
  XObject** objects;
};

struct XMaterialData {
  float face[4];
  float power;
  float specular[3];
  float emissive[3];
  XObject* texture;  // its TextureFilename, null when none or empty
  int number;
  ReadMaterial* read;
};
struct XTextureFilenameData {
  char* text;
  int nameIndex;  // in the loader's texture-name list
};
struct XMeshFaceData {
  int count;
  int* indices;
};
struct XTextureCoordsData {
  int count;
  float* uv;
};
struct XNormalsData {
  int count;
  float* normals;
  XFaceList faces;
};
struct XMaterialListData {
  int materialCount;
  int indexCount;
  int* indices;
};
struct XVertexColorsData {
  int count;
  int* vertex;
  float* rgba;  // 0-1 as the file stores them
};
struct XMeshData {
  int vertexCount;
  float* positions;
  XFaceList faces;
  int triangleCount;
  XObject *colors, *coords, *normals, *materialList;
};
struct XMatrixData {
  float m[16];
};
struct XFrameData {
  XObject* matrix;
  ReadFrame* read;
};
struct XAnimationKeyData {
  int keyType;
  int keyCount;
  float* times;
  int* valueStart;  // keyCount + 1 entries into values
  float* values;
};
struct XIntegersData {
  int v[3];
};
struct XAnimationData {
  float length;
  XObject* frame;
};
struct XAnimationSetData {
  float length;
};
struct XSkinWeightsData {
  char* frameName;
  int count;
  int* vertices;
  float* weights;
  float offset[16];
  XObject* bone;
};

union XObjectData {
  XMaterialData material;
  XTextureFilenameData textureFilename;
  XMeshFaceData meshFace;
  XTextureCoordsData coords;
  XNormalsData normals;
  XMaterialListData materialList;
  XVertexColorsData colors;
  XMeshData mesh;
  XMatrixData matrix;
  XFrameData frame;
  XAnimationKeyData key;
  XIntegersData integers;
  XAnimationData animation;
  XAnimationSetData animationSet;
  XSkinWeightsData skin;
};

struct XObject {
  int type;
  int order;  // in creation order
  const char* name;  // behind the data part
  XObject* parent;
  XObject *firstChild, *lastChild, *nextSibling;
  XObject* nextCreated;
  int referenceCount, referenceCapacity;
  XReference* references;
  XObjectData data;  // sized by the type when allocated
};

struct XParser {
  const uint8_t* data;  // the image from byte 16
  int64_t size;
  int64_t at;
  int binary;
  int doubles;
  // Binary integers are read from the current integer list across tokens.
  const uint8_t* intList;
  uint32_t intLeft;
  XObject* root;
  XObject *firstCreated, *lastCreated;
  XObject* stack[kXMaxDepth];
  int depth;
  int textureNameCount, textureNameCapacity;
  char** textureNames;
  char token[kXTokenBytes];
  char name[kXTokenBytes];
};

// ---- Tokens (VnModelXToken.cpp)
// The next token without moving (text): its first byte, 0 at the end.
int XPeekTextByte(XParser* p);
// A token up to a separator; with braces, "{" and "}" end it too. 0 or -1.
int XReadTextToken(XParser* p, char* out, int capacity, int braces);
// Past the next character of the set (over comments and two-byte characters); 0, or -1 at the end.
int XSkipTextPast(XParser* p, const char* set);
int XSkipTextSeparators(XParser* p);
// Past the matching "}" of the next "{" (text or binary); 0 or -1.
int XSkipBlock(XParser* p);
// Values of either form; 0 or -1.
int XReadInt(XParser* p, int* value);
int XReadFloat(XParser* p, float* value);
// A quoted string (text) or a string token (binary) into tracked memory.
int XReadString(XParser* p, char** out);
// Binary: the next token number without moving; -1 at the end.
int XPeekBinaryToken(XParser* p);
// Binary: a name token's text into out; 0 or -1.
int XReadBinaryName(XParser* p, char* out, int capacity);
// Binary: skips one token by its size; 0 or -1.
int XSkipBinaryToken(XParser* p);
// Binary: a float list token; its count and its first element, or -1.
int XReadFloatList(XParser* p, int* count, const uint8_t** elements);
float XFloatAt(const XParser* p, const uint8_t* elements, int64_t i);
// Binary: an integer list token; its count and its elements, or -1.
int XReadIntegerList(XParser* p, int* count, const uint8_t** elements);
int XIntAt(const uint8_t* elements, int64_t i);
// Forgets what is left of the current binary integer list.
void XEndValues(XParser* p);
// Whether count items of at least itemBytes each can still be in the data.
bool XCountFits(const XParser* p, int64_t count, int64_t itemBytes);

// ---- Objects (VnModelXTree.cpp)
// Builds the tree from the data; 0 or -1 (logged).
int XParseObjects(XParser* p);
// Matches every reference name against the objects; 0 or -1 (logged).
int XResolveReferences(XParser* p);
void XFreeObjects(XParser* p);
// The children of the type, nested first and then the referenced ones, in order.
int XCountOfType(const XObject* o, int type);
XObject* XNthOfType(const XObject* o, int type, int n);
// A walk over those children: for (XChildCursor c = XChildrenOfType(o, t); XObject* x = XNextOfType(&c);)
struct XChildCursor {
  const XObject* owner;
  int type;
  XObject* child;  // the next nested child to look at
  int reference, match;
};
XChildCursor XChildrenOfType(const XObject* o, int type);
XObject* XNextOfType(XChildCursor* cursor);
int XTemplateOf(const char* keyword);
// Narrow text of the file (Shift-JIS) as a wide string for the log.
void XWideName(const char* text, char16_t* out, int units);
// Writes one log line from a UTF-16 format.
int XLog(const char16_t* format, ...);

// ---- Template data (VnModelXTemplate.cpp)
// Reads the object's values after its "{"; 0 or -1 (logged where a text applies).
int XReadTemplateData(XParser* p, XObject* o);
// Frees what the object's data allocated.
void XFreeTemplateData(XObject* o);
