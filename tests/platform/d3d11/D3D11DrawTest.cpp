// Drawing through the stand-in, read back and compared with what Direct3D
// produces for the same vertices: top-left origin, pixel centres at .5,
// clockwise front faces, depth in [0, 1], textures top row first.
#include "D3D11TestSupport.h"

namespace d3dtest {
namespace {

using DrawTest = Device;

// kNone is what an untouched pixel is expected to hold, so comparing with it means that nothing
// was drawn there.
constexpr Rgba kNone{0, 0, 0, 0}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kYellow{255, 255, 0, 255};

TEST_F(DrawTest, QuadCoversExactlyItsPixelsFromTheTopLeft) {
  std::vector<Vertex> v;
  Quad(v, 10, 5, 20, 12, 0.5f, kRed);
  Draw(v);
  auto px = Pixels();
  for (int y = 0; y < int(H); ++y)
    for (int x = 0; x < int(W); ++x) {
      // The edges lie on whole coordinates and the pixel centres at .5, so the ranges are
      // half-open: column 10 (centre 10.5) is covered and column 20 (centre 20.5) is not. That
      // makes 10 x 7 pixels. An image flipped vertically or shifted by half a pixel fails here.
      const bool inside = x >= 10 && x < 20 && y >= 5 && y < 12;
      ASSERT_EQ(At(px, x, y), inside ? kRed : kNone) << "at " << x << ", " << y;
    }
}

// A textured, alpha-blended, depth-tested and scissored scene; every pixel
// is checked against the value worked out by hand.
TEST_F(DrawTest, SceneMatchesHandComputedPixels) {
  // The blue of 64 is neither 0 nor 255, so the blended quad has a background that shows in its
  // result.
  Clear({0, 0, 64, 255});
  // 2 x 2 texture, top row first: red, green / blue, white.
  const Rgba texels[4] = {kRed, kGreen, kBlue, kWhite};
  D3D11_TEXTURE2D_DESC td{2, 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE,
                          D3D11_BIND_SHADER_RESOURCE, 0, 0};
  // The row pitch is 8 bytes: two texels of four bytes each.
  D3D11_SUBRESOURCE_DATA init{texels, 8, 0};
  Com<ID3D11Texture2D> tex;
  ASSERT_EQ(device->CreateTexture2D(&td, &init, tex.out()), S_OK);
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, srv.out()), S_OK);
  D3D11_SAMPLER_DESC sd{D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
                        D3D11_TEXTURE_ADDRESS_CLAMP, 0, 1, D3D11_COMPARISON_NEVER, {0, 0, 0, 0}, 0, D3D11_FLOAT32_MAX};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(device->CreateSamplerState(&sd, sampler.out()), S_OK);

  // A: the texture on [0, 32) x [0, 24).
  context->PSSetShader(texturedPs.get(), nullptr, 0);
  ID3D11ShaderResourceView* views[] = {srv.get()};
  ID3D11SamplerState* samplers[] = {sampler.get()};
  context->PSSetShaderResources(0, 1, views);
  context->PSSetSamplers(0, 1, samplers);
  std::vector<Vertex> a;
  // Two texels across 32 pixels and two down 24 give blocks of 16 x 12. With point filtering their
  // borders are sharp, so the expected colours switch exactly at column 16 and row 12.
  Quad(a, 0, 0, 32, 24, 0.5f, kWhite);
  Draw(a);
  context->PSSetShader(colorPs.get(), nullptr, 0);

  // C: depth. Green at z 0.3 on [8, 40) x [30, 46), then red at z 0.6 on
  // [24, 56) x [34, 44): red survives only where green is not.
  std::vector<Vertex> c;
  // Both quads go into one draw, and triangles take effect in list order. Where they overlap, on
  // [24, 40) x [34, 44), green has already stored 0.3 and red at 0.6 fails the depth test. Red is
  // left on [40, 56).
  Quad(c, 8, 30, 40, 46, 0.3f, kGreen);
  Quad(c, 24, 34, 56, 44, 0.6f, kRed);
  Draw(c);

