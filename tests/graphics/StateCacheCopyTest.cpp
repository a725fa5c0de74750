// The simple-copy pass: its own states made at start-up, stretching a
// source rectangle onto a destination rectangle with point or bilinear
// sampling, overwriting or blending with source alpha, counting one draw
// call, and handing the pipeline back as the state record has it.
#include "D3D11BackendTestSupport.h"
#include "graphics/VnGraphics.h"

namespace d3d11test {
namespace {

class StateCacheCopy : public Backend {};

// The alpha of each colour is 255, which keeps them apart from the alpha 0 that marks an unused
// probe. Grey is the background and no source texel has it, so an untouched pixel can be told from
// a copied one.
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kGrey{50, 50, 50, 255};

TEST_F(StateCacheCopy, ItsStatesAreTheFixedOnes) {
  const D3D11CopyPassRecord& pass = D3D11CopyPass;
  // Stops the test here if the pass was not set up, since its pointers are dereferenced below.
  ASSERT_EQ(pass.initialised, 1);
  D3D11_BLEND_DESC blend;
  pass.copyBlend->GetDesc(&blend);
  // Blending is on, but source * 1 + destination * 0 is a plain overwrite, alpha included.
  for (const D3D11_RENDER_TARGET_BLEND_DESC& t : blend.RenderTarget) {
    EXPECT_EQ(t.BlendEnable, TRUE);
    EXPECT_EQ(t.SrcBlend, D3D11_BLEND_ONE);
    EXPECT_EQ(t.DestBlend, D3D11_BLEND_ZERO);
    EXPECT_EQ(t.SrcBlendAlpha, D3D11_BLEND_ONE);
    EXPECT_EQ(t.DestBlendAlpha, D3D11_BLEND_ZERO);
    EXPECT_EQ(t.RenderTargetWriteMask, 15);
  }
  pass.alphaBlend->GetDesc(&blend);
  EXPECT_EQ(blend.RenderTarget[0].SrcBlend, D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(blend.RenderTarget[0].DestBlend, D3D11_BLEND_INV_SRC_ALPHA);
  EXPECT_EQ(blend.RenderTarget[0].SrcBlendAlpha, D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(blend.RenderTarget[0].DestBlendAlpha, D3D11_BLEND_INV_SRC_ALPHA);
  // The samplers differ in filter and address mode; the remaining settings checked in the loop are
  // common to the three.
  const struct {
    ID3D11SamplerState* sampler;
    D3D11_FILTER filter;
    D3D11_TEXTURE_ADDRESS_MODE address;
  } samplers[] = {{pass.pointSampler, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP},
                  {pass.linearSampler, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP},
                  {pass.pointWrapSampler, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP}};
  for (const auto& s : samplers) {
    D3D11_SAMPLER_DESC d;
    s.sampler->GetDesc(&d);
    EXPECT_EQ(d.Filter, s.filter);
    EXPECT_EQ(d.AddressU, s.address);
    EXPECT_EQ(d.AddressW, s.address);
    EXPECT_EQ(d.MaxAnisotropy, 16u);
    EXPECT_EQ(d.ComparisonFunc, D3D11_COMPARISON_ALWAYS);
  }
  D3D11_RASTERIZER_DESC r;
  pass.rasterizer->GetDesc(&r);
  EXPECT_EQ(r.FillMode, D3D11_FILL_SOLID);
  // Back faces are dropped, so the vertices of the copy quad must keep a front-facing winding, or
  // a copy would draw nothing.
  EXPECT_EQ(r.CullMode, D3D11_CULL_BACK);
  EXPECT_EQ(r.DepthClipEnable, TRUE);
  // With the scissor test off, a scissor rectangle left by other drawing cannot cut the copy.
  EXPECT_EQ(r.ScissorEnable, FALSE);
  D3D11_DEPTH_STENCIL_DESC d;
  pass.depthStencil->GetDesc(&d);
  EXPECT_EQ(d.DepthEnable, FALSE);
  EXPECT_EQ(d.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ZERO);
}

struct StretchCase {
  const char* name;
  // Rectangles are left, top, right, bottom, with right and bottom exclusive: {1, 0, 2, 1} is the
  // single texel in column 1, row 0.
  RECT source;
  RECT destination;
  // Pixels of the 8 x 8 destination to check. A case with fewer than five leaves the rest as {},
  // whose alpha is 0.
  struct Probe {
    int x, y;
    Rgba color;
  } probes[5];
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }

class StateCacheCopyStretch : public StateCacheCopy, public ::testing::WithParamInterface<StretchCase> {};

TEST_P(StateCacheCopyStretch, PointSamplingCopiesWholeTexels) {
  const StretchCase& c = GetParam();
  // 2 x 2 source: red green / blue white. 8 x 8 destination, grey.
  Target source = MakeSource(2, 2, {kRed, kGreen, kBlue, kWhite});
  Target target = MakeTarget(8, 8);
  Fill(target.target, kGrey);
  // The last two arguments select bilinear sampling and alpha blending; both are off here.
  ASSERT_EQ(CopyTextureStretched(source.view, target.target, &c.source, &c.destination, 0, 0), 0);
  const std::vector<Rgba> pixels = Read(target.texture);
  for (const StretchCase::Probe& p : c.probes) {
    // An unused probe. Without this skip it would test pixel (0, 0) for transparent black.
    if (p.color.a == 0) continue;
    EXPECT_EQ(pixels[size_t(p.y) * 8 + p.x], p.color) << c.name << " at " << p.x << ", " << p.y;
  }
  Release(source);
  Release(target);
}

// In "onto a part", pixel (5, 5) has its centre at (5.5 - 2) / 4 = 0.875 across and (5.5 - 4) / 4
// = 0.375 down, which falls in the right column and upper row of the source: green. Pixels (1, 1)
// and (6, 6) lie outside the rectangle and must stay grey.
INSTANTIATE_TEST_SUITE_P(
    Rects, StateCacheCopyStretch,
    ::testing::Values(
        StretchCase{"whole onto whole", {0, 0, 2, 2}, {0, 0, 8, 8},
                    {{0, 0, kRed}, {3, 3, kRed}, {4, 0, kGreen}, {0, 7, kBlue}, {7, 7, kWhite}}},
        StretchCase{"one texel onto all", {1, 0, 2, 1}, {0, 0, 8, 8},
                    {{0, 0, kGreen}, {7, 7, kGreen}, {3, 5, kGreen}, {}, {}}},
        StretchCase{"onto a part", {0, 0, 2, 2}, {2, 4, 6, 8},
                    {{1, 1, kGrey}, {2, 4, kRed}, {5, 5, kGreen}, {2, 7, kBlue}, {6, 6, kGrey}}},
        StretchCase{"a column onto a row", {0, 0, 1, 2}, {0, 0, 8, 2},
                    {{7, 0, kRed}, {0, 1, kBlue}, {4, 1, kBlue}, {0, 2, kGrey}, {}}}));

TEST_F(StateCacheCopy, NullRectanglesMeanTheWholeTextures) {
  Target source = MakeSource(2, 1, {kRed, kBlue});
  Target target = MakeTarget(4, 2);
  // Two texels over four columns give two columns each, so pixels 0 and 1 are red and 2 is blue;
  // pixel 7 is the last one of the second row.
  ASSERT_EQ(CopyTextureStretched(source.view, target.target, nullptr, nullptr, 0, 0), 0);
  const std::vector<Rgba> pixels = Read(target.texture);
  EXPECT_EQ(pixels[0], kRed);
  EXPECT_EQ(pixels[1], kRed);
  EXPECT_EQ(pixels[2], kBlue);
  EXPECT_EQ(pixels[7], kBlue);
  Release(source);
  Release(target);
}

TEST_F(StateCacheCopy, BilinearSamplingInterpolatesBetweenTexels) {
  Target source = MakeSource(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}});
  Target target = MakeTarget(4, 1);
  // Texel centres lie at 0.25 and 0.75 of the width. 0.375 is a quarter of the way between them,
  // 255 / 4 = 64 rounded; 0.125 lies before the first centre, where clamping keeps the edge colour
  // pure.
  ASSERT_EQ(CopyTextureStretched(source.view, target.target, nullptr, nullptr, 1, 0), 0);
  const std::vector<Rgba> pixels = Read(target.texture);
  // Sample points 0.125, 0.375, 0.625, 0.875 of the width: edge, 1/4, 3/4, edge.
  EXPECT_EQ(pixels[0], (Rgba{0, 0, 0, 255}));
  EXPECT_TRUE(Near(pixels[1], {64, 64, 64, 255}));
  EXPECT_TRUE(Near(pixels[2], {191, 191, 191, 255}));
  EXPECT_EQ(pixels[3], (Rgba{255, 255, 255, 255}));
  Release(source);
  Release(target);
}

TEST_F(StateCacheCopy, TheAlphaBlendFlagBlendsOverTheDestination) {
  Target source = MakeSource(1, 1, {{255, 0, 0, 128}});
  Target target = MakeTarget(2, 2);
  Fill(target.target, {0, 0, 255, 255});
  ASSERT_EQ(CopyTextureStretched(source.view, target.target, nullptr, nullptr, 0, 1), 0);
  // Alpha is blended by the same factors as colour: 128 * 0.502 + 255 * 0.498 = 191.
  EXPECT_TRUE(Near(Read(target.texture)[0], {128, 0, 127, 191}));
  // Without it the destination is overwritten, alpha included.
  Fill(target.target, {0, 0, 255, 255});
  ASSERT_EQ(CopyTextureStretched(source.view, target.target, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(Read(target.texture)[3], (Rgba{255, 0, 0, 128}));
  Release(source);
  Release(target);
}

TEST_F(StateCacheCopy, EachCopyIsOneDrawCall) {
  Target source = MakeSource(1, 1, {kRed});
  Target target = MakeTarget(2, 2);
  // The counter may already hold earlier draws, so the test looks at the difference.
  const int calls = GetFrameDrawCallCount();
  CopyTextureStretched(source.view, target.target, nullptr, nullptr, 0, 0);
  CopyTextureStretched(source.view, target.target, nullptr, nullptr, 1, 1);
  EXPECT_EQ(GetFrameDrawCallCount(), calls + 2);
  Release(source);
  Release(target);
}

TEST_F(StateCacheCopy, InvalidArgumentsDrawNothing) {
  Target source = MakeSource(1, 1, {kRed});
  Target target = MakeTarget(2, 2);
  Fill(target.target, kGrey);
  // `empty` has width 1 - 1 = 0 although its height is 1; `inverted` has its right and bottom
  // before its left and top.
  const RECT empty{1, 1, 1, 2}, inverted{2, 2, 0, 0};
  const int calls = GetFrameDrawCallCount();
  EXPECT_EQ(CopyTextureStretched(nullptr, target.target, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(CopyTextureStretched(source.view, nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(CopyTextureStretched(source.view, target.target, &empty, nullptr, 0, 0), -1);
  EXPECT_EQ(CopyTextureStretched(source.view, target.target, nullptr, &inverted, 0, 0), -1);
  // The refusals come before the draw is counted, and the pixel check below shows that the target
  // was not touched.
  EXPECT_EQ(GetFrameDrawCallCount(), calls);
  EXPECT_EQ(Read(target.texture)[0], kGrey);
  Release(source);
  Release(target);
}

TEST_F(StateCacheCopy, ThePipelineIsHandedBackAsRecorded) {
  // A pipeline of the cache's own: alpha blending into `target` with a
  // viewport over its left half.
  Target target = MakeTarget(4, 4);
  Target other = MakeTarget(4, 4);
  Target half = MakeSource(1, 1, {{255, 255, 255, 128}});
  Target source = MakeSource(1, 1, {kRed});
  ASSERT_EQ(SetBlendRow(1), 0);
  DrawQuad(target.target, 4, 4, half.view);
  // Comes after DrawQuad, so that nothing the draw binds can replace it.
  BindViewport({0, 0, 2, 4, 0, 1});
  // A copy by value, because `after` below refers to the live record; a reference here would
  // compare the record with itself.
  const D3D11BoundObjects before = D3D11State.bound;

  // The other target, source and sampling mode make the copy bind objects unlike those recorded.
  ASSERT_EQ(CopyTextureStretched(source.view, other.target, nullptr, nullptr, 1, 0), 0);
  const D3D11BoundObjects& after = D3D11State.bound;
  EXPECT_EQ(after.topology, before.topology);
  EXPECT_EQ(after.inputLayout, before.inputLayout);
  EXPECT_EQ(after.vertexShader, before.vertexShader);
  EXPECT_EQ(after.pixelShader, before.pixelShader);
  EXPECT_EQ(after.vertexBuffer, before.vertexBuffer);
  EXPECT_EQ(after.renderTargets[0], before.renderTargets[0]);
  EXPECT_EQ(after.pixelResources[0], before.pixelResources[0]);
  EXPECT_EQ(after.viewport.Width, before.viewport.Width);

  // Draw again without binding anything: it must land in `target`, blended,
  // in the left half only, sampling `half`.
  Fill(target.target, {0, 0, 0, 255});
  // Goes straight to the context, past ApplyPipelineState. The comparisons above cover the record
  // alone; this draw shows whether the device really has the same objects bound.
  D3D11.context->Draw(4, 0);
  const std::vector<Rgba> pixels = Read(target.texture);
  // White at alpha 128 over black gives 255 * 0.502 = 128, and alpha 128 * 0.502 + 255 * 0.498 =
  // 191. An overwrite would have left 255 and 128.
  EXPECT_TRUE(Near(pixels[0], {128, 128, 128, 191}));
  EXPECT_TRUE(Near(pixels[1], {128, 128, 128, 191}));
  EXPECT_EQ(pixels[2], (Rgba{0, 0, 0, 255}));
  // Still the copied red: the extra draw did not go to the copy's target.
  EXPECT_EQ(Read(other.texture)[0], kRed);
  Release(source);
  Release(half);
  Release(other);
  Release(target);
}

}  // namespace
}  // namespace d3d11test
