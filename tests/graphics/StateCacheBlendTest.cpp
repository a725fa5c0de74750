// The blend table: all 38 rows become state objects with the row's
// factors on all 8 targets, cached per row and keep-destination-alpha;
// drawn through the real device they blend as the row says. Mode 32 blends
// by the custom parameters, mode -1 by the custom description.
#include "D3D11BackendTestSupport.h"

namespace d3d11test {
namespace {

// The table as the library's documentation gives it: class, enable, colour
// source, destination, operation, alpha source, destination, operation,
// flag (factors and operations in Direct3D 11 numbering).
struct TableRow {
  // Members stand in the order of the initialisers below, so a row reads left to right. Row 1, {0,
  // 1, 5, 6, 1, 5, 6, 1, 1}, is class 0, enabled, source alpha (5) times the source plus (1)
  // inverse source alpha (6) times the destination, the same for alpha, and flag 1.
  int shaderClass, enable, cs, cd, co, as, ad, ao, flag;
};
// The index is the blend mode, three rows to a line, so inserting or reordering a row shifts the
// modes after it. The alpha columns hold the table's own factors, before the replacement OnAlpha
// makes for the state object.
const TableRow kTable[38] = {
    {0, 0, 2, 1, 1, 2, 1, 1, 1},  {0, 1, 5, 6, 1, 5, 6, 1, 1},  {0, 1, 5, 2, 1, 5, 2, 1, 1},
    {0, 1, 10, 1, 1, 8, 1, 1, 1}, {0, 1, 1, 3, 1, 1, 5, 1, 0},  {0, 1, 5, 2, 1, 5, 2, 1, 1},
    {0, 0, 2, 1, 1, 2, 1, 1, 1},  {0, 0, 2, 1, 1, 2, 1, 1, 1},  {0, 1, 1, 2, 1, 1, 2, 1, 0},
    {0, 1, 10, 1, 1, 8, 1, 1, 0}, {2, 1, 5, 6, 1, 5, 6, 1, 1},  {1, 1, 1, 3, 1, 1, 5, 1, 1},
    {3, 1, 5, 6, 1, 5, 6, 1, 1},  {3, 1, 5, 2, 1, 5, 2, 1, 1},  {0, 1, 2, 1, 1, 2, 1, 1, 0},
    {0, 1, 2, 6, 1, 2, 6, 1, 0},  {0, 1, 5, 2, 3, 5, 2, 3, 1},  {4, 1, 2, 6, 1, 2, 6, 1, 1},
    {4, 1, 2, 2, 1, 2, 2, 1, 1},  {4, 1, 2, 2, 3, 2, 2, 3, 1},  {5, 1, 2, 6, 1, 2, 6, 1, 1},
    {6, 1, 2, 6, 1, 2, 6, 1, 1},  {6, 1, 2, 2, 1, 2, 2, 1, 1},  {0, 1, 1, 1, 1, 1, 1, 1, 0},
    {0, 1, 2, 6, 1, 2, 6, 1, 0},  {0, 1, 2, 2, 1, 1, 2, 1, 0},  {0, 1, 9, 6, 1, 1, 2, 1, 0},
    {0, 1, 1, 4, 1, 1, 6, 1, 0},  {0, 1, 5, 6, 1, 2, 6, 1, 0},  {0, 1, 5, 2, 1, 2, 2, 1, 0},
    {0, 1, 9, 6, 1, 6, 6, 1, 0},  {0, 1, 2, 4, 1, 4, 4, 1, 0},  {0, 1, 5, 6, 1, 5, 6, 1, 0},
    {0, 1, 1, 2, 1, 2, 1, 1, 0},  {0, 1, 1, 2, 1, 8, 1, 1, 0},  {0, 1, 1, 2, 1, 1, 5, 1, 0},
    {0, 1, 1, 5, 1, 8, 1, 1, 0},  {0, 1, 1, 5, 1, 1, 5, 1, 0},
};

// Direct3D 11 takes no colour factor for alpha: on alpha, row 31's inverse
// source colour is the inverse source alpha.
int OnAlpha(int factor) {
  // Source colour (3) and its inverse (4) become source alpha (5) and its inverse (6); destination
  // colour (9) and its inverse (10) become destination alpha (7) and its inverse (8). Among the
  // alpha columns of kTable this changes row 31, whose pair 4, 4 is expected as 6, 6 in the
  // created state.
  switch (factor) {
    case 3: return 5;
    case 4: return 6;
    case 9: return 7;
    case 10: return 8;
    default: return factor;
  }
}

// Adds nothing to Backend; it gives these tests a suite of their own and is the base of the
// parameterised draw suite below.
class StateCacheBlend : public Backend {};

TEST_F(StateCacheBlend, TheTableHasItsThirtyEightRows) {
  for (int row = 0; row < 38; ++row) {
    const D3D11BlendTableRow* r = GetBlendTableRow(row);
    ASSERT_NE(r, nullptr) << row;
    const TableRow& e = kTable[row];
    EXPECT_EQ(r->shaderClass, e.shaderClass) << row;
    EXPECT_EQ(r->enable, e.enable) << row;
    EXPECT_EQ(int(r->colorSource), e.cs) << row;
    EXPECT_EQ(int(r->colorDestination), e.cd) << row;
    EXPECT_EQ(int(r->colorOperation), e.co) << row;
    EXPECT_EQ(int(r->alphaSource), e.as) << row;
    EXPECT_EQ(int(r->alphaDestination), e.ad) << row;
    EXPECT_EQ(int(r->alphaOperation), e.ao) << row;
    EXPECT_EQ(r->flag, e.flag) << row;
  }
  // -1 is accepted by SetBlendRow as the custom-description mode, but it has no row here; 38 is
  // the first index past the end.
  EXPECT_EQ(GetBlendTableRow(-1), nullptr);
  EXPECT_EQ(GetBlendTableRow(38), nullptr);
}

TEST_F(StateCacheBlend, EveryRowBecomesAStateOnAllEightTargets) {
  for (int keep = 0; keep < 2; ++keep) {
    ASSERT_EQ(SetKeepDestinationAlpha(keep), 0);
    for (int row = 0; row < 38; ++row) {
      if (row == 32) continue;  // mode 32 is the custom-parameter mode
      ASSERT_EQ(SetBlendRow(row), 0);
      // SetBlendRow only records the choice. The state object is made and bound here, so the
      // checks on `bound` have to follow this call.
      ASSERT_EQ(ApplyPipelineState(), 0) << row;
      ID3D11BlendState* state = D3D11State.blend.bound;
      ASSERT_NE(state, nullptr) << row;
      // 0 means the bound object belongs to the row cache; the custom modes set 1.
      EXPECT_EQ(D3D11State.blend.owned, 0) << row;
      EXPECT_EQ(state, D3D11State.blend.cache[row][keep]) << row;
      D3D11_BLEND_DESC d;
      state->GetDesc(&d);
      EXPECT_EQ(d.AlphaToCoverageEnable, FALSE);
      // With independent blending off, Direct3D takes entry 0 for all targets. The loop below
      // still wants the eight entries filled alike.
      EXPECT_EQ(d.IndependentBlendEnable, FALSE);
      const TableRow& e = kTable[row];
      for (int t = 0; t < 8; ++t) {
        const D3D11_RENDER_TARGET_BLEND_DESC& rt = d.RenderTarget[t];
        EXPECT_EQ(rt.BlendEnable, e.enable) << row << "/" << t;
        EXPECT_EQ(int(rt.SrcBlend), e.cs) << row;
        EXPECT_EQ(int(rt.DestBlend), e.cd) << row;
        EXPECT_EQ(int(rt.BlendOp), e.co) << row;
        // Keeping the destination alpha overrides the row's alpha part with zero (1), one (2) and
        // add (1): source alpha * 0 + destination alpha * 1 leaves the stored alpha as it was. The
        // colour part stays that of the row.
        EXPECT_EQ(int(rt.SrcBlendAlpha), keep ? 1 : OnAlpha(e.as)) << row;
        EXPECT_EQ(int(rt.DestBlendAlpha), keep ? 2 : OnAlpha(e.ad)) << row;
        EXPECT_EQ(int(rt.BlendOpAlpha), keep ? 1 : e.ao) << row;
        // 15 is red 1 + green 2 + blue 4 + alpha 8, so no channel is masked out.
        EXPECT_EQ(rt.RenderTargetWriteMask, 15) << row;
      }
    }
  }
  // Every row and flag made once: a second round creates nothing.
  const int creates = D3D11State.counters.blendCreates;
  // The count of creations is compared rather than the pointers, because Direct3D may hand out the
  // same object for equal descriptions, and rows 0, 6 and 7 are equal, as are 2 and 5.
  for (int keep = 0; keep < 2; ++keep) {
    SetKeepDestinationAlpha(keep);
    for (int row = 0; row < 38; ++row) {
      if (row == 32) continue;
      SetBlendRow(row);
      ApplyPipelineState();
    }
  }
  EXPECT_EQ(D3D11State.counters.blendCreates, creates);
}

struct BlendDrawCase {
  const char* name;
  int mode;
  int keepDestinationAlpha;
  // The order is enable, then source, destination and operation for colour, then the same for
  // alpha. The numbering is not that of kTable: it starts at 0, so {1, 4, 5, 0, 4, 5, 0} stands
  // for the Direct3D values 5, 6, 1, 5, 6, 1 of row 32.
  D3D11CustomBlendParams params;  // for mode 32
  Rgba source, destination, expected;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const BlendDrawCase& c, std::ostream* os) { *os << c.name; }

// TEST_P needs a fixture with a parameter interface, which the plain TEST_F fixture lacks.
class StateCacheBlendDraw : public StateCacheBlend, public ::testing::WithParamInterface<BlendDrawCase> {};

TEST_P(StateCacheBlendDraw, BlendsTheSourceOverTheDestinationAsTheRowSays) {
  const BlendDrawCase& c = GetParam();
  Target target = MakeTarget(4, 4);
  // A single texel gives each pixel of the quad the same source colour, so the result depends on
  // the blending alone.
  Target source = MakeSource(1, 1, {c.source});
  Fill(target.target, c.destination);
  if (c.mode == 32) {
    ASSERT_EQ(SetCustomBlendParams(c.params), 0);
  }
  ASSERT_EQ(SetBlendRow(c.mode), 0);
  ASSERT_EQ(SetKeepDestinationAlpha(c.keepDestinationAlpha), 0);
  DrawQuad(target.target, 4, 4, source.view);
  const std::vector<Rgba> pixels = Read(target.texture);
  // Index 5 is pixel (1, 1) of the 4 x 4 target. For "1 alpha", red is 255 * 0.502 = 128, blue 255
  // * 0.498 = 127, and alpha 128 * 0.502 + 255 * 0.498 = 191; Near leaves room for the device's
  // rounding.
  EXPECT_TRUE(Near(pixels[5], c.expected)) << c.name;
  Release(source);
  Release(target);
}

// Alpha 128 is 0.502: half of 255 comes out as 128, the rest as 127.
INSTANTIATE_TEST_SUITE_P(
    Rows, StateCacheBlendDraw,
    ::testing::Values(
        BlendDrawCase{"0 none", 0, 0, {}, {10, 20, 30, 40}, {200, 200, 200, 200}, {10, 20, 30, 40}},
        BlendDrawCase{"1 alpha", 1, 0, {}, {255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 191}},
        BlendDrawCase{"1 alpha, keep destination alpha", 1, 1, {}, {255, 0, 0, 128}, {0, 0, 255, 77},
                      {128, 0, 127, 77}},
        BlendDrawCase{"2 add", 2, 0, {}, {100, 50, 0, 128}, {50, 50, 50, 200}, {100, 75, 50, 255}},
        BlendDrawCase{"4 multiply", 4, 0, {}, {128, 255, 0, 255}, {200, 200, 200, 255}, {100, 200, 0, 255}},
        BlendDrawCase{"8 keep the destination", 8, 0, {}, {1, 2, 3, 4}, {90, 91, 92, 93}, {90, 91, 92, 93}},
        BlendDrawCase{"16 reverse subtract", 16, 0, {}, {100, 100, 100, 255}, {200, 150, 50, 255}, {100, 50, 0, 0}},
        BlendDrawCase{"19 subtract without alpha", 19, 0, {}, {10, 20, 30, 40}, {100, 100, 100, 100}, {90, 80, 70, 60}},
        BlendDrawCase{"23 zero", 23, 0, {}, {255, 255, 255, 255}, {100, 100, 100, 100}, {0, 0, 0, 0}},
        BlendDrawCase{"31 one and inverse source", 31, 0, {}, {64, 128, 255, 255}, {200, 200, 200, 255},
                      {64 + 150, 128 + 100, 255, 0}},
        BlendDrawCase{"32 custom add, alpha kept", 32, 0, {1, 1, 1, 0, 0, 1, 0}, {10, 20, 30, 40},
                      {100, 100, 100, 200}, {110, 120, 130, 200}},
        BlendDrawCase{"32 custom multiply", 32, 0, {1, 6, 0, 0, 1, 0, 0}, {128, 255, 64, 99}, {200, 100, 255, 255},
                      {100, 100, 64, 99}},
        BlendDrawCase{"32 custom max", 32, 0, {1, 1, 1, 4, 1, 1, 4}, {10, 200, 30, 5}, {100, 100, 100, 200},
                      {100, 200, 100, 200}},
        BlendDrawCase{"32 custom disabled", 32, 0, {0, 1, 1, 0, 1, 1, 0}, {10, 20, 30, 40}, {100, 100, 100, 200},
                      {10, 20, 30, 40}},
        BlendDrawCase{"32 with the parameters of row 32", 32, 0, {1, 4, 5, 0, 4, 5, 0}, {255, 0, 0, 128}, {0, 0, 255, 255},
                      {128, 0, 127, 191}}));

TEST_F(StateCacheBlend, TheCustomDescriptionIsUsedAsGiven) {
  D3D11_BLEND_DESC desc{};
  // The values are chosen to differ from what a table row gives: SUBTRACT is source minus
  // destination, while rows 16 and 19 use the reverse, and blue is missing from the write mask,
  // which is 15 for the rows.
  for (D3D11_RENDER_TARGET_BLEND_DESC& t : desc.RenderTarget)
    t = {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
         D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_GREEN |
                                  D3D11_COLOR_WRITE_ENABLE_ALPHA};
  ASSERT_EQ(SetCustomBlendDesc(desc), 0);
  // Storing the description does not select it; this mode does.
  ASSERT_EQ(SetBlendRow(D3D11_BLEND_MODE_CUSTOM_DESC), 0);
  Target target = MakeTarget(4, 4);
  Target source = MakeSource(1, 1, {{200, 200, 200, 255}});
  Fill(target.target, {50, 100, 150, 10});
  DrawQuad(target.target, 4, 4, source.view);
  // DrawQuad has applied the pending state, and the object made from the description is not in the
  // row cache.
  EXPECT_EQ(D3D11State.blend.owned, 1);
  // Source minus destination in red and green; blue is not written.
  EXPECT_EQ(Read(target.texture)[0], (Rgba{150, 100, 150, 255}));
  Release(source);
  Release(target);
}

TEST_F(StateCacheBlend, CustomObjectsAreReleasedWithTheNextChange) {
  // Binds a first custom object, so that the live count taken below already includes one.
  ASSERT_EQ(SetBlendRow(32), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  EXPECT_EQ(D3D11State.blend.owned, 1);
  const int live = D3D11Objects.live[D3D11_OBJECT_BLEND_STATE];
  for (int factor = 0; factor < 6; ++factor) {
    ASSERT_EQ(SetCustomBlendParams({1, factor, 1, 0, 1, 0, 0}), 0);
    ASSERT_EQ(ApplyPipelineState(), 0) << factor;
    // Each new parameter set makes one object and releases the one before it, so the count stands
    // still. A leak would raise it by one per round.
    EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_BLEND_STATE], live) << factor;
    D3D11_BLEND_DESC d;
    D3D11State.blend.bound->GetDesc(&d);
    const int expected[6] = {1, 2, 3, 4, 5, 6};  // zero, one, source colour, its inverse, source alpha, its inverse
    // The parameter is the Direct3D factor minus 1 for these six values, so factor 4 gives 5,
    // source alpha. The last target is read to show that the parameters reach beyond target 0.
    EXPECT_EQ(int(d.RenderTarget[7].SrcBlend), expected[factor]);
  }
  // Row 1 is made and cached; the own object goes.
  ASSERT_EQ(D3D11State.blend.cache[1][0], nullptr);
  ASSERT_EQ(SetBlendRow(1), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  EXPECT_EQ(D3D11State.blend.owned, 0);
  EXPECT_EQ(D3D11State.blend.bound, D3D11State.blend.cache[1][0]);
  // One cached object more and one owned object less leave the count equal. This holds only
  // because row 1 was not cached before, which the assertion above makes sure of.
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_BLEND_STATE], live);
}