  // B: white at alpha 128 blended over the clear colour on [40, 60) x [4, 20).
  D3D11_BLEND_DESC bd{};
  // Source alpha weighs the new colour and its complement the old one, for colour and alpha alike.
  // The final 15 is the write mask with all four channels on.
  bd.RenderTarget[0] = {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
                        D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 15};
  Com<ID3D11BlendState> blend;
  ASSERT_EQ(device->CreateBlendState(&bd, blend.out()), S_OK);
  context->OMSetBlendState(blend.get(), nullptr, 0xffffffff);
  std::vector<Vertex> b;
  Quad(b, 40, 4, 60, 20, 0.5f, {255, 255, 255, 128});
  Draw(b);
  // A null blend state restores the default, which overwrites without blending, so the last quad
  // is not mixed with what lies below it.
  context->OMSetBlendState(nullptr, nullptr, 0xffffffff);

  // D: a full-screen yellow quad, depth off, scissored to columns [60, 64).
  D3D11_DEPTH_STENCIL_DESC dsd{FALSE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_ALWAYS, FALSE, 0xff, 0xff, {}, {}};
  dsd.FrontFace = dsd.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  Com<ID3D11DepthStencilState> noDepth;
  ASSERT_EQ(device->CreateDepthStencilState(&dsd, noDepth.out()), S_OK);
  // The second TRUE in this row turns the scissor test on. A scissor rectangle has no effect
  // without it, and the yellow quad would then cover the whole scene.
  D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0, 0, TRUE, TRUE, FALSE, FALSE};
  Com<ID3D11RasterizerState> scissored;
  ASSERT_EQ(device->CreateRasterizerState(&rd, scissored.out()), S_OK);
  context->OMSetDepthStencilState(noDepth.get(), 0);
  context->RSSetState(scissored.get());
  D3D11_RECT scissor{60, 0, 64, 48};
  context->RSSetScissorRects(1, &scissor);
  std::vector<Vertex> d;
  Quad(d, 0, 0, float(W), float(H), 0.5f, kYellow);
  Draw(d);

  // The tests run from the last thing drawn to the first where areas meet: yellow comes first
  // because it was painted over everything in its columns, and green comes before red because it
  // wins the overlap. What no test claims is still the clear colour.
  auto expected = [](int x, int y) -> Rgba {
    if (x >= 60) return kYellow;
    if (x < 32 && y < 24) return x < 16 ? (y < 12 ? kRed : kBlue) : (y < 12 ? kGreen : kWhite);
    // 255 * 128/255 + 64 * 127/255 = 159.9; alpha 0.502^2 + 0.498 = 0.75.
    if (x >= 40 && y >= 4 && y < 20) return {128, 128, 160, 191};
    if (x >= 8 && x < 40 && y >= 30 && y < 46) return kGreen;
    if (x >= 40 && x < 56 && y >= 34 && y < 44) return kRed;
    return {0, 0, 64, 255};
  };
  auto px = Pixels();
  // The comparison uses Near instead of equality because blending rounds: 159.9 may be stored as
  // 159 or 160, depending on the rasterizer.
  for (int y = 0; y < int(H); ++y)
    for (int x = 0; x < int(W); ++x) ASSERT_TRUE(Near(At(px, x, y), expected(x, y))) << "at " << x << ", " << y;
}

// The clockwise field describes the triangle as seen on screen, with y pointing down. A triangle
// is front-facing when clockwise differs from frontCounterClockwise, and it is visible unless cull
// names the side it shows.
struct WindingCase {
  const char* name;
  bool clockwise;
  D3D11_CULL_MODE cull;
  BOOL frontCounterClockwise;
  bool visible;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const WindingCase& c, std::ostream* os) { *os << c.name; }

class WindingTest : public Device, public ::testing::WithParamInterface<WindingCase> {};

