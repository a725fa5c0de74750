// Every state kind with its description: blend, depth-stencil, rasterizer
// and sampler, against hand-computed pixels; invalid descriptions fail.
#include "D3D11TestSupport.h"

namespace d3dtest {
namespace {

// kNone doubles as the cleared background in these tests: a pixel that still equals it was not
// drawn.
constexpr Rgba kNone{0, 0, 0, 0}, kRed{255, 0, 0, 255}, kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

// Gives a valid description with stencil off, full masks and the same neutral operations on both
// faces, so the facing of a quad has no effect. Tests change the field they are about and leave
// the rest.
D3D11_DEPTH_STENCIL_DESC DepthDesc(BOOL enable, D3D11_DEPTH_WRITE_MASK write, D3D11_COMPARISON_FUNC func) {
  D3D11_DEPTH_STENCIL_DESC d{enable, write, func, FALSE, 0xff, 0xff, {}, {}};
  d.FrontFace = d.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  return d;
}

// Culling is off, so the winding of the quads does not matter. Depth clipping is on and scissor
// and bias are off, which lets a test turn on one feature at a time.
D3D11_RASTERIZER_DESC RasterDesc() {
  return {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
}

// ---- blend ------------------------------------------------------------------

struct BlendCase {
  // Becomes the suffix of the test name, so it must be unique within the suite and made of
  // letters, digits or underscores.
  const char* name;
  D3D11_RENDER_TARGET_BLEND_DESC rt;
  Rgba expected;  // source (204, 102, 51, 153) over destination (51, 102, 153, 255)
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.name; }

// googletest builds a new fixture object for each case, so state set by one blend case is not held
// over in the test object of the next.
class BlendTest : public Device, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendTest, CombinesSourceAndDestination) {
  const BlendCase& c = GetParam();
  // As fractions the destination is (0.2, 0.4, 0.6, 1) and the source drawn over it (0.8, 0.4,
  // 0.2, 0.6). The clear has to come first, because the blend reads what it left in the target.
  Clear({51, 102, 153, 255});
  D3D11_BLEND_DESC d{};
  d.RenderTarget[0] = c.rt;
  Com<ID3D11BlendState> blend;
  ASSERT_EQ(device->CreateBlendState(&d, blend.out()), S_OK);
  // Read by the BLEND_FACTOR and INV_BLEND_FACTOR cases alone; the other factors ignore it.
  const float factor[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  context->OMSetBlendState(blend.get(), factor, 0xffffffff);
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, {204, 102, 51, 153});
  Draw(v);
  // (4, 4) lies well inside the 8 x 8 quad, away from edge rules. Near leaves room for rounding,
  // as some results fall on a half: 0.25 * 51 + 0.75 * 153 = 127.5.
  EXPECT_TRUE(Near(At(Pixels(), 4, 4), c.expected));
}

// Takes the arguments in the order of the struct's fields. The default mask 15 is red, green, blue
// and alpha together: 1 + 2 + 4 + 8.
constexpr D3D11_RENDER_TARGET_BLEND_DESC Rt(BOOL on, D3D11_BLEND s, D3D11_BLEND d, D3D11_BLEND_OP op, D3D11_BLEND sa,
                                            D3D11_BLEND da, D3D11_BLEND_OP opa, UINT8 mask = 15) {
  return {on, s, d, op, sa, da, opa, mask};
}

// Results clamp to 0 to 255. Subtract is source minus destination, so red is 204 - 51 = 153 and
// blue 51 - 153 becomes 0; ReverseSubtract swaps them, giving blue 102. Min and Max ignore the
// factors. InvDestColor gives red 0.8 * (1 - 0.2) = 0.64, or 163, and alpha 0 because the
// destination alpha is 1. The write masks hold with blending off too: channels left out keep the
// destination value.
INSTANTIATE_TEST_SUITE_P(
    States, BlendTest,
    ::testing::Values(
        BlendCase{"Off", Rt(FALSE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD), {204, 102, 51, 153}},
        BlendCase{"OneZero", Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD), {204, 102, 51, 153}},
        // 0.8 * 0.6 + 0.2 * 0.4 = 0.56; alpha 0.6 * 0.6 + 0.4 = 0.76.
        BlendCase{"AlphaBlend", Rt(TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD), {143, 102, 92, 194}},
        BlendCase{"Add", Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD), {255, 204, 204, 255}},
        BlendCase{"ReverseSubtract", Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT), {0, 0, 102, 102}},
        BlendCase{"Subtract", Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_SUBTRACT), {153, 0, 0, 0}},
        BlendCase{"Min", Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MIN, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MIN), {51, 102, 51, 153}},
        BlendCase{"Max", Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX), {204, 102, 153, 255}},
        // Multiply: 0.8 * 0.2 = 0.16, 0.4 * 0.4 = 0.16, 0.2 * 0.6 = 0.12.
        BlendCase{"DestColor", Rt(TRUE, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD), {41, 41, 31, 153}},
        BlendCase{"InvDestColor", Rt(TRUE, D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD), {163, 61, 20, 0}},
        // Factor 0.25: 0.25 * src + 0.75 * dst.
        BlendCase{"BlendFactor", Rt(TRUE, D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_INV_BLEND_FACTOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_INV_BLEND_FACTOR, D3D11_BLEND_OP_ADD), {89, 102, 128, 230}},
        // min(As, 1 - Ad) = 0.
        BlendCase{"SrcAlphaSat", Rt(TRUE, D3D11_BLEND_SRC_ALPHA_SAT, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD), {0, 0, 0, 153}},
        BlendCase{"WriteMaskRedAlpha", Rt(FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_ALPHA), {204, 102, 153, 153}},
        BlendCase{"WriteMaskNone", Rt(FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0), {51, 102, 153, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

using StateTest = Device;

// A GL clear obeys the colour mask and the scissor box, while a D3D11 clear fills the whole view.
// The clear must therefore work around the state that the draw before it left in GL.
TEST_F(StateTest, ClearIgnoresWriteMaskAndScissor) {
  D3D11_BLEND_DESC d{};
  d.RenderTarget[0] = Rt(FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0);
  Com<ID3D11BlendState> masked;
  ASSERT_EQ(device->CreateBlendState(&d, masked.out()), S_OK);
  D3D11_RASTERIZER_DESC rd = RasterDesc();
  rd.ScissorEnable = TRUE;
  Com<ID3D11RasterizerState> rs;
  ASSERT_EQ(device->CreateRasterizerState(&rd, rs.out()), S_OK);
  D3D11_RECT r{0, 0, 1, 1};
  context->RSSetScissorRects(1, &r);
  context->RSSetState(rs.get());
  context->OMSetBlendState(masked.get(), nullptr, 0xffffffff);
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, kRed);
  Draw(v);  // applies the state to GL
  Clear(kWhite);
  auto px = Pixels();
  // (0, 0) is inside the scissor rectangle, so it shows that the write mask was ignored; (40, 40)
  // is outside it and shows the same for the scissor.
  EXPECT_EQ(At(px, 0, 0), kWhite);
  EXPECT_EQ(At(px, 40, 40), kWhite);
}

TEST_F(StateTest, InvalidBlendDescriptionsFail) {
  // One field is wrong in each case. Blend factors start at 1, operations run from 1 to 5, and the
  // write mask has four bits, so 16 is the first value beyond it. That last case has blending off,
  // so the mask must be checked regardless.
  struct Bad { D3D11_RENDER_TARGET_BLEND_DESC rt; } cases[] = {
      {Rt(TRUE, D3D11_BLEND(0), D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD)},
      {Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP(0), D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD)},
      {Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP(6))},
      // Colour factors mean nothing for alpha.
      {Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD)},
      {Rt(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_OP_ADD)},
      {Rt(FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 16)},
  };
  for (const Bad& c : cases) {
    D3D11_BLEND_DESC d{};
    d.RenderTarget[0] = c.rt;
    // Starts as a non-null dummy, so the check below proves that a failed call writes null to the
    // out pointer. It must never be dereferenced.
    ID3D11BlendState* state = reinterpret_cast<ID3D11BlendState*>(1);
    EXPECT_TRUE(FAILED(device->CreateBlendState(&d, &state)));
    EXPECT_EQ(state, nullptr);
  }
  EXPECT_TRUE(FAILED(device->CreateBlendState(nullptr, nullptr)));
}

