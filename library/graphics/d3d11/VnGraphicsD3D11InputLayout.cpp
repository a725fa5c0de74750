// The standard input layouts: the eight vertex formats of the primitive
// path and the two of the simple-copy pass, each created against the
// vertex shader that reads it.
#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"

// Builds the vertex input layouts from constant element tables and hands them out by number.
// Creation empties the shared record, then checks each element list against the bytecode of a base
// vertex shader, so those shader groups must be loaded beforehand. The lookups only read the
// record and give out its pointers without adding a reference, so these last no longer than the
// next release or re-creation. Vertex sizes come from a constant table and need no device.
struct D3D11InputLayoutRecord {
  ID3D11InputLayout* standard[D3D11_STANDARD_LAYOUT_COUNT];
  ID3D11InputLayout* copy;
  ID3D11InputLayout* copy8;
};
D3D11InputLayoutRecord D3D11InputLayouts;

namespace {

// The longest list below has nine elements, so each row keeps at least one zeroed element as its
// end mark.
#define D3D11_MAX_LAYOUT_ELEMENTS 10
constexpr D3D11_INPUT_CLASSIFICATION kVertex = D3D11_INPUT_PER_VERTEX_DATA;
constexpr DXGI_FORMAT kColor = DXGI_FORMAT_R8G8B8A8_UNORM;  // swapped to BGRA where the device wants it
constexpr DXGI_FORMAT kFloat2 = DXGI_FORMAT_R32G32_FLOAT;
constexpr DXGI_FORMAT kFloat3 = DXGI_FORMAT_R32G32B32_FLOAT;
constexpr DXGI_FORMAT kFloat4 = DXGI_FORMAT_R32G32B32A32_FLOAT;

// Each list ends at an element without a name. Layout 7 is the second form
// of layout 2 and reads the same elements.
const D3D11_INPUT_ELEMENT_DESC kElementLists[7][D3D11_MAX_LAYOUT_ELEMENTS] = {
    {{"POSITION", 0, kFloat4, 0, 0, kVertex, 0}, {"COLOR", 0, kColor, 0, 16, kVertex, 0}},
    {{"POSITION", 0, kFloat4, 0, 0, kVertex, 0},
     {"COLOR", 0, kColor, 0, 16, kVertex, 0},
     {"TEXCOORD", 0, kFloat2, 0, 20, kVertex, 0}},
    {{"POSITION", 0, kFloat4, 0, 0, kVertex, 0},
     {"COLOR", 0, kColor, 0, 16, kVertex, 0},
     {"COLOR", 1, kColor, 0, 20, kVertex, 0},
     {"TEXCOORD", 0, kFloat2, 0, 24, kVertex, 0},
     {"TEXCOORD", 1, kFloat2, 0, 32, kVertex, 0}},
    {{"POSITION", 0, kFloat3, 0, 0, kVertex, 0}, {"COLOR", 0, kColor, 0, 12, kVertex, 0}},
    {{"POSITION", 0, kFloat3, 0, 0, kVertex, 0},
     {"COLOR", 0, kColor, 0, 12, kVertex, 0},
     {"TEXCOORD", 0, kFloat2, 0, 16, kVertex, 0}},
    {{"POSITION", 0, kFloat3, 0, 0, kVertex, 0},
     {"NORMAL", 0, kFloat3, 0, 12, kVertex, 0},
     {"COLOR", 0, kColor, 0, 24, kVertex, 0},
     {"COLOR", 1, kColor, 0, 28, kVertex, 0},
     {"TEXCOORD", 0, kFloat2, 0, 32, kVertex, 0},
     {"TEXCOORD", 1, kFloat2, 0, 40, kVertex, 0}},
    {{"POSITION", 0, kFloat3, 0, 0, kVertex, 0},
     {"POSITION", 1, kFloat4, 0, 12, kVertex, 0},
     {"NORMAL", 0, kFloat3, 0, 28, kVertex, 0},
     {"TANGENT", 0, kFloat3, 0, 40, kVertex, 0},
     {"BINORMAL", 0, kFloat3, 0, 52, kVertex, 0},
     {"COLOR", 0, kColor, 0, 64, kVertex, 0},
     {"COLOR", 1, kColor, 0, 68, kVertex, 0},
     {"TEXCOORD", 0, kFloat2, 0, 72, kVertex, 0},
     {"TEXCOORD", 1, kFloat2, 0, 80, kVertex, 0}},
};
// Maps a layout number to its element list; only 7 differs from its own number, sharing list 2.
const int kElementListOf[D3D11_STANDARD_LAYOUT_COUNT] = {0, 1, 2, 3, 4, 5, 6, 2};
// Bytes per vertex, equal to the offset plus the size of the last element: layout 5 ends with a
// two-float coordinate at 40, hence 48. A change to a list has to be matched here.
const int kStandardVertexSizes[D3D11_STANDARD_LAYOUT_COUNT] = {20, 28, 40, 16, 24, 48, 88, 40};

// Three float pairs make 24 bytes per vertex. There is no colour element, so the list is used
// without the BGRA adjustment.
const D3D11_INPUT_ELEMENT_DESC kCopyLayout[3] = {
    {"POSITION", 0, kFloat2, 0, 0, kVertex, 0},
    {"TEXCOORD", 0, kFloat2, 0, 8, kVertex, 0},
    {"TEXCOORD", 1, kFloat2, 0, 16, kVertex, 0},
};
// The same shape with eight coordinates: the last starts at 64, so a vertex takes 72 bytes.
const D3D11_INPUT_ELEMENT_DESC kCopy8Layout[9] = {
    {"POSITION", 0, kFloat2, 0, 0, kVertex, 0},  {"TEXCOORD", 0, kFloat2, 0, 8, kVertex, 0},
    {"TEXCOORD", 1, kFloat2, 0, 16, kVertex, 0}, {"TEXCOORD", 2, kFloat2, 0, 24, kVertex, 0},
    {"TEXCOORD", 3, kFloat2, 0, 32, kVertex, 0}, {"TEXCOORD", 4, kFloat2, 0, 40, kVertex, 0},
    {"TEXCOORD", 5, kFloat2, 0, 48, kVertex, 0}, {"TEXCOORD", 6, kFloat2, 0, 56, kVertex, 0},
    {"TEXCOORD", 7, kFloat2, 0, 64, kVertex, 0},
};

bool CreateAgainst(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const D3D11ShaderGroup* group, int index,
                   ID3D11InputLayout** out);

}  // namespace