TEST_P(WindingTest, CullsByDirect3DFacing) {
  const WindingCase& c = GetParam();
  D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, c.cull, c.frontCounterClockwise, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
  Com<ID3D11RasterizerState> rs;
  ASSERT_EQ(device->CreateRasterizerState(&rd, rs.out()), S_OK);
  context->RSSetState(rs.get());
  // Clockwise on screen (y down): top-left, top-right, bottom-left.
  std::vector<Vertex> v = {V(8, 8, 0.5f, kRed), V(40, 8, 0.5f, kRed), V(8, 40, 0.5f, kRed)};
  // Swapping two corners reverses the winding but keeps the covered area, so the same pixel can be
  // probed in each case: its centre (12.5, 12.5) lies well inside the long edge x + y = 48.
  if (!c.clockwise) std::swap(v[1], v[2]);
  Draw(v);
  EXPECT_EQ(At(Pixels(), 12, 12), c.visible ? kRed : kNone);
}

// The flag and the cull mode can cancel out. CwCullBack is visible because clockwise is the front
// by default; with the flag set the same triangle becomes a back face, and CwFrontCcwCullBack
// loses it. Without culling, facing does not matter.
INSTANTIATE_TEST_SUITE_P(
    Facing, WindingTest,
    ::testing::Values(WindingCase{"CwCullBack", true, D3D11_CULL_BACK, FALSE, true},
                      WindingCase{"CcwCullBack", false, D3D11_CULL_BACK, FALSE, false},
                      WindingCase{"CwCullFront", true, D3D11_CULL_FRONT, FALSE, false},
                      WindingCase{"CcwCullFront", false, D3D11_CULL_FRONT, FALSE, true},
                      WindingCase{"CcwFrontCcwCullBack", false, D3D11_CULL_BACK, TRUE, true},
                      WindingCase{"CwFrontCcwCullBack", true, D3D11_CULL_BACK, TRUE, false},
                      WindingCase{"CcwCullNone", false, D3D11_CULL_NONE, FALSE, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The two offsets use different units and add up: the first index is read at indexOffset +
// startIndex * index size. For 16-bit indices with offset 6 and start 2 that is byte 6 + 2 * 2 =
// 10; for 32-bit ones with offset 8 and start 1 it is byte 12.
struct IndexCase {
  DXGI_FORMAT format;
  UINT indexOffset;  // bytes, IASetIndexBuffer
  UINT startIndex;
  int baseVertex;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << "format " << static_cast<int>(c.format) << ", offset " << c.indexOffset << ", start " << c.startIndex << ", base " << c.baseVertex; }

class DrawIndexedTest : public Device, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(DrawIndexedTest, HonoursStartIndexBaseVertexAndOffset) {
  const IndexCase& c = GetParam();
  // Vertices 0-3 would draw a red quad at the top; the quad at the bottom
  // (vertices 4-7 after a base of 4) is the one the indices select.
  std::vector<Vertex> v = {V(0, 0, 0.5f, kRed), V(32, 0, 0.5f, kRed), V(0, 16, 0.5f, kRed), V(32, 16, 0.5f, kRed),
                           V(8, 24, 0.5f, kGreen), V(40, 24, 0.5f, kGreen), V(8, 40, 0.5f, kGreen),
                           V(40, 40, 0.5f, kGreen)};
  // With a base of 0 the red vertices are removed, so the green quad moves to positions 0-3 and
  // the same six indices select it in each case.
  if (c.baseVertex == 0) v.erase(v.begin(), v.begin() + 4);
  const uint32_t quad[] = {0, 1, 2, 2, 1, 3};
  // The bytes before the offset are filled with 0xee, so a draw that ignored the offset would read
  // indices such as 0xeeee, far beyond the vertices.
  std::vector<uint8_t> bytes(c.indexOffset, 0xee);
  const UINT size = c.format == DXGI_FORMAT_R16_UINT ? 2 : 4;
  for (UINT i = 0; i < c.startIndex; ++i) bytes.insert(bytes.end(), size, 0x00);  // would draw vertex 0s
  for (uint32_t i : quad) {
    uint8_t b[4];
    std::memcpy(b, &i, 4);
    // The low bytes of each index are appended, two or four of them. This relies on a
    // little-endian machine, where they come first in memory.
    bytes.insert(bytes.end(), b, b + size);
  }
  D3D11_BUFFER_DESC d{UINT(bytes.size()), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{bytes.data(), 0, 0};
  Com<ID3D11Buffer> ib;
  ASSERT_EQ(device->CreateBuffer(&d, &init, ib.out()), S_OK);
  Com<ID3D11Buffer> vb = VertexBuffer(v);
  ID3D11Buffer* buffers[] = {vb.get()};
  const UINT stride = sizeof(Vertex), offset = 0;
  context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
  context->IASetIndexBuffer(ib.get(), c.format, c.indexOffset);
  context->DrawIndexed(6, c.startIndex, c.baseVertex);
  auto px = Pixels();
  // Each probe catches a different mistake. Pixel (4, 4) turns red if the base vertex is ignored.
  // Pixel (39, 39) belongs to the quad's second triangle and stays bare if the start index is
  // ignored, because the padding zeros push that triangle's indices out of the six that are drawn.
  // Pixel (41, 30) lies just past the right edge at 40.
  EXPECT_EQ(At(px, 4, 4), kNone);
  EXPECT_EQ(At(px, 10, 26), kGreen);
  EXPECT_EQ(At(px, 39, 39), kGreen);
  EXPECT_EQ(At(px, 41, 30), kNone);
}

INSTANTIATE_TEST_SUITE_P(Indices, DrawIndexedTest,
                         ::testing::Values(IndexCase{DXGI_FORMAT_R16_UINT, 0, 0, 0}, IndexCase{DXGI_FORMAT_R16_UINT, 0, 3, 4},
                                           IndexCase{DXGI_FORMAT_R16_UINT, 6, 2, 4},
                                           IndexCase{DXGI_FORMAT_R32_UINT, 0, 0, 0}, IndexCase{DXGI_FORMAT_R32_UINT, 0, 5, 4},
                                           IndexCase{DXGI_FORMAT_R32_UINT, 8, 1, 4}));

TEST_F(DrawTest, TriangleStripDrawsAQuadFromFourVertices) {
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // A strip takes its corners in zigzag order: top-left, top-right, bottom-left, bottom-right.
  // Every second triangle has its winding flipped back by the hardware, so both halves face the
  // same way under back-face culling. Pixels (4, 4) and (19, 19) probe one half each.
  Draw({V(4, 4, 0.5f, kBlue), V(20, 4, 0.5f, kBlue), V(4, 20, 0.5f, kBlue), V(20, 20, 0.5f, kBlue)});
  auto px = Pixels();
  EXPECT_EQ(At(px, 4, 4), kBlue);
  EXPECT_EQ(At(px, 19, 19), kBlue);
  EXPECT_EQ(At(px, 20, 20), kNone);
}

TEST_F(DrawTest, ViewportPlacesClipSpaceFromTheTopLeft) {
  // The full clip square into the bottom-right quadrant.
  D3D11_VIEWPORT vp{32, 24, 32, 24, 0, 1};
  context->RSSetViewports(1, &vp);
  std::vector<Vertex> v;
  // The quad fills the whole clip square whatever the viewport is, so the viewport alone decides
  // where it lands: [32, 64) x [24, 48).
  Quad(v, 0, 0, float(W), float(H), 0.5f, kGreen);
  Draw(v);
  auto px = Pixels();
  EXPECT_EQ(At(px, 31, 23), kNone);
  EXPECT_EQ(At(px, 32, 24), kGreen);
  EXPECT_EQ(At(px, 63, 47), kGreen);
  // This pixel is in the top half of the target. It would be green if the viewport's y were
  // counted from the bottom, as OpenGL does.
  EXPECT_EQ(At(px, 40, 10), kNone);
}

TEST_F(DrawTest, DepthIsClipZMappedOntoTheViewportRange) {
  // The stored depth is minDepth + z * (maxDepth - minDepth). For z 0.5 on the range 0.5 to 1 that
  // gives 0.5 + 0.5 * 0.5 = 0.75. A range of zero width, 0.2 to 0.2, stores 0.2 whatever z is.
  struct Case { float z, minDepth, maxDepth, expected; } cases[] = {
      {0.25f, 0, 1, 0.25f}, {0.0f, 0, 1, 0.0f}, {1.0f, 0.5f, 1, 1.0f}, {0.5f, 0.5f, 1, 0.75f}, {0.5f, 0.2f, 0.2f, 0.2f}};
  for (const Case& c : cases) {
    Clear(kNone, 1.0f);
    D3D11_VIEWPORT vp{0, 0, float(W), float(H), c.minDepth, c.maxDepth};
    context->RSSetViewports(1, &vp);
    // The comparison always passes and writes are on, so the quad's depth is stored even at z 1.0,
    // which would not pass a less test against the cleared 1.0.
    D3D11_DEPTH_STENCIL_DESC dsd{TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_ALWAYS, FALSE, 0xff, 0xff, {}, {}};
    dsd.FrontFace = dsd.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
    Com<ID3D11DepthStencilState> always;
    ASSERT_EQ(device->CreateDepthStencilState(&dsd, always.out()), S_OK);
    context->OMSetDepthStencilState(always.get(), 0);
    std::vector<Vertex> v;
    Quad(v, 0, 0, 8, 8, c.z, kRed);
    Draw(v);
    std::vector<uint8_t> bytes = ReadBack(depthTexture.get());
    uint32_t value;
    std::memcpy(&value, bytes.data(), 4);
    // The first four bytes are the top-left pixel, which the 8 x 8 quad covers. Its low 24 bits
    // hold the depth and the upper byte is masked off. The tolerance is one and a half steps of
    // that 24-bit scale, enough for rounding.
    const double depth = double(value & 0xffffff) / 0xffffff;
    EXPECT_NEAR(depth, c.expected, 1.5 / 0xffffff) << "z " << c.z << " range " << c.minDepth << "-" << c.maxDepth;
  }
}

TEST_F(DrawTest, VertexElementsBindBySemanticWhateverTheLocations) {
  // offset.vert reads POSITION at location 3, COLOR at 5 and a vertex-stage
  // constant buffer at slot 2; B8G8R8A8 colours arrive in RGBA order.
  Com<ID3D11VertexShader> offsetVs;
  ASSERT_EQ(device->CreateVertexShader(VNSH(offset_vert), nullptr, offsetVs.out()), S_OK);
  // COLOR stands before POSITION although it lies later in the vertex, at byte 12. Neither the
  // order of the array nor the byte offset says where the shader reads an element; the semantic
  // name has to match them up. TEXCOORD must be accepted although nothing consumes it.
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},  // unused by the shader
  };
  Com<ID3D11InputLayout> offsetLayout;
  ASSERT_EQ(device->CreateInputLayout(elements, 3, VNSH(offset_vert), offsetLayout.out()), S_OK);
  const float offset[4] = {0.5f, -0.5f, 0, 0};  // 16 pixels right, 12 down
  D3D11_BUFFER_DESC cd{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{offset, 0, 0};
  Com<ID3D11Buffer> cb;
  ASSERT_EQ(device->CreateBuffer(&cd, &init, cb.out()), S_OK);
  ID3D11Buffer* cbs[] = {cb.get()};
  // The buffer goes to slot 2 of the vertex stage, where the shader looks for it. In any other
  // slot the offset would not arrive and the quad would stay at the top left.
  context->VSSetConstantBuffers(2, 1, cbs);
  context->VSSetShader(offsetVs.get(), nullptr, 0);
  context->IASetInputLayout(offsetLayout.get());
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, {0, 0, 255, 255});  // bytes B G R A = 0, 0, 255, 255: red
  Draw(v);
  auto px = Pixels();
  // The 8 x 8 quad moves to [16, 24) x [12, 20), so its old place must be bare and (18, 14) must
  // be covered.
  EXPECT_EQ(At(px, 2, 2), kNone);
  EXPECT_EQ(At(px, 18, 14), kRed);
}

TEST_F(DrawTest, IntegerBlendIndicesReachTheShaderUnnormalized) {
  Com<ID3D11VertexShader> indicesVs;
  ASSERT_EQ(device->CreateVertexShader(VNSH(indices_vert), nullptr, indicesVs.out()), S_OK);
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  Com<ID3D11InputLayout> il;
  ASSERT_EQ(device->CreateInputLayout(elements, 2, VNSH(indices_vert), il.out()), S_OK);
  // Two floats and four bytes make a stride of 12, with the indices at byte 8, as the layout above
  // states.
  struct P { float x, y; uint8_t i[4]; };
  // The positions are clip coordinates, listed clockwise from the top left. All three vertices
  // carry the same four indices, so interpolation across the triangle cannot change them and the
  // pixel shows the values as the shader received them.
  const P verts[] = {{-1, 1, {3, 60, 120, 255}}, {1, 1, {3, 60, 120, 255}}, {-1, -1, {3, 60, 120, 255}}};
  D3D11_BUFFER_DESC d{sizeof verts, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{verts, 0, 0};
  Com<ID3D11Buffer> vb;
  ASSERT_EQ(device->CreateBuffer(&d, &init, vb.out()), S_OK);
  ID3D11Buffer* buffers[] = {vb.get()};
  const UINT stride = sizeof(P), offset = 0;
  context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
  context->IASetInputLayout(il.get());
  context->VSSetShader(indicesVs.get(), nullptr, 0);
  context->Draw(3, 0);
  EXPECT_EQ(At(Pixels(), 2, 2), (Rgba{3, 60, 120, 255}));
}

TEST_F(DrawTest, GeometryShaderStageRuns) {
  Com<ID3D11GeometryShader> gs;
  ASSERT_EQ(device->CreateGeometryShader(VNSH(invert_geom), nullptr, gs.out()), S_OK);
  context->GSSetShader(gs.get(), nullptr, 0);
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, {255, 0, 255, 255});
  Draw(v);
  EXPECT_EQ(At(Pixels(), 3, 3), kGreen);
  // The same vertices are drawn again without the geometry stage and must show their own magenta
  // instead of green. A pipeline that kept the earlier shader combination would still invert them.
  context->GSSetShader(nullptr, nullptr, 0);
  Clear(kNone);
  Draw(v);
  EXPECT_EQ(At(Pixels(), 3, 3), (Rgba{255, 0, 255, 255}));
}

TEST_F(DrawTest, PixelConstantBufferFollowsUpdateSubresourceAndMapDiscard) {
  Com<ID3D11PixelShader> tintPs;
  ASSERT_EQ(device->CreatePixelShader(VNSH(tint_frag), nullptr, tintPs.out()), S_OK);
  context->PSSetShader(tintPs.get(), nullptr, 0);
  D3D11_BUFFER_DESC cd{32, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  Com<ID3D11Buffer> cb;
  ASSERT_EQ(device->CreateBuffer(&cd, nullptr, cb.out()), S_OK);
  const float first[8] = {1, 0, 0, 1, 0, 0, 0, 0};
  // With no box the whole 32-byte buffer is replaced, and the two pitches have no meaning for a
  // buffer. The buffer was created without data, so this has to come before the draw.
  context->UpdateSubresource(cb.get(), 0, nullptr, first, 0, 0);
  ID3D11Buffer* cbs[] = {cb.get()};
  context->PSSetConstantBuffers(1, 1, cbs);
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, kWhite);
  Draw(v);
  EXPECT_EQ(At(Pixels(), 3, 3), kRed);

  // A dynamic buffer rewritten between draws: each draw sees its own data.
  D3D11_BUFFER_DESC dd{32, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Com<ID3D11Buffer> dyn;
  ASSERT_EQ(device->CreateBuffer(&dd, nullptr, dyn.out()), S_OK);
  cbs[0] = dyn.get();
  context->PSSetConstantBuffers(1, 1, cbs);
  // Both rows start with the same four floats and differ in the last four, so the change from
  // green to blue can come only from the second half of the buffer.
  const float values[2][8] = {{0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0, 1, 0}};
  for (int i = 0; i < 2; ++i) {
    D3D11_MAPPED_SUBRESOURCE m{};
    // Discard gives up the old contents, so all 32 bytes are written again. The buffer stays bound
    // across the loop: mapping it must not require another PSSetConstantBuffers call.
    ASSERT_EQ(context->Map(dyn.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    std::memcpy(m.pData, values[i], 32);
    context->Unmap(dyn.get(), 0);
    std::vector<Vertex> q;
    // The quads go to columns [16, 24) and [32, 40), side by side, and are read back after both
    // draws. If the second rewrite reached the first draw's data, column 18 would be blue too.
    Quad(q, 16.0f + 16 * i, 0, 24.0f + 16 * i, 8, 0.5f, kWhite);
    Draw(q);
  }
  auto px = Pixels();
  EXPECT_EQ(At(px, 18, 3), kGreen);
  EXPECT_EQ(At(px, 34, 3), kBlue);
}

TEST_F(DrawTest, ShaderResourceSlotsFeedTheirOwnSamplers) {
  Com<ID3D11PixelShader> secondPs;
  ASSERT_EQ(device->CreatePixelShader(VNSH(second_frag), nullptr, secondPs.out()), S_OK);
  // The 1 x 1 texture is held locally and goes out of scope at the end, while the view keeps its
  // own reference to it, so handing back the view is enough.
  auto solid = [&](Rgba c, Com<ID3D11ShaderResourceView>& view) {
    D3D11_TEXTURE2D_DESC td{1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
    D3D11_SUBRESOURCE_DATA init{&c, 4, 0};
    Com<ID3D11Texture2D> t;
    ASSERT_EQ(device->CreateTexture2D(&td, &init, t.out()), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(t.get(), nullptr, view.out()), S_OK);
  };
  Com<ID3D11ShaderResourceView> red, blue;
  solid(kRed, red);
  solid(kBlue, blue);
  // Red sits in slot 0 and blue in slot 3, with two empty slots between them. The result must be
  // blue, so slot numbers have to be kept as given: closing the gap or falling back to the first
  // texture would show.
  ID3D11ShaderResourceView* views[] = {red.get(), nullptr, nullptr, blue.get()};
  context->PSSetShaderResources(0, 4, views);
  context->PSSetShader(secondPs.get(), nullptr, 0);
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, kWhite);
  Draw(v);
  EXPECT_EQ(At(Pixels(), 3, 3), kBlue);
}

TEST_F(DrawTest, MultisampledTargetResolvesToItsSamplesAverage) {
  UINT levels = 0;
  ASSERT_EQ(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels), S_OK);
  ASSERT_GT(levels, 0u);
  D3D11_TEXTURE2D_DESC md{W, H, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {4, 0}, D3D11_USAGE_DEFAULT,
                          D3D11_BIND_RENDER_TARGET, 0, 0};
  Com<ID3D11Texture2D> ms;
  ASSERT_EQ(device->CreateTexture2D(&md, nullptr, ms.out()), S_OK);
  Com<ID3D11RenderTargetView> msView;
  ASSERT_EQ(device->CreateRenderTargetView(ms.get(), nullptr, msView.out()), S_OK);
  ID3D11RenderTargetView* views[] = {msView.get()};
  // No depth view is bound, because the render target has four samples per pixel and all bound
  // views must have the same sample count.
  context->OMSetRenderTargets(1, views, nullptr);
  const float black[4] = {0, 0, 0, 1};
  context->ClearRenderTargetView(msView.get(), black);
  // A triangle whose long edge crosses pixels: covered pixels are white,
  // pixels on the edge partly so.
  Draw({V(0, 0, 0.5f, kWhite), V(64, 0, 0.5f, kWhite), V(0, 48, 0.5f, kWhite)});
  // The multisampled texture cannot be read back directly, so its samples are averaged into the
  // ordinary target first.
  context->ResolveSubresource(target.get(), 0, ms.get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM);
  auto px = Pixels();
  EXPECT_EQ(At(px, 2, 2), kWhite);
  EXPECT_EQ(At(px, 60, 44), (Rgba{0, 0, 0, 255}));
  int partial = 0;
  // Within row 24 the long edge runs from x = 32 at the top to about 30.7 at the bottom, so the
  // pixels there have some samples inside and some outside. Averaged, they must come out grey; a
  // resolve that took a single sample would leave only black and white.
  for (int x = 0; x < int(W); ++x) {
    Rgba p = At(px, x, 24);
    if (p.r > 0 && p.r < 255) ++partial;
  }
  EXPECT_GT(partial, 0) << "no edge pixel was partly covered";
}

TEST_F(DrawTest, ClearStateUnbindsEverything) {
  context->ClearState();
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, kRed);
  Draw(v);  // no shaders, targets or layout: draws nothing
  // The bindings have to be restored before anything can be drawn again. The pixel is read before
  // the second draw, so it shows that the first one left no trace, and the second draw proves that
  // the device still works.
  BindDefaults();
  EXPECT_EQ(At(Pixels(), 3, 3), kNone);
  Draw(v);
  EXPECT_EQ(At(Pixels(), 3, 3), kRed);
}

// Clears of bound views go through the bound framebuffer: each clear still
// reaches exactly its own view, whatever else is bound, and a bound depth
// buffer smaller than the colour target does not cut the colour clear.
TEST_F(DrawTest, ClearsOfBoundViewsReachOnlyTheirOwnViewAndAllOfIt) {
  Com<ID3D11RenderTargetView> secondView, wideView;
  Com<ID3D11Texture2D> second = MakeTarget(DXGI_FORMAT_R8G8B8A8_UNORM, W, H, secondView);
  Com<ID3D11Texture2D> wide = MakeTarget(DXGI_FORMAT_R8G8B8A8_UNORM, W * 2, H, wideView);
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  ID3D11RenderTargetView* both[] = {rtv.get(), secondView.get()};
  context->OMSetRenderTargets(2, both, dsv.get());
  context->ClearRenderTargetView(rtv.get(), red);
  context->ClearRenderTargetView(secondView.get(), green);
  context->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH, 0.25f, 0);
  // The bottom-right pixel is the one a clear cut short in either direction would miss. It also
  // has to stay red although the second target was cleared to green afterwards.
  EXPECT_EQ(At(Pixels(), W - 1, H - 1), kRed);
  std::vector<uint8_t> bytes = ReadBack(second.get());
  Rgba secondPixel;
  // The last four bytes read back are the second target's bottom-right pixel.
  std::memcpy(&secondPixel, bytes.data() + bytes.size() - 4, 4);
  EXPECT_EQ(secondPixel, kGreen);
  // The depth clear took effect: a quad at 0.5 fails the default less test.
  BindDefaults();
  // Colour and depth are cleared again now that the default bindings are back. The blue quad at
  // 0.5 is farther than 0.25, so red remains; blue would mean that the depth clear was lost.
  context->ClearRenderTargetView(rtv.get(), red);
  context->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH, 0.25f, 0);
  std::vector<Vertex> v;
  Quad(v, 0, 0, W, H, 0.5f, kBlue);
  Draw(v);
  EXPECT_EQ(At(Pixels(), 5, 5), kRed);

  // A 128-wide target with the 64-wide depth buffer bound: the whole width clears.
  ID3D11RenderTargetView* wideOnly[] = {wideView.get()};
  // OpenGL limits drawing and clearing to the area that all attachments of a framebuffer share.
  // With this depth buffer attached, a plain clear would stop at column 64.
  context->OMSetRenderTargets(1, wideOnly, dsv.get());
  context->ClearRenderTargetView(wideView.get(), blue);
  bytes = ReadBack(wide.get());
  Rgba farRight;
  // This is the last pixel of the first row: column 127, at byte 127 * 4 = 508.
  std::memcpy(&farRight, bytes.data() + (size_t(W) * 2 - 1) * 4, 4);
  EXPECT_EQ(farRight, kBlue);
}

}  // namespace
}  // namespace d3dtest