TEST_F(StateTest, IndependentBlendGivesEachTargetItsOwnDescription) {
  Com<ID3D11RenderTargetView> rtv2;
  Com<ID3D11Texture2D> second = MakeTarget(DXGI_FORMAT_R8G8B8A8_UNORM, W, H, rtv2);
  D3D11_BLEND_DESC d{};
  // Without this flag D3D11 applies RenderTarget[0] to all targets, and the zero mask given to
  // target 1 would have no effect.
  d.IndependentBlendEnable = TRUE;
  d.RenderTarget[0] = Rt(FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD);
  d.RenderTarget[1] = Rt(FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0);
  Com<ID3D11BlendState> blend;
  ASSERT_EQ(device->CreateBlendState(&d, blend.out()), S_OK);
  ID3D11RenderTargetView* views[] = {rtv.get(), rtv2.get()};
  context->OMSetRenderTargets(2, views, dsv.get());
  // 0.5 * 255 = 127.5, stored as 128 in the second target, which is the value looked for after the
  // draw.
  const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  context->ClearRenderTargetView(rtv2.get(), grey);
  context->OMSetBlendState(blend.get(), nullptr, 0xffffffff);
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, kRed);
  Draw(v);
  EXPECT_EQ(At(Pixels(), 3, 3), kRed);
  std::vector<uint8_t> other = ReadBack(second.get());
  EXPECT_EQ(other[0], 128);  // target 1 kept by its write mask
}

