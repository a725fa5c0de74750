// The state object tables: which descriptions they index and where, one
// object per table entry shared by every user, own objects for the
// descriptions the tables do not index (released with the next change),
// and failed creations that leave the kind without an object until the
// next change.
#include <cfloat>

#include "D3D11BackendTestSupport.h"

namespace d3d11test {
namespace {

// Checks the arithmetic that maps a state description to a table entry, then the objects that
// ApplyPipelineState binds from those entries. The index tests are pure calls on hand-built
// descriptions and need no device. The fixture tests change a state through its setter, call
// ApplyPipelineState, and read the bound pointer, the owned flag and the creation and live counts
// in D3D11State and D3D11Objects. Nothing is created or bound before that apply, so the
// expectations on objects come after it.
D3D11_SAMPLER_DESC Sampler(int filter, int u, int v, int w, UINT anisotropy) {
  return {D3D11_FILTER(filter),  D3D11_TEXTURE_ADDRESS_MODE(u), D3D11_TEXTURE_ADDRESS_MODE(v),
          D3D11_TEXTURE_ADDRESS_MODE(w), 0.0f, anisotropy, D3D11_COMPARISON_ALWAYS, {0, 0, 0, 0}, -FLT_MAX, FLT_MAX};
}

struct SamplerIndexCase {
  const char* name;
  D3D11_SAMPLER_DESC desc;
  // Expected table entry, or -1 for a description the table does not index.
  int index;
};

// The index is a mixed-radix number: filter slot, then U, V and W as base 6 digits holding the raw
// address mode (1 to 5), then an anisotropy digit of 0, 1 or 2 for 1, 2 or 16. Linear wrap has
// filter slot 7, so ((7 * 6 + 1) * 6 + 1) * 6 + 1 = 1555, times 3 gives 4665. The last case uses
// slot 17 and gives 11663, which makes 11664 entries.
TEST(StateCacheIndex, SamplersByFilterAddressModesAndAnisotropy) {
  D3D11_SAMPLER_DESC bias = Sampler(0x15, 3, 3, 3, 1);
  bias.MipLODBias = 0.5f;
  // Only the colour keeps this one out of the table. The border address mode alone is indexed, as
  // the mixed modes case with V = 4 and a zero colour shows.
  D3D11_SAMPLER_DESC border = Sampler(0x15, 4, 4, 4, 1);
  border.BorderColor[3] = 1.0f;
  D3D11_SAMPLER_DESC comparison = Sampler(0x95, 3, 3, 3, 1);
  comparison.ComparisonFunc = D3D11_COMPARISON_LESS;
  D3D11_SAMPLER_DESC lod = Sampler(0x15, 3, 3, 3, 1);
  // The helper's range runs from -FLT_MAX to FLT_MAX, and moving just one end of it is enough to
  // lose the index.
  lod.MinLOD = 0.0f;
  const SamplerIndexCase cases[] = {
      {"point clamp", Sampler(0x00, 3, 3, 3, 1), ((3 * 6 + 3) * 6 + 3) * 3},
      {"linear wrap", Sampler(0x15, 1, 1, 1, 1), (((7 * 6 + 1) * 6 + 1) * 6 + 1) * 3},
      {"anisotropic 16 mirror once", Sampler(0x55, 5, 5, 5, 16), (((8 * 6 + 5) * 6 + 5) * 6 + 5) * 3 + 2},
      {"anisotropy 2", Sampler(0x55, 1, 2, 3, 2), (((8 * 6 + 1) * 6 + 2) * 6 + 3) * 3 + 1},
      {"last filter, last modes", Sampler(0xD5, 5, 5, 5, 16), 11663},
      {"mixed modes", Sampler(0x94, 1, 4, 2, 1), (((15 * 6 + 1) * 6 + 4) * 6 + 2) * 3},
      {"anisotropy 4 is not indexed", Sampler(0x55, 1, 1, 1, 4), -1},
      {"LOD bias", bias, -1},
      {"border colour", border, -1},
      {"comparison", comparison, -1},
      {"LOD range", lod, -1},
  };
  for (const SamplerIndexCase& c : cases) EXPECT_EQ(SamplerCacheIndex(c.desc), c.index) << c.name;
}

struct RasterizerIndexCase {
  const char* name;
  D3D11_RASTERIZER_DESC desc;
  int index;
};

// The index is fill mode * 4 + cull mode * 16 + depth clip * 2 + multisample, using the raw D3D11
// enum values. Solid is 3 and no culling is 1, so the first case gives 12 + 16 + 2 = 30. Each case
// expecting -1 sets one field that has no place in this sum.
TEST(StateCacheIndex, RasterizersByFillCullDepthClipAndMultisample) {
  const RasterizerIndexCase cases[] = {
      {"solid, none, clip", {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE}, 12 + 16 + 2},
      {"wireframe, back, multisample",
       {D3D11_FILL_WIREFRAME, D3D11_CULL_BACK, FALSE, 0, 0, 0, FALSE, FALSE, TRUE, FALSE}, 8 + 48 + 1},
      {"solid, front, all", {D3D11_FILL_SOLID, D3D11_CULL_FRONT, FALSE, 0, 0, 0, TRUE, FALSE, TRUE, FALSE}, 12 + 32 + 3},
      {"depth bias", {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 1, 0, 0, TRUE, FALSE, FALSE, FALSE}, -1},
      {"slope bias", {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0.5f, TRUE, FALSE, FALSE, FALSE}, -1},
      {"counter-clockwise", {D3D11_FILL_SOLID, D3D11_CULL_NONE, TRUE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE}, -1},
      {"scissor", {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, TRUE, FALSE, FALSE}, -1},
      {"antialiased lines", {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, TRUE}, -1},
  };
  for (const RasterizerIndexCase& c : cases) EXPECT_EQ(RasterizerCacheIndex(c.desc), c.index) << c.name;
}

// Builds a description with stencil off, full masks and keep operations on both faces. The stencil
// fields have to hold exactly these values to be indexed, even though stencil is disabled.
D3D11_DEPTH_STENCIL_DESC Depth(BOOL enable, D3D11_DEPTH_WRITE_MASK write, D3D11_COMPARISON_FUNC func) {
  D3D11_DEPTH_STENCIL_DESC d{};
  d.DepthEnable = enable;
  d.DepthWriteMask = write;
  d.DepthFunc = func;
  d.StencilReadMask = d.StencilWriteMask = 255;
  d.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  d.BackFace = d.FrontFace;
  return d;
}

// The index is enable * 18 + write mask * 9 + the raw comparison value from 1 to 8. Depth on,
// writing, with LESS (2) gives 18 + 9 + 2 = 29.
TEST(StateCacheIndex, DepthStencilsByEnableWriteAndComparison) {
  D3D11_DEPTH_STENCIL_DESC stencil = Depth(TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS);
  stencil.StencilEnable = TRUE;
  D3D11_DEPTH_STENCIL_DESC mask = Depth(TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS);
  // Stencil stays disabled here and in the face case below, so the mask has no effect on drawing,
  // yet the description still leaves the table.
  mask.StencilReadMask = 15;
  D3D11_DEPTH_STENCIL_DESC face = Depth(TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS);
  face.BackFace.StencilPassOp = D3D11_STENCIL_OP_INCR;
  EXPECT_EQ(DepthStencilCacheIndex(Depth(TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS)), 18 + 9 + 2);
  EXPECT_EQ(DepthStencilCacheIndex(Depth(FALSE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_ALWAYS)), 8);
  EXPECT_EQ(DepthStencilCacheIndex(Depth(TRUE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_NEVER)), 18 + 1);
  EXPECT_EQ(DepthStencilCacheIndex(Depth(FALSE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_GREATER_EQUAL)), 9 + 7);
  EXPECT_EQ(DepthStencilCacheIndex(stencil), -1);
  EXPECT_EQ(DepthStencilCacheIndex(mask), -1);
  EXPECT_EQ(DepthStencilCacheIndex(face), -1);
}

class StateCacheLookup : public Backend {
 protected:
  void SetUp() override {
    Backend::SetUp();
    // Binds the start-up states first, so the creation and live counts that a test reads at its
    // start no longer include them. A fatal failure here keeps the test body from running.
    ASSERT_EQ(ApplyPipelineState(), 0);
  }
};

TEST_F(StateCacheLookup, IdenticalSamplersOnTwoStagesShareOneObject) {
  const D3D11_SAMPLER_DESC desc = Sampler(0x15, 1, 1, 1, 1);
  const int creates = D3D11State.counters.samplerCreates;
  ASSERT_EQ(SetSamplerState(0, desc), 0);
  ASSERT_EQ(SetSamplerState(3, desc), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  // Two stages changed but one creation is counted: the first stage fills the table entry and the
  // second finds it there. This needs an entry that the start-up samplers have not filled.
  EXPECT_EQ(D3D11State.counters.samplerCreates, creates + 1);
  EXPECT_EQ(D3D11State.sampler.bound[0], D3D11State.sampler.bound[3]);
  // An owned flag of 0 means that the object belongs to the table, so a change of this stage must
  // not release it; stage 3 still uses the same pointer.
  EXPECT_EQ(D3D11State.sampler.owned[0], 0);
  EXPECT_EQ(D3D11State.sampler.bound[0], D3D11State.sampler.cache[SamplerCacheIndex(desc)]);
  D3D11_SAMPLER_DESC got;
  D3D11State.sampler.bound[3]->GetDesc(&got);
  EXPECT_EQ(got.Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
  EXPECT_EQ(got.AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
}

TEST_F(StateCacheLookup, ABiasedSamplerOwnsItsObjectUntilTheStageChanges) {
  // Copied by value, because the stage is set to other descriptions before this one is put back at
  // the end.
  const D3D11_SAMPLER_DESC plain = *GetSamplerState(2);
  D3D11_SAMPLER_DESC biased = plain;
  biased.MipLODBias = 0.5f;
  const int live = D3D11Objects.live[D3D11_OBJECT_SAMPLER_STATE];
  ASSERT_EQ(SetSamplerState(2, biased), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  EXPECT_EQ(D3D11State.sampler.owned[2], 1);
  // Stage 1 serves as the reference for the table object. The test relies on stages 1 and 2
  // starting out with the same description.
  EXPECT_NE(D3D11State.sampler.bound[2], D3D11State.sampler.bound[1]);
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_SAMPLER_STATE], live + 1);
  // Another biased description: the old own object goes, a new one comes.
  biased.MipLODBias = 1.5f;
  ASSERT_EQ(SetSamplerState(2, biased), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  // The count stays at live + 1 and does not reach live + 2, which shows that the first biased
  // object was released when the second replaced it.
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_SAMPLER_STATE], live + 1);
  ASSERT_EQ(SetSamplerState(2, plain), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  EXPECT_EQ(D3D11State.sampler.owned[2], 0);
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_SAMPLER_STATE], live);
  EXPECT_EQ(D3D11State.sampler.bound[2], D3D11State.sampler.bound[1]);
}

// With LESS_EQUAL (4) the depth entry is 18 + 9 + 4 = 31, and with GREATER (5) it is 32. Going
// back to LESS_EQUAL must find the object kept in entry 31 and create nothing.
TEST_F(StateCacheLookup, AReturningDescriptionFindsItsObjectAgain) {
  ASSERT_EQ(SetDepthEnable(1), 0);
  ASSERT_EQ(SetDepthWrite(1), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  ID3D11DepthStencilState* first = D3D11State.depthStencil.bound;
  ID3D11RasterizerState* rasterizer = D3D11State.rasterizer.bound;
  ASSERT_EQ(SetDepthFunction(D3D11_COMPARISON_GREATER), 0);
  ASSERT_EQ(SetCullMode(D3D11_CULL_FRONT), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  EXPECT_NE(D3D11State.depthStencil.bound, first);
  // A copy, not a reference, since the counters go on counting during the second apply.
  const D3D11StateCounters created = D3D11State.counters;
  // Both calls restore the start-up values that were in force when the two pointers were saved.
  ASSERT_EQ(SetDepthFunction(D3D11_COMPARISON_LESS_EQUAL), 0);
  ASSERT_EQ(SetCullMode(D3D11_CULL_NONE), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  EXPECT_EQ(D3D11State.depthStencil.bound, first);
  EXPECT_EQ(D3D11State.rasterizer.bound, rasterizer);
  EXPECT_EQ(D3D11State.counters.depthStencilCreates, created.depthStencilCreates);
  EXPECT_EQ(D3D11State.counters.rasterizerCreates, created.rasterizerCreates);
  D3D11_DEPTH_STENCIL_DESC got;
  first->GetDesc(&got);
  EXPECT_EQ(got.DepthEnable, TRUE);
  EXPECT_EQ(got.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ALL);
  EXPECT_EQ(got.DepthFunc, D3D11_COMPARISON_LESS_EQUAL);
}

TEST_F(StateCacheLookup, ADepthBiasGivesTheRasterizerAnOwnObject) {
  const int live = D3D11Objects.live[D3D11_OBJECT_RASTERIZER_STATE];
  ASSERT_EQ(SetDepthBias(4), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  EXPECT_EQ(D3D11State.rasterizer.owned, 1);
  D3D11_RASTERIZER_DESC got;
  D3D11State.rasterizer.bound->GetDesc(&got);
  EXPECT_EQ(got.DepthBias, 4);
  // The start-up object remains in the table while the biased one is bound, so the live count goes
  // up by one instead of staying level.
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_RASTERIZER_STATE], live + 1);
  ASSERT_EQ(SetDepthBias(0), 0);
  ASSERT_EQ(ApplyPipelineState(), 0);
  EXPECT_EQ(D3D11State.rasterizer.owned, 0);
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_RASTERIZER_STATE], live);
}

TEST_F(StateCacheLookup, AFailedCreationLeavesTheKindEmptyUntilTheNextChange) {
  // A minimum LOD above the maximum: not indexed, and the device refuses it.
  D3D11_SAMPLER_DESC broken = *GetSamplerState(4);
  broken.MinLOD = 2.0f;
  broken.MaxLOD = 1.0f;
  // Limits the search below to lines logged from here on, so an earlier message cannot satisfy it.
  const size_t mark = LogMark();
  // The setter accepts the description because it does not compare the two LOD limits. The failure
  // appears only when the apply tries to create the object.
  ASSERT_EQ(SetSamplerState(4, broken), 0);
  EXPECT_EQ(ApplyPipelineState(), -1);
  EXPECT_TRUE(HasLine(LogSince(mark), "ID3D11SamplerState の作成に失敗しました　箇所１"));
  EXPECT_EQ(D3D11State.sampler.bound[4], nullptr);
  EXPECT_EQ(D3D11State.sampler.owned[4], 0);
  EXPECT_EQ(ApplyPipelineState(), 0);  // not dirty any more: nothing is tried
  EXPECT_EQ(D3D11State.sampler.bound[4], nullptr);
  // Stage 3 still has a valid description that differs from the broken one, so this counts as a
  // change and makes the stage dirty again.
  ASSERT_EQ(SetSamplerState(4, *GetSamplerState(3)), 0);
  EXPECT_EQ(ApplyPipelineState(), 0);
  EXPECT_NE(D3D11State.sampler.bound[4], nullptr);
}

}  // namespace
}  // namespace d3d11test
