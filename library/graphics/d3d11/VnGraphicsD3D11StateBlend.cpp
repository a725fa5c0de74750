// The blend table of the library's blend modes, the custom blend
// parameters, and the blend state lookup.
#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

namespace {

// Turns a blend mode number into a Direct3D 11 blend state. Table modes read a fixed table of
// factors and operations, and their objects are created on first use and kept in the cache inside
// D3D11State. The two custom modes take or build a description and create a new object at each
// lookup, which the caller then owns. Both description builders convert the alpha factors the same
// way and give all 8 targets the same blend. A failed creation is logged and yields null.
constexpr D3D11_BLEND Z = D3D11_BLEND_ZERO, O = D3D11_BLEND_ONE, SC = D3D11_BLEND_SRC_COLOR,
                      ISC = D3D11_BLEND_INV_SRC_COLOR, SA = D3D11_BLEND_SRC_ALPHA, ISA = D3D11_BLEND_INV_SRC_ALPHA,
                      IDA = D3D11_BLEND_INV_DEST_ALPHA, DC = D3D11_BLEND_DEST_COLOR, IDC = D3D11_BLEND_INV_DEST_COLOR;
constexpr D3D11_BLEND_OP ADD = D3D11_BLEND_OP_ADD, RSUB = D3D11_BLEND_OP_REV_SUBTRACT;

// The row index is the mode number, so rows must keep their positions. Row 1 with source 0.8,
// source alpha 0.25 and destination 0.4 gives 0.8 x 0.25 + 0.4 x 0.75 = 0.5. RSUB rows compute
// destination minus source. LookupBlendState never reads row 32, since that mode takes the custom
// parameters.
const D3D11BlendTableRow kBlendTable[D3D11_BLEND_TABLE_ROWS] = {
    {0, 0, O, Z, ADD, O, Z, ADD, 1},       // 0
    {0, 1, SA, ISA, ADD, SA, ISA, ADD, 1},  // 1
    {0, 1, SA, O, ADD, SA, O, ADD, 1},      // 2
    {0, 1, IDC, Z, ADD, IDA, Z, ADD, 1},    // 3
    {0, 1, Z, SC, ADD, Z, SA, ADD, 0},      // 4
    {0, 1, SA, O, ADD, SA, O, ADD, 1},      // 5
    {0, 0, O, Z, ADD, O, Z, ADD, 1},        // 6
    {0, 0, O, Z, ADD, O, Z, ADD, 1},        // 7
    {0, 1, Z, O, ADD, Z, O, ADD, 0},        // 8
    {0, 1, IDC, Z, ADD, IDA, Z, ADD, 0},    // 9
    {2, 1, SA, ISA, ADD, SA, ISA, ADD, 1},  // 10
    {1, 1, Z, SC, ADD, Z, SA, ADD, 1},      // 11
    {3, 1, SA, ISA, ADD, SA, ISA, ADD, 1},  // 12
    {3, 1, SA, O, ADD, SA, O, ADD, 1},      // 13
    {0, 1, O, Z, ADD, O, Z, ADD, 0},        // 14
    {0, 1, O, ISA, ADD, O, ISA, ADD, 0},    // 15
    {0, 1, SA, O, RSUB, SA, O, RSUB, 1},    // 16
    {4, 1, O, ISA, ADD, O, ISA, ADD, 1},    // 17
    {4, 1, O, O, ADD, O, O, ADD, 1},        // 18
    {4, 1, O, O, RSUB, O, O, RSUB, 1},      // 19
    {5, 1, O, ISA, ADD, O, ISA, ADD, 1},    // 20
    {6, 1, O, ISA, ADD, O, ISA, ADD, 1},    // 21
    {6, 1, O, O, ADD, O, O, ADD, 1},        // 22
    {0, 1, Z, Z, ADD, Z, Z, ADD, 0},        // 23
    {0, 1, O, ISA, ADD, O, ISA, ADD, 0},    // 24
    {0, 1, O, O, ADD, Z, O, ADD, 0},        // 25
    {0, 1, DC, ISA, ADD, Z, O, ADD, 0},     // 26
    {0, 1, Z, ISC, ADD, Z, ISA, ADD, 0},    // 27
    {0, 1, SA, ISA, ADD, O, ISA, ADD, 0},   // 28
    {0, 1, SA, O, ADD, O, O, ADD, 0},       // 29
    {0, 1, DC, ISA, ADD, ISA, ISA, ADD, 0}, // 30
    {0, 1, O, ISC, ADD, ISC, ISC, ADD, 0},  // 31
    {0, 1, SA, ISA, ADD, SA, ISA, ADD, 0},  // 32
    {0, 1, Z, O, ADD, O, Z, ADD, 0},        // 33
    {0, 1, Z, O, ADD, IDA, Z, ADD, 0},      // 34
    {0, 1, Z, O, ADD, Z, SA, ADD, 0},       // 35
    {0, 1, Z, SA, ADD, IDA, Z, ADD, 0},     // 36
    {0, 1, Z, SA, ADD, Z, SA, ADD, 0},      // 37
};

// Indexed directly by the custom factor numbers, so the order is part of their meaning.
const D3D11_BLEND kCustomFactors[12] = {
    D3D11_BLEND_ZERO,      D3D11_BLEND_ONE,           D3D11_BLEND_SRC_COLOR,  D3D11_BLEND_INV_SRC_COLOR,
    D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_DEST_COLOR,
    D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_SRC_ALPHA_SAT, D3D11_BLEND(0)};
const D3D11_BLEND_OP kCustomOperations[6] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_OP_REV_SUBTRACT,
                                             D3D11_BLEND_OP_MIN, D3D11_BLEND_OP_MAX, D3D11_BLEND_OP(0)};