// ---- depth and stencil -----------------------------------------------------

struct DepthCase {
  // The fragment's depth is the left operand and the stored depth the right, so LESS passes for a
  // fragment nearer than 0.5.
  D3D11_COMPARISON_FUNC func;
  bool passes[3];  // fragments at z 0.25, 0.5, 0.75 against a depth of 0.5
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << "comparison " << static_cast<int>(c.func); }

class DepthFuncTest : public Device, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DepthFuncTest, ComparesAgainstTheDepthBuffer) {
  const DepthCase& c = GetParam();
  Clear(kNone, 0.5f);
  // Writes are off, so the buffer keeps the cleared 0.5 while the quads are drawn. EQUAL relies on
  // the clear value and the quad's z turning into the same stored depth.
  D3D11_DEPTH_STENCIL_DESC d = DepthDesc(TRUE, D3D11_DEPTH_WRITE_MASK_ZERO, c.func);
  Com<ID3D11DepthStencilState> state;
  ASSERT_EQ(device->CreateDepthStencilState(&d, state.out()), S_OK);
  context->OMSetDepthStencilState(state.get(), 0);
  std::vector<Vertex> v;
  const float z[3] = {0.25f, 0.5f, 0.75f};
  // The quads stand side by side at x 0, 8 and 16, so none covers another, and one draw tests all
  // three depths. The pixels read back are 4, 12 and 20, the middle of each.
  for (int i = 0; i < 3; ++i) Quad(v, 8.0f * i, 0, 8.0f * i + 8, 8, z[i], kRed);
  Draw(v);
  auto px = Pixels();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(At(px, 8 * i + 4, 4), c.passes[i] ? kRed : kNone) << "z " << z[i];
}

// Covers all eight D3D11 comparison functions.
INSTANTIATE_TEST_SUITE_P(Comparisons, DepthFuncTest,
                         ::testing::Values(DepthCase{D3D11_COMPARISON_NEVER, {false, false, false}},
                                           DepthCase{D3D11_COMPARISON_LESS, {true, false, false}},
                                           DepthCase{D3D11_COMPARISON_EQUAL, {false, true, false}},
                                           DepthCase{D3D11_COMPARISON_LESS_EQUAL, {true, true, false}},
                                           DepthCase{D3D11_COMPARISON_GREATER, {false, false, true}},
                                           DepthCase{D3D11_COMPARISON_NOT_EQUAL, {true, false, true}},
                                           DepthCase{D3D11_COMPARISON_GREATER_EQUAL, {false, true, true}},
                                           DepthCase{D3D11_COMPARISON_ALWAYS, {true, true, true}}));

