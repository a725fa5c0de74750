// The X file's object tree: data objects opened by their template keyword,
// nested on a stack of at most 64, names in braces kept as references and
// resolved against every object once the file is read.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "core/VnChar.h"
#include "core/VnFormat.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "model/VnModelX.h"

namespace {
// Builds a tree of objects from the token readers and later links names to objects. XParseObjects
// makes a root frame and lets the text or binary loop push an object for each known keyword and
// pop it at its closing brace. Each object hangs both under its parent and in one list in creation
// order, which drives reference resolving and freeing. XResolveReferences must run after parsing,
// since a name may refer to an object that comes later in the file; until then XNextOfType finds
// direct children only. XFreeObjects releases everything, also after a failed parse.
struct TemplateName {
  const char* keyword;
  int type;
  size_t dataBytes;
};
// Keywords are compared whole, so "Mesh" does not catch "MeshFace" and the order of rows is free.
// Rows with 0 bytes get an object without a data area.
const TemplateName kTemplates[] = {
    {"Coords2d", XT_COORDS2D, 0},
    {"Matrix4x4", XT_MATRIX4X4, 0},
    {"ColorRGBA", XT_COLORRGBA, 0},
    {"ColorRGB", XT_COLORRGB, 0},
    {"Material", XT_MATERIAL, sizeof(XMaterialData)},
    {"TextureFilename", XT_TEXTUREFILENAME, sizeof(XTextureFilenameData)},
    {"MeshFace", XT_MESHFACE, sizeof(XMeshFaceData)},
    {"MeshTextureCoords", XT_MESHTEXTURECOORDS, sizeof(XTextureCoordsData)},
    {"MeshNormals", XT_MESHNORMALS, sizeof(XNormalsData)},
    {"MeshMaterialList", XT_MESHMATERIALLIST, sizeof(XMaterialListData)},
    {"IndexedColor", XT_INDEXEDCOLOR, sizeof(XVertexColorsData)},
    {"MeshVertexColors", XT_MESHVERTEXCOLORS, sizeof(XVertexColorsData)},
    {"Mesh", XT_MESH, sizeof(XMeshData)},
    {"FrameTransformMatrix", XT_FRAMETRANSFORMMATRIX, sizeof(XMatrixData)},
    {"Frame", XT_FRAME, sizeof(XFrameData)},
    {"FloatKeys", XT_FLOATKEYS, sizeof(XAnimationKeyData)},
    {"TimedFloatKeys", XT_TIMEDFLOATKEYS, sizeof(XAnimationKeyData)},
    {"AnimationKey", XT_ANIMATIONKEY, sizeof(XAnimationKeyData)},
    {"AnimationOption", XT_ANIMATIONOPTION, sizeof(XIntegersData)},
    {"Animation", XT_ANIMATION, sizeof(XAnimationData)},
    {"AnimationSet", XT_ANIMATIONSET, sizeof(XAnimationSetData)},
    {"XSkinMeshHeader", XT_XSKINMESHHEADER, sizeof(XIntegersData)},
    {"SkinWeights", XT_SKINWEIGHTS, sizeof(XSkinWeightsData)},
};

// CreateObject sizes the object's data area by this, so a type whose data struct changes must keep
// its sizeof in the table.
size_t DataBytesOf(int type) {
  for (const TemplateName& t : kTemplates)
    if (t.type == type) return t.dataBytes;
  return 0;
}
bool EqualIgnoringCase(const char* a, const char* b);
XObject* CreateObject(XParser* p, int type, const char* name, XObject* parent);
int AddReference(XObject* o, const char* name);
int OpenObject(XParser* p, const char* keyword);
int ParseText(XParser* p);
int ParseBinary(XParser* p);
int LogObject(const char16_t* format, const char* name, const char* keyword);
}  // namespace

int XTemplateOf(const char* keyword) {
  for (const TemplateName& t : kTemplates)
    if (EqualIgnoringCase(t.keyword, keyword)) return t.type;
  return XT_UNKNOWN;
}

// On failure the objects made so far stay in the parser's list for XFreeObjects.
int XParseObjects(XParser* p) {
  p->root = CreateObject(p, XT_FRAME, "XTopFrame", nullptr);
  if (p->root == nullptr) return -1;
  // The root is never popped, as both loops pop only above depth 1. The stack therefore has a
  // parent for top-level objects and for surplus closing braces to run into.
  p->stack[0] = p->root;
  p->depth = 1;
  if ((p->binary ? ParseBinary(p) : ParseText(p)) != 0) return -1;
  // The loops return 0 at the end of the input whatever the depth; a depth above 1 means that an
  // object was not closed.
  if (p->depth != 1) {
    XLog(u"予期しない EOF です\n");
    return -1;
  }
  return 0;
}