// Direct3D 11 refuses colour factors for the alpha channel; on alpha they
// mean the alpha of the same operand.
D3D11_BLEND AlphaFactor(D3D11_BLEND factor) {
  // Row 31 needs this: its alpha factors are written as ISC and become INV_SRC_ALPHA. Factors that
  // are already valid for alpha pass through unchanged.
  switch (factor) {
    case D3D11_BLEND_SRC_COLOR: return D3D11_BLEND_SRC_ALPHA;
    case D3D11_BLEND_INV_SRC_COLOR: return D3D11_BLEND_INV_SRC_ALPHA;
    case D3D11_BLEND_DEST_COLOR: return D3D11_BLEND_DEST_ALPHA;
    case D3D11_BLEND_INV_DEST_COLOR: return D3D11_BLEND_INV_DEST_ALPHA;
    default: return factor;
  }
}

// With independent blending off, Direct3D uses target 0 for all targets. Filling all eight still
// leaves no field unset, which matters because LookupBlendState passes in an uninitialised
// description.
void FillAllTargets(D3D11_BLEND_DESC* desc, const D3D11_RENDER_TARGET_BLEND_DESC& target) {
  desc->AlphaToCoverageEnable = FALSE;
  desc->IndependentBlendEnable = FALSE;
  for (D3D11_RENDER_TARGET_BLEND_DESC& t : desc->RenderTarget) t = target;
}

}  // namespace

const D3D11BlendTableRow* GetBlendTableRow(int row) {
  // Mode -1 has no row and gets null here, so callers must test the result.
  if (row < 0 || row >= D3D11_BLEND_TABLE_ROWS) return nullptr;
  return &kBlendTable[row];
}