TEST_F(StateTest, DepthWriteMaskAndDisabledDepth) {
  Clear(kNone, 0.5f);
  D3D11_DEPTH_STENCIL_DESC noWrite = DepthDesc(TRUE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS);
  // Picks values that would show if they were obeyed: NEVER would reject the quad, and the ALL
  // mask would store its 0.9. With DepthEnable off both are ignored.
  D3D11_DEPTH_STENCIL_DESC off = DepthDesc(FALSE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_NEVER);
  Com<ID3D11DepthStencilState> a, b;
  ASSERT_EQ(device->CreateDepthStencilState(&noWrite, a.out()), S_OK);
  ASSERT_EQ(device->CreateDepthStencilState(&off, b.out()), S_OK);
  context->OMSetDepthStencilState(a.get(), 0);
  std::vector<Vertex> first, second;
  // Both quads pass LESS against 0.5. Had the first stored its 0.2, the second at 0.3 would fail
  // and the pixel would stay white.
  Quad(first, 0, 0, 8, 8, 0.2f, kWhite);
  Quad(second, 0, 0, 8, 8, 0.3f, kRed);
  Draw(first);
  Draw(second);  // passes: the first wrote no depth
  EXPECT_EQ(At(Pixels(), 4, 4), kRed);
  // Depth disabled: drawn whatever the function, and nothing written.
  context->OMSetDepthStencilState(b.get(), 0);
  std::vector<Vertex> far;
  Quad(far, 8, 0, 16, 8, 0.9f, kWhite);
  Draw(far);
  EXPECT_EQ(At(Pixels(), 12, 4), kWhite);
  std::vector<uint8_t> depth = ReadBack(depthTexture.get());
  uint32_t value;
  // Reads pixel (12, 0), inside the last quad, at four bytes per pixel. The low 24 bits are the
  // depth; one step is about 6e-8, so the tolerance of 1e-6 allows for rounding but not for a
  // stored 0.9.
  std::memcpy(&value, depth.data() + 12 * 4, 4);
  EXPECT_NEAR(double(value & 0xffffff) / 0xffffff, 0.5, 1e-6);
}

TEST_F(StateTest, StencilReplaceThenEqualMasksTheSecondDraw) {
  // Depth is disabled so that the stencil test alone decides which pixels are drawn.
  D3D11_DEPTH_STENCIL_DESC write = DepthDesc(FALSE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_ALWAYS);
  write.StencilEnable = TRUE;
  write.FrontFace = write.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_REPLACE, D3D11_COMPARISON_ALWAYS};
  D3D11_DEPTH_STENCIL_DESC test = write;
  // Draws where the stencil equals the reference and adds one there. Pixels that fail keep their
  // value, so the read-back tells tested areas from untouched ones.
  test.FrontFace = test.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_INCR_SAT, D3D11_COMPARISON_EQUAL};
  Com<ID3D11DepthStencilState> a, b;
  ASSERT_EQ(device->CreateDepthStencilState(&write, a.out()), S_OK);
  ASSERT_EQ(device->CreateDepthStencilState(&test, b.out()), S_OK);
  // The reference value is bound along with the state and is not part of the description. REPLACE
  // writes this 7, and the second state is bound with 7 as well so that EQUAL matches inside the
  // mark.
  context->OMSetDepthStencilState(a.get(), 7);
  std::vector<Vertex> mark, all;
  Quad(mark, 8, 8, 24, 24, 0.5f, kBlack);
  Quad(all, 0, 0, float(W), float(H), 0.5f, kRed);
  // The mark has to be drawn before the full-size quad, which depends on the stencil values it
  // leaves. The test makes no clear of its own, so it counts on the fixture starting with an empty
  // target and stencil 0.
  Draw(mark);
  context->OMSetDepthStencilState(b.get(), 7);
  Draw(all);
  auto px = Pixels();
  EXPECT_EQ(At(px, 10, 10), kRed);
  EXPECT_EQ(At(px, 30, 30), kNone);
  // D3D's stencil byte sits above the 24 depth bits: 7, then incremented to 8.
  std::vector<uint8_t> depth = ReadBack(depthTexture.get());
  // Byte 3 of a little-endian pixel is its top byte. (10, 10) is inside the marked square from 8
  // to 24, and (30, 30) is outside it.
  EXPECT_EQ(depth[(10 * W + 10) * 4 + 3], 8);
  EXPECT_EQ(depth[(30 * W + 30) * 4 + 3], 0);
}