// May be called again, since it starts by releasing the earlier set. It stops at the first failure
// with -1, and the layouts made up to then stay in the record until ReleaseInputLayouts.
int CreateInputLayouts() {
  ReleaseInputLayouts();
  LogText(u"各種 ID3D11InputLayout の作成.... ");
  D3D11InputLayoutRecord& r = D3D11InputLayouts;
  const D3D11ShaderGroup* standard = Graphics_D3D11_BaseShaderGroup(D3D11_BASE_STANDARD_VS);
  for (int layout = 0; layout < D3D11_STANDARD_LAYOUT_COUNT; ++layout) {
    // The tables are constant, so the elements are copied before a colour format can be altered.
    D3D11_INPUT_ELEMENT_DESC elements[D3D11_MAX_LAYOUT_ELEMENTS];
    UINT count = 0;
    const D3D11_INPUT_ELEMENT_DESC* list = kElementLists[kElementListOf[layout]];
    for (; count < D3D11_MAX_LAYOUT_ELEMENTS && list[count].SemanticName; ++count) {
      elements[count] = list[count];
      // Only colour elements use this format, so positions and coordinates pass through unchanged.
      // Both formats take 4 bytes, so offsets and vertex sizes stay valid.
      if (elements[count].Format == kColor && D3D11.vertexColorBgra)
        elements[count].Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    }
    // The layout number is also the index of the shader in the group, so the group needs an entry
    // for every standard layout. Layout 7 is therefore checked against its own shader even though
    // its elements are those of layout 2.
    if (!CreateAgainst(elements, count, standard, layout, &r.standard[layout])) {
      LogText(u"標準描画用の ID3D11InputLayout の作成に失敗\n");
      return -1;
    }
  }
  // The copy passes each use the first shader of their own group.
  if (!CreateAgainst(kCopyLayout, 3, Graphics_D3D11_BaseShaderGroup(D3D11_BASE_COPY_VS), 0, &r.copy)) {
    LogText(u"単純転送用の ID3D11InputLayout の作成に失敗\n");
    return -1;
  }
  if (!CreateAgainst(kCopy8Layout, 9, Graphics_D3D11_BaseShaderGroup(D3D11_BASE_COPY8_VS), 0, &r.copy8)) {
    LogText(u"テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n");
    return -1;
  }
  LogText(u"成功\n");
  return 0;
}

void ReleaseInputLayouts() {
  D3D11InputLayoutRecord& r = D3D11InputLayouts;
  // The loop variable refers to the slot itself, so the release works on the record and not on a
  // copy of the pointer.
  for (ID3D11InputLayout*& layout : r.standard) D3D11Release(layout);
  D3D11Release(r.copy);
  D3D11Release(r.copy8);
}

// Null means an out-of-range number or a layout that has not been created.
ID3D11InputLayout* Graphics_D3D11_StandardInputLayout(int layout) {
  if (layout < 0 || layout >= D3D11_STANDARD_LAYOUT_COUNT) return nullptr;
  return D3D11InputLayouts.standard[layout];
}

ID3D11InputLayout* Graphics_D3D11_CopyInputLayout(int eightCoordinates) {
  return eightCoordinates ? D3D11InputLayouts.copy8 : D3D11InputLayouts.copy;
}

// Gives -1 for an unknown layout, so check before using it as a stride.
int Graphics_D3D11_StandardVertexSize(int layout) {
  if (layout < 0 || layout >= D3D11_STANDARD_LAYOUT_COUNT) return -1;
  return kStandardVertexSizes[layout];
}

namespace {

bool CreateAgainst(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const D3D11ShaderGroup* group, int index,
                   ID3D11InputLayout** out) {
  // A group that is missing, too short or without bytecode counts as a failure here, before the
  // device is asked.
  if (!group || index >= group->count || !group->entries || !group->entries[index].code) return false;
  const D3D11ShaderEntry& entry = group->entries[index];
  // Direct3D matches the semantics in the list with the input signature inside the bytecode, which
  // is why the shader code is needed and not just the shader object.
  return SUCCEEDED(D3D11Device_CreateInputLayout(elements, count, entry.code, SIZE_T(entry.size), out));
}

}  // namespace