void BuildBlendRowDesc(int row, int keepDestinationAlpha, D3D11_BLEND_DESC* desc) {
  // The row is not checked here; the caller must pass 0 to 37.
  const D3D11BlendTableRow& r = kBlendTable[row];
  D3D11_RENDER_TARGET_BLEND_DESC target{r.enable ? TRUE : FALSE, r.colorSource, r.colorDestination, r.colorOperation,
                                        AlphaFactor(r.alphaSource), AlphaFactor(r.alphaDestination), r.alphaOperation,
                                        D3D11_COLOR_WRITE_ENABLE_ALL};
  // Where the row enables blending, alpha becomes source x 0 + destination x 1, so the target
  // keeps its alpha while colour blends as the row says.
  if (keepDestinationAlpha) {
    target.SrcBlendAlpha = D3D11_BLEND_ZERO;
    target.DestBlendAlpha = D3D11_BLEND_ONE;
    target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  }
  FillAllTargets(desc, target);
}

int BuildCustomBlendDesc(const D3D11CustomBlendParams& p, D3D11_BLEND_DESC* desc) {
  auto factorValid = [](int f) { return f >= 0 && f < 12; };
  auto operationValid = [](int o) { return o >= 0 && o < 6; };
  // All six numbers are checked before anything is written, so on -1 the caller's description is
  // unchanged.
  if (!factorValid(p.colorSource) || !factorValid(p.colorDestination) || !factorValid(p.alphaSource) ||
      !factorValid(p.alphaDestination) || !operationValid(p.colorOperation) || !operationValid(p.alphaOperation))
    return -1;
  const D3D11_RENDER_TARGET_BLEND_DESC target{
      p.enable ? TRUE : FALSE,
      kCustomFactors[p.colorSource],
      kCustomFactors[p.colorDestination],
      kCustomOperations[p.colorOperation],
      AlphaFactor(kCustomFactors[p.alphaSource]),
      AlphaFactor(kCustomFactors[p.alphaDestination]),
      kCustomOperations[p.alphaOperation],
      D3D11_COLOR_WRITE_ENABLE_ALL};
  FillAllTargets(desc, target);
  return 0;
}

ID3D11BlendState* LookupBlendState(const D3D11BlendBlock& block, int* owned) {
  *owned = 0;
  int& creates = D3D11State.counters.blendCreates;
  ID3D11BlendState* object = nullptr;
  // Custom modes bypass the cache and ignore keepDestinationAlpha. This test must precede the
  // table lookup, because 32 is also a valid row number.
  if (block.mode == D3D11_BLEND_MODE_CUSTOM_DESC || block.mode == D3D11_BLEND_MODE_CUSTOM_PARAMS) {
    // A copy, so building from the parameters leaves the recorded custom description intact.
    D3D11_BLEND_DESC desc = block.customDesc;
    const char16_t* failure = u"ID3D11BlendState の作成に失敗しました　箇所１\n";
    if (block.mode == D3D11_BLEND_MODE_CUSTOM_PARAMS) {
      BuildCustomBlendDesc(block.customParams, &desc);
      failure = u"ID3D11BlendState の作成に失敗しました　箇所３\n";
    }
    if (FAILED(D3D11Device_CreateBlendState(&desc, &object))) {
      LogText(failure);
      return nullptr;
    }
    creates++;
    *owned = 1;
    return object;
  }
  if (block.mode < 0 || block.mode >= D3D11_BLEND_TABLE_ROWS) return nullptr;
  // The slot is in the global cache, even if the block passed in is another one. Any nonzero keep
  // flag selects column 1: mode 2 with keep set uses cache[2][1]. Being a reference, it lets the
  // creation below store straight into the slot.
  ID3D11BlendState*& entry = D3D11State.blend.cache[block.mode][block.keepDestinationAlpha ? 1 : 0];
  if (!entry) {
    D3D11_BLEND_DESC desc;
    BuildBlendRowDesc(block.mode, block.keepDestinationAlpha, &desc);
    if (FAILED(D3D11Device_CreateBlendState(&desc, &entry))) {
      LogText(u"ID3D11BlendState の作成に失敗しました　箇所２\n");
      return nullptr;
    }
    creates++;
  }
  // Owned stays 0, so the caller must not release this object; the cache still holds it.
  return entry;
}