TEST_F(StateTest, InvalidDepthStencilDescriptionsFail) {
  D3D11_DEPTH_STENCIL_DESC cases[4];
  // Begins with valid descriptions, then breaks one thing in each: comparison functions and
  // stencil operations run from 1 to 8, and the write mask is 0 or 1. The stencil case also
  // enables stencil, so the bad operation is in use.
  for (auto& c : cases) c = DepthDesc(TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS);
  cases[0].DepthFunc = D3D11_COMPARISON_FUNC(0);
  cases[1].DepthFunc = D3D11_COMPARISON_FUNC(9);
  cases[2].DepthWriteMask = D3D11_DEPTH_WRITE_MASK(2);
  cases[3].StencilEnable = TRUE;
  cases[3].FrontFace.StencilPassOp = D3D11_STENCIL_OP(9);
  for (auto& c : cases) {
    Com<ID3D11DepthStencilState> s;
    EXPECT_TRUE(FAILED(device->CreateDepthStencilState(&c, s.out())));
    EXPECT_FALSE(s);
  }
}

// ---- rasterizer --------------------------------------------------------------

TEST_F(StateTest, WireframeDrawsEdgesOnly) {
  D3D11_RASTERIZER_DESC rd = RasterDesc();
  rd.FillMode = D3D11_FILL_WIREFRAME;
  Com<ID3D11RasterizerState> rs;
  ASSERT_EQ(device->CreateRasterizerState(&rd, rs.out()), S_OK);
  context->RSSetState(rs.get());
  std::vector<Vertex> v;
  // Half-pixel corners put the edges through pixel centres: y = 4.5 is the centre of row 4, where
  // the top edge is looked for.
  Quad(v, 4.5f, 4.5f, 40.5f, 40.5f, 0.5f, kRed);
  Draw(v);
  auto px = Pixels();
  EXPECT_EQ(At(px, 20, 4), kRed);   // top edge
  // The diagonal shared by the quad's two triangles is drawn as well. In row 15 it would pass
  // through pixel 15 or 29, depending on how the quad is split, so pixel 30 is clear of both.
  EXPECT_EQ(At(px, 30, 15), kNone);  // inside
}

TEST_F(StateTest, DepthClipOffClampsInsteadOfClipping) {
  // ALWAYS keeps the depth test out of the result. Under LESS, a depth clamped to 1 would fail
  // against a buffer cleared to 1, and the quad would be missing for the wrong reason.
  D3D11_DEPTH_STENCIL_DESC always = DepthDesc(TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_ALWAYS);
  Com<ID3D11DepthStencilState> ds;
  ASSERT_EQ(device->CreateDepthStencilState(&always, ds.out()), S_OK);
  context->OMSetDepthStencilState(ds.get(), 0);
  for (BOOL clip : {TRUE, FALSE}) {
    D3D11_RASTERIZER_DESC rd = RasterDesc();
    rd.DepthClipEnable = clip;
    Com<ID3D11RasterizerState> rs;
    ASSERT_EQ(device->CreateRasterizerState(&rd, rs.out()), S_OK);
    context->RSSetState(rs.get());
    // Cleared in each round, so the second result cannot come from the first.
    Clear(kNone);
    std::vector<Vertex> v;
    // z = 1.5 is beyond the far limit of 1: with clipping on the quad is removed, with it off the
    // depth is clamped to 1 and the quad is drawn.
    Quad(v, 0, 0, 8, 8, 1.5f, kRed);
    Draw(v);
    EXPECT_EQ(At(Pixels(), 4, 4), clip ? kNone : kRed) << "DepthClipEnable " << clip;
  }
}