TEST_F(StateCacheBlend, ModeThirtyTwoStartsWithTheParametersOfItsRow) {
  // No SetCustomBlendParams call comes first, so the description read below shows the starting
  // parameters: source alpha, inverse source alpha and add, for colour and alpha alike.
  ASSERT_EQ(SetBlendRow(32), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  D3D11_BLEND_DESC d;
  D3D11State.blend.bound->GetDesc(&d);
  const D3D11_RENDER_TARGET_BLEND_DESC& rt = d.RenderTarget[0];
  EXPECT_EQ(rt.BlendEnable, TRUE);
  EXPECT_EQ(rt.SrcBlend, D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(rt.DestBlend, D3D11_BLEND_INV_SRC_ALPHA);
  EXPECT_EQ(rt.BlendOp, D3D11_BLEND_OP_ADD);
  EXPECT_EQ(rt.SrcBlendAlpha, D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(rt.DestBlendAlpha, D3D11_BLEND_INV_SRC_ALPHA);
  EXPECT_EQ(rt.BlendOpAlpha, D3D11_BLEND_OP_ADD);
}

TEST_F(StateCacheBlend, TheNothingFactorCannotBeBlended) {
  // Factor 11 and operation 5 stand for no value: an enabled blend with them fails.
  ASSERT_EQ(SetCustomBlendParams({1, 11, 0, 0, 1, 0, 0}), 0);
  // Both setters accept the unusable factor; the error shows up when the state object is created.
  ASSERT_EQ(SetBlendRow(32), 0);
  const size_t mark = LogMark();
  EXPECT_EQ(ApplyPipelineState(), -1);
  EXPECT_TRUE(HasLine(LogSince(mark), "ID3D11BlendState の作成に失敗しました　箇所３"));
  // After a failed creation nothing stays recorded as bound, neither the previous state nor a
  // partial one.
  EXPECT_EQ(D3D11State.blend.bound, nullptr);
  // Mode 32 is still selected, so new parameters are enough to recover from the failure. Enable is
  // 0 here, which lets the same no-value factor pass.
  ASSERT_EQ(SetCustomBlendParams({0, 11, 11, 5, 11, 11, 5}), 0);
  EXPECT_EQ(ApplyPipelineState(), 0);  // not blended: the values are not used
}

}  // namespace
}  // namespace d3d11test