// Gives each reference an array of all the objects with its name, in creation order. A name
// without a match is no error: its count stays 0.
int XResolveReferences(XParser* p) {
  bool any = false;
  for (XObject* o = p->firstCreated; o && !any; o = o->nextCreated) any = o->referenceCount > 0;
  if (!any) return 0;
  // The named objects by name, then creation order, so that a reference
  // finds all its matches in order without a pass over every object.
  int named = 0;
  for (XObject* o = p->firstCreated; o; o = o->nextCreated) named += o->name[0] != 0;
  // The extra slot keeps the request above zero bytes when no object has a name.
  XObject** index = static_cast<XObject**>(VN_ALLOC(sizeof(XObject*) * (static_cast<size_t>(named) + 1)));
  if (index == nullptr) return XLog(u"Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
  named = 0;
  for (XObject* o = p->firstCreated; o; o = o->nextCreated)
    if (o->name[0]) index[named++] = o;
  std::sort(index, index + named, [](const XObject* a, const XObject* b) {
    const int order = std::strcmp(a->name, b->name);
    // Equal names fall back to creation order, because std::sort does not keep equal elements in
    // place.
    return order != 0 ? order < 0 : a->order < b->order;
  });
  int result = 0;
  for (XObject* o = p->firstCreated; o && result == 0; o = o->nextCreated)
    for (int r = 0; r < o->referenceCount; r++) {
      XReference& ref = o->references[r];
      // Binary search for the first object of that name; the equal ones follow it directly. If the
      // sorted names are A, B, B, C, a reference to B gets first = 1 and last = 3, so two objects.
      XObject** first = std::lower_bound(index, index + named, ref.name,
                                         [](const XObject* a, const char* name) { return std::strcmp(a->name, name) < 0; });
      XObject** last = first;
      while (last < index + named && std::strcmp((*last)->name, ref.name) == 0) last++;
      if (last == first) continue;
      ref.objects = static_cast<XObject**>(VN_ALLOC(sizeof(XObject*) * static_cast<size_t>(last - first)));
      if (ref.objects == nullptr) {
        result = XLog(u"Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
        break;
      }
      // The array holds borrowed pointers; the objects themselves belong to the creation list.
      for (XObject** at = first; at < last; at++) ref.objects[ref.count++] = *at;
    }
  // Reached on failure too. References resolved before the failure keep their arrays until
  // XFreeObjects.
  VN_FREE(index);
  return result;
}

// Walks the creation list, not the tree, so an object that several references share is freed once.
void XFreeObjects(XParser* p) {
  XObject* o = p->firstCreated;
  while (o) {
    // The link is read first because the object that holds it is about to be freed.
    XObject* next = o->nextCreated;
    // Must come before the object is freed, as the template data lies inside the same block.
    XFreeTemplateData(o);
    for (int r = 0; r < o->referenceCount; r++) {
      VN_FREE(o->references[r].name);
      if (o->references[r].objects) VN_FREE(o->references[r].objects);
    }
    if (o->references) VN_FREE(o->references);
    // Takes the name with it, which CreateObject stored at the end of the block.
    VN_FREE(o);
    o = next;
  }
  p->firstCreated = p->lastCreated = p->root = nullptr;
  if (p->textureNames) VN_FREE(p->textureNames);
  p->textureNames = nullptr;
  p->textureNameCount = p->textureNameCapacity = 0;
}

int XCountOfType(const XObject* o, int type) {
  int count = 0;
  for (XChildCursor c = XChildrenOfType(o, type); XNextOfType(&c);) count++;
  return count;
}

// n counts from 0 in the order of XNextOfType: direct children first, then referenced objects.
// Null when there are too few.
XObject* XNthOfType(const XObject* o, int type, int n) {
  XChildCursor c = XChildrenOfType(o, type);
  XObject* found = XNextOfType(&c);
  while (found && n-- > 0) found = XNextOfType(&c);
  return found;
}

XChildCursor XChildrenOfType(const XObject* o, int type) { return {o, type, o->firstChild, 0, 0}; }

// Yields direct children of the type in file order, then matches of each reference. The cursor
// remembers its place, so calls continue where the last one stopped; after null, further calls
// give null again.
XObject* XNextOfType(XChildCursor* c) {
  while (c->child) {
    XObject* at = c->child;
    // Advanced before the type test, so a match is not returned twice.
    c->child = at->nextSibling;
    if (at->type == c->type) return at;
  }
  const XObject* o = c->owner;
  while (c->reference < o->referenceCount) {
    const XReference& ref = o->references[c->reference];
    if (c->match < ref.count) {
      XObject* at = ref.objects[c->match++];
      if (at->type == c->type) return at;
      continue;
    }
    // Also passes references with count 0, such as names that matched nothing.
    c->reference++;
    c->match = 0;
  }
  return nullptr;
}

// units counts 16-bit units including the terminator, while the conversion takes bytes, hence the
// doubling. A failed conversion gives an empty name.
void XWideName(const char* text, char16_t* out, int units) {
  out[0] = 0;
  if (ConvertString(text, -1, VN_CHARCODE_SHIFT_JIS, out, static_cast<size_t>(units) * 2, VN_CHARCODE_UTF16LE) < 0)
    out[0] = 0;
  out[units - 1] = 0;
}

// Returns -1 in every case, so that a caller can log and fail in one return statement.
int XLog(const char16_t* format, ...) {
  char16_t line[1024];
  va_list args;
  va_start(args, format);
  // The limit is two below the array's 1024 units, which leaves space for the line end and
  // terminator added below.
  FormatStringV(VN_CHARCODE_UTF16LE, 1, GetNarrowCharCode(), GetWideCharCode(), line, 1022, format, args);
  va_end(args);
  // One line per message, whether or not its text ends the line itself.
  int length = WideStrLen(line);
  if (length == 0 || line[length - 1] != u'\n') {
    line[length] = u'\n';
    line[length + 1] = 0;
  }
  LogText(line);
  return -1;
}

namespace {

bool EqualIgnoringCase(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a, y = *b;
    // Folds ASCII letters only and does not depend on the locale.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// Puts object, template data and name into one zeroed block, then appends it to its parent and to
// the creation list. Links, counts and data thus start at zero.
XObject* CreateObject(XParser* p, int type, const char* name, XObject* parent) {
  const size_t dataBytes = DataBytesOf(type);
  const size_t nameBytes = std::strlen(name) + 1;
  // The data area starts at the data member and the name follows directly, so a type with 0 data
  // bytes has its name there.
  const size_t bytes = offsetof(XObject, data) + dataBytes + nameBytes;
  XObject* o = static_cast<XObject*>(VN_ALLOC_ZERO(bytes));
  if (o == nullptr) {
    XLog(u"Load XFile : オブジェクトのメモリ領域の確保に失敗しました");
    return nullptr;
  }
  char* stored = reinterpret_cast<char*>(o) + offsetof(XObject, data) + dataBytes;
  std::memcpy(stored, name, nameBytes);
  o->type = type;
  o->name = stored;
  o->parent = parent;
  if (parent) {
    if (parent->lastChild) parent->lastChild->nextSibling = o;
    else parent->firstChild = o;
    parent->lastChild = o;
  }
  // The root gets 0 and later objects count up by one; XResolveReferences sorts by this.
  o->order = p->lastCreated ? p->lastCreated->order + 1 : 0;
  if (p->lastCreated) p->lastCreated->nextCreated = o;
  else p->firstCreated = o;
  p->lastCreated = o;
  return o;
}

// Keeps its own copy of the name, since callers pass p->name, which the next object or reference
// overwrites.
int AddReference(XObject* o, const char* name) {
  if (o->referenceCount == o->referenceCapacity) {
    int grown = o->referenceCapacity + kXReferenceGrowth;
    // The result goes to a separate pointer first, so a failure leaves the old array and its names
    // in place to be freed.
    XReference* moved = static_cast<XReference*>(VN_REALLOC(o->references, sizeof(XReference) * grown));
    if (moved == nullptr) {
      XLog(u"Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    o->references = moved;
    o->referenceCapacity = grown;
  }
  size_t bytes = std::strlen(name) + 1;
  char* copy = static_cast<char*>(VN_ALLOC(bytes));
  if (copy == nullptr) {
    XLog(u"Load XFile : 間接参照のオブジェクト名を保存するメモリ領域の確保に失敗しました");
    return -1;
  }
  std::memcpy(copy, name, bytes);
  // Counted only once the copy exists, so XFreeObjects meets no half-filled entry.
  o->references[o->referenceCount++] = {copy, 0, nullptr};
  return 0;
}

// The format must take two wide strings, the name first and the keyword second.
int LogObject(const char16_t* format, const char* name, const char* keyword) {
  char16_t wideName[256], wideKeyword[256];
  XWideName(name, wideName, 256);
  XWideName(keyword, wideKeyword, 256);
  return XLog(format, wideName, wideKeyword);
}

// A known keyword whose name (if any) is in p->name and whose "{" is next:
// the node, pushed, with its values read.
int OpenObject(XParser* p, const char* keyword) {
  const int type = XTemplateOf(keyword);
  // Depth is at least 1 here, so there is a parent.
  XObject* parent = p->stack[p->depth - 1];
  XObject* o = CreateObject(p, type, p->name, parent);
  if (o == nullptr) return LogObject(u"Load XFile : オブジェクト %s ( %s ) の追加に失敗しました", p->name, keyword);
  // Tested before the push, so the stack is not written past its end. The object is already in the
  // lists and is freed with the others.
  if (p->depth >= kXMaxDepth) {
    XLog(u"階層構造の限界数 %d を超えました", kXMaxDepth);
    return LogObject(u"Load XFile : オブジェクト %s ( %s ) のネストが深すぎます", p->name, keyword);
  }
  p->stack[p->depth++] = o;
  if (XReadTemplateData(p, o) != 0) {
    XEndValues(p);
    return LogObject(u"Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", p->name, keyword);
  }
  // Drops integers the template reader left in a binary list; otherwise the next object would take
  // them as its own first values.
  XEndValues(p);
  return 0;
}

// Each pass handles one item at the current level: a reference, a closing brace, an unknown block
// or a new object. Nested objects need no recursion, because OpenObject pushes and the loop
// carries on inside.
int ParseText(XParser* p) {
  char keyword[kXTokenBytes];
  for (;;) {
    int c = XPeekTextByte(p);
    if (c == 0) return 0;
    // A brace without a keyword in front is a reference: "{ Hand }" adds the name Hand to the
    // innermost open object, and "{}" adds nothing.
    if (c == '{') {
      p->at++;
      if (XPeekTextByte(p) != '}') {
        if (XReadTextToken(p, p->name, kXTokenBytes, 1) != 0) return XLog(u"予期しない EOF です\n");
        if (AddReference(p->stack[p->depth - 1], p->name) != 0) return -1;
      }
      // Passes over whatever else stands between the name and the closing brace.
      if (XSkipTextPast(p, "}") != 0) return XLog(u"予期しない EOF です\n");
      continue;
    }
    if (c == '}') {
      p->at++;
      if (p->depth > 1) p->depth--;
      continue;
    }
    if (XReadTextToken(p, keyword, kXTokenBytes, 1) != 0) return XLog(u"予期しない EOF です\n");
    if (XTemplateOf(keyword) == XT_UNKNOWN) {
      // For "template Foo { ... }" the keyword is "template", which is not in the table, so the
      // text up to the matching brace is skipped, Foo included.
      if (XSkipBlock(p) != 0) return XLog(u"予期しない EOF です\n");
      continue;
    }
    // The buffer still holds the last name, and an object without one must not inherit it.
    p->name[0] = 0;
    int next = XPeekTextByte(p);
    if (next != '{' && next != 0 && XReadTextToken(p, p->name, kXTokenBytes, 1) != 0)
      return LogObject(u"Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", p->name, keyword);
    // Also catches the end of the input after a keyword, where the peek gives 0.
    if (XPeekTextByte(p) != '{')
      return LogObject(u"Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", p->name, keyword);
    p->at++;
    if (OpenObject(p, keyword) != 0) return -1;
  }
}

// The same loop over tokens; fewer than two bytes left count as the end of the input.
int ParseBinary(XParser* p) {
  char keyword[kXTokenBytes];
  for (;;) {
    int token = XPeekBinaryToken(p);
    if (token < 0) return 0;
    if (token == XB_OBRACE) {
      XSkipBinaryToken(p);
      if (XPeekBinaryToken(p) == XB_NAME) {
        if (XReadBinaryName(p, p->name, kXTokenBytes) != 0) return XLog(u"予期しない EOF です\n");
        if (AddReference(p->stack[p->depth - 1], p->name) != 0) return -1;
        // The GUID is optional and not kept; references are resolved by name alone.
        if (XPeekBinaryToken(p) == XB_GUID) XSkipBinaryToken(p);
        if (XPeekBinaryToken(p) == XB_CBRACE) XSkipBinaryToken(p);
      }
      continue;
    }
    if (token == XB_CBRACE) {
      XSkipBinaryToken(p);
      if (p->depth > 1) p->depth--;
      continue;
    }
    if (token != XB_NAME) {
      // Tokens that start nothing here, such as leftover lists, are passed over one at a time.
      if (XSkipBinaryToken(p) != 0) return XLog(u"予期しない EOF です\n");
      continue;
    }
    if (XReadBinaryName(p, keyword, kXTokenBytes) != 0) return XLog(u"予期しない EOF です\n");
    if (XTemplateOf(keyword) == XT_UNKNOWN) {
      if (XSkipBlock(p) != 0) return XLog(u"予期しない EOF です\n");
      continue;
    }
    p->name[0] = 0;
    // A second name token directly after the keyword is the object's own name; without it the name
    // stays empty.
    if (XPeekBinaryToken(p) == XB_NAME && XReadBinaryName(p, p->name, kXTokenBytes) != 0)
      return LogObject(u"Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", p->name, keyword);
    if (XPeekBinaryToken(p) == XB_GUID) XSkipBinaryToken(p);
    if (XPeekBinaryToken(p) != XB_OBRACE)
      return LogObject(u"Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", p->name, keyword);
    XSkipBinaryToken(p);
    if (OpenObject(p, keyword) != 0) return -1;
  }
}

}  // namespace