TEST_F(StateTest, DepthBiasPullsCoplanarGeometryForward) {
  Clear(kNone, 0.5f);
  for (int bias : {0, -1000}) {
    D3D11_RASTERIZER_DESC rd = RasterDesc();
    // The unit is the smallest step of the depth format. With 24 bits, -1000 is about -0.00006,
    // enough to bring 0.5 just under the stored 0.5.
    rd.DepthBias = bias;
    Com<ID3D11RasterizerState> rs;
    ASSERT_EQ(device->CreateRasterizerState(&rd, rs.out()), S_OK);
    context->RSSetState(rs.get());
    std::vector<Vertex> v;
    // The unbiased quad covers x 0 to 8 and the biased one 8 to 16, so the two results can be read
    // from one image.
    Quad(v, bias ? 8.0f : 0.0f, 0, bias ? 16.0f : 8.0f, 8, 0.5f, kRed);
    Draw(v);  // LESS against the equal cleared depth: only the biased one passes
  }
  auto px = Pixels();
  EXPECT_EQ(At(px, 4, 4), kNone);
  EXPECT_EQ(At(px, 12, 4), kRed);
}

TEST_F(StateTest, InvalidRasterizerDescriptionsFail) {
  D3D11_RASTERIZER_DESC a = RasterDesc(), b = RasterDesc();
  // Fill modes are 2 and 3 and cull modes 1 to 3, so these lie just outside their ranges.
  a.FillMode = D3D11_FILL_MODE(1);
  b.CullMode = D3D11_CULL_MODE(4);
  Com<ID3D11RasterizerState> s;
  EXPECT_TRUE(FAILED(device->CreateRasterizerState(&a, s.out())));
  EXPECT_TRUE(FAILED(device->CreateRasterizerState(&b, s.out())));
  EXPECT_FALSE(s);
}

// ---- samplers ----------------------------------------------------------------

class SamplerTest : public Device {
 protected:
  // Samples a 2 x 1 texture (black | white) across [0, 48) with u from
  // u0 to u1, on a one-row band.
  std::vector<Rgba> Sample(const D3D11_SAMPLER_DESC& sd, float u0, float u1) {
    Clear(kNone);
    const Rgba texels[2] = {kBlack, kWhite};
    D3D11_TEXTURE2D_DESC td{2, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // The row pitch is 8 bytes: two texels of four bytes each.
    D3D11_SUBRESOURCE_DATA init{texels, 8, 0};
    Com<ID3D11Texture2D> tex;
    // ASSERT macros return without a value and so do not compile in a function that returns a
    // vector; EXPECT is used for the setup here.
    EXPECT_EQ(device->CreateTexture2D(&td, &init, tex.out()), S_OK);
    Com<ID3D11ShaderResourceView> srv;
    EXPECT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, srv.out()), S_OK);
    Com<ID3D11SamplerState> sampler;
    EXPECT_EQ(device->CreateSamplerState(&sd, sampler.out()), S_OK);
    ID3D11ShaderResourceView* views[] = {srv.get()};
    ID3D11SamplerState* samplers[] = {sampler.get()};
    context->PSSetShaderResources(0, 1, views);
    context->PSSetSamplers(0, 1, samplers);
    context->PSSetShader(texturedPs.get(), nullptr, 0);
    std::vector<Vertex> v;
    // v stays at 0.5, the centre of the single texel row. u is interpolated, so pixel i gets u0 +
    // (i + 0.5) / 48 * (u1 - u0).
    Quad(v, 0, 0, 48, 4, 0.5f, kWhite, u0, 0.5f, u1, 0.5f);
    Draw(v);
    auto px = Pixels();
    // Returns row 2, inside the band of rows 0 to 3, as 48 pixels. The target must be at least
    // that wide.
    return std::vector<Rgba>(px.begin() + 2 * W, px.begin() + 2 * W + 48);
  }
  // Uses one address mode for all three axes. The border colour is opaque red, which matches
  // neither texel.
  static D3D11_SAMPLER_DESC Desc(D3D11_FILTER f, D3D11_TEXTURE_ADDRESS_MODE a) {
    return {f, a, a, a, 0, 1, D3D11_COMPARISON_NEVER, {1, 0, 0, 1}, 0, D3D11_FLOAT32_MAX};
  }
};

TEST_F(SamplerTest, PointAndLinearFiltering) {
  auto point = Sample(Desc(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP), 0, 1);
  // Pixel 23 has u = 23.5 / 48 = 0.49 and pixel 24 has 0.51, so the step between the texels falls
  // exactly between them.
  EXPECT_EQ(point[23], kBlack);
  EXPECT_EQ(point[24], kWhite);
  // Linear: texel centres at u 0.25 and 0.75; pixel 24 has u = 24.5 / 48,
  // weight (u * 2 - 0.5) = 0.5208 of white: 132.8.
  auto linear = Sample(Desc(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP), 0, 1);
  EXPECT_TRUE(Near(linear[24], {133, 133, 133, 255}, 2));
  // Pixel 2 has u = 0.05, before the first texel centre, and pixel 46 has 0.97, after the last.
  // Clamping repeats the edge texel there, so no blending shows; wrapping would mix in the other
  // colour.
  EXPECT_EQ(linear[2], kBlack);
  EXPECT_EQ(linear[46], kWhite);
}

struct AddressCase {
  const char* name;
  D3D11_TEXTURE_ADDRESS_MODE mode;
  Rgba at[4];  // u = -0.75, -0.25, 1.25, 1.75
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class AddressTest : public SamplerTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, AddressesOutsideZeroToOne) {
  const AddressCase& c = GetParam();
  // u runs from -1 to 2 over 48 pixels: 1/16 per pixel.
  auto row = Sample(Desc(D3D11_FILTER_MIN_MAG_MIP_POINT, c.mode), -1, 2);
  // Pixel 4 has u = -1 + 4.5 / 16 = -0.719. Each of the four is 1/32 above the rounded value
  // listed in AddressCase, still far from the texel edges at multiples of 0.5.
  const int xs[4] = {4, 12, 36, 44};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(row[xs[i]], c.at[i]) << "pixel " << xs[i];
}

// Must stay equal to the border colour set in SamplerTest::Desc.
constexpr Rgba kBorder{255, 0, 0, 255};
INSTANTIATE_TEST_SUITE_P(
    Modes, AddressTest,
    ::testing::Values(AddressCase{"Wrap", D3D11_TEXTURE_ADDRESS_WRAP, {kBlack, kWhite, kBlack, kWhite}},
                      AddressCase{"Mirror", D3D11_TEXTURE_ADDRESS_MIRROR, {kWhite, kBlack, kWhite, kBlack}},
                      AddressCase{"Clamp", D3D11_TEXTURE_ADDRESS_CLAMP, {kBlack, kBlack, kWhite, kWhite}},
                      AddressCase{"Border", D3D11_TEXTURE_ADDRESS_BORDER, {kBorder, kBorder, kBorder, kBorder}},
                      AddressCase{"MirrorOnce", D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, {kWhite, kBlack, kWhite, kWhite}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SamplerTest, InvalidSamplerDescriptionsFail) {
  D3D11_SAMPLER_DESC cases[5];
  // All start valid, and each then gets one fault: a filter value that is not in the enumeration,
  // an address mode below 1, anisotropy above 16, a comparison filter without a comparison
  // function, and a LOD range whose minimum exceeds its maximum.
  for (auto& c : cases) c = Desc(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
  cases[0].Filter = D3D11_FILTER(0x02);
  cases[1].AddressU = D3D11_TEXTURE_ADDRESS_MODE(0);
  cases[2].Filter = D3D11_FILTER_ANISOTROPIC, cases[2].MaxAnisotropy = 17;
  cases[3].Filter = D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT, cases[3].ComparisonFunc = D3D11_COMPARISON_FUNC(0);
  cases[4].MinLOD = 2, cases[4].MaxLOD = 1;
  for (auto& c : cases) {
    Com<ID3D11SamplerState> s;
    EXPECT_TRUE(FAILED(device->CreateSamplerState(&c, s.out())));
    EXPECT_FALSE(s);
  }
  // Anisotropy 16 is accepted with filters that do not use it.
  D3D11_SAMPLER_DESC ok = Desc(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP);
  ok.MaxAnisotropy = 16;
  ok.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
  Com<ID3D11SamplerState> s;
  EXPECT_EQ(device->CreateSamplerState(&ok, s.out()), S_OK);
  D3D11_SAMPLER_DESC back{};
  // The description must come back as given, with 16 still in place although a point filter makes
  // no use of it.
  s->GetDesc(&back);
  EXPECT_EQ(back.MaxAnisotropy, 16u);
}

}  // namespace
}  // namespace d3dtest
