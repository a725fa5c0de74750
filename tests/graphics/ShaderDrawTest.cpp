// The base package's 2D shaders drawn through the real stand-in: quads
// with a standard vertex shader, its input layout and a pixel-shader
// variant onto an off-screen target, read back pixel by pixel.
#include "D3D11BackendTestSupport.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"

namespace d3d11test {
namespace {

// Draws small quads through the backend's standard shaders onto a 16 x 16 target and compares the
// pixels read back with values worked out by hand. The fixture fills the constants that turn pixel
// positions into device space. Draw then uploads the vertices, binds layout, shaders, textures and
// blend row, applies the state and constants, and issues the draw. Cases change the CPU copies of
// the constants before calling Draw, since that is where they are sent. Drawn pixels stay on the
// target between draws, so cases refill it or use separate places.
constexpr int kSize = 16;

// The vertex of layouts 0 and 1. Its member order and its size of 28 bytes (16 + 4 + 8) are what
// the input layout and the stride rely on, so a new member would shift what the shader reads.
struct Vertex2D {
  float x, y, z, rhw;
  uint8_t color[4];
  float u, v;
};
// The vertex of layout 2, 40 bytes: two colours and two sets of texture coordinates, the second
// set for the blend texture.
struct Vertex2DTwo {
  float x, y, z, rhw;
  uint8_t color0[4], color1[4];
  float u0, v0, u1, v1;
};

class ShaderDraw : public Backend {
 protected:
  // The base set-up comes first, because the target and the constant buffers used here belong to
  // the running backend.
  void SetUp() override {
    Backend::SetUp();
    target_ = MakeTarget(kSize, kSize);
    // Pixels back to device space for a kSize x kSize target: the rows are
    // the columns of the inverse viewport matrix.
    auto* vs = VertexConstants();
    // Gives x' = 2x / 16 - 1 and y' = 1 - 2y / 16: pixel x 4 becomes -0.5 and y 2 becomes 0.75,
    // while 16 lands on the far edges 1 and -1. The y scale is negative because pixel rows count
    // downwards.
    const float m[4][4] = {{2.0f / kSize, 0, 0, -1}, {0, -2.0f / kSize, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::memcpy(vs->AntiViewportMatrix, m, sizeof m);
    Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE)->changed = 1;
    // One step below alpha 0, so the "greater than" test of variant 0 discards nothing unless a
    // case sets its own reference.
    PixelConstants()->AlphaTestRef = -1.0f / 255.0f;
    Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_PS_BASE)->changed = 1;
  }
  // The fixture's own objects go before Backend::TearDown, while the backend that made them is
  // still up.
  void TearDown() override {
    for (Target& t : textures_) Release(t);
    Release(target_);
    D3D11Release(vertices_);
    Backend::TearDown();
  }

  // Returns the CPU copy without marking it changed, unlike PixelConstants; whoever writes through
  // it sets the changed flag.
  D3D11VertexBaseConstants* VertexConstants() {
    return static_cast<D3D11VertexBaseConstants*>(Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE)->cpu);
  }
  // Marks the buffer as changed when handing out the pointer, so what is written before the next
  // Draw gets sent. Ask for it again for each new set of values instead of keeping the pointer
  // across draws.
  D3D11PixelBaseConstants* PixelConstants() {
    Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_PS_BASE)->changed = 1;
    return static_cast<D3D11PixelBaseConstants*>(Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_PS_BASE)->cpu);
  }

  // The colour bytes in the order the input layouts read them.
  static void PutColor(uint8_t out[4], Rgba c) {
    // With BGRA vertex colours, (200, 100, 50, 255) is stored as 50, 100, 200, 255; the cases can
    // go on naming colours as RGBA.
    if (D3D11.vertexColorBgra) {
      out[0] = c.b, out[1] = c.g, out[2] = c.r, out[3] = c.a;
    } else {
      out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
    }
  }

  // The texture stays owned by textures_ until TearDown, so callers must not release the view.
  // Growing the vector leaves views returned earlier valid, as they are plain pointers to the
  // objects.
  ID3D11ShaderResourceView* Texture(int w, int h, const std::vector<Rgba>& pixels) {
    textures_.push_back(MakeSource(w, h, pixels));
    return textures_.back().view;
  }

  // A rectangle of pixels (x0, y0)-(x1, y1) as two triangles, texture
  // coordinates 0-1 over it (the second set too).
  template <typename V>
  void Draw(int layout, ID3D11PixelShader* shader, const std::vector<V>& quad, int blendRow,
            ID3D11ShaderResourceView* texture = nullptr, ID3D11ShaderResourceView* blendTexture = nullptr) {
    // A failing ASSERT returns from Draw only; the calling case goes on to its pixel checks.
    ASSERT_NE(shader, nullptr);
    // The buffer of the previous draw is given up here, which leaves TearDown just the last one to
    // release.
    D3D11Release(vertices_);
    // The size follows from the vertex type: six Vertex2D make 6 x 28 = 168 bytes.
    D3D11_BUFFER_DESC bd{UINT(sizeof(V) * quad.size()), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA init{quad.data(), 0, 0};
    ASSERT_EQ(D3D11Device_CreateBuffer(&bd, &init, &vertices_), S_OK);
    BindRenderTargets(1, &target_.target, nullptr);
    BindViewport({0, 0, float(kSize), float(kSize), 0, 1});
    BindPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // The same index picks the input layout and the vertex shader, and V has to be the vertex
    // struct of that layout; nothing here checks that it is.
    BindInputLayout(Graphics_D3D11_StandardInputLayout(layout));
    BindVertexShader(Graphics_D3D11_StandardVertexShader(layout));
    BindPixelShader(shader);
    BindVertexBuffer(vertices_, sizeof(V), 0);
    // Both slots are set even when null, so no texture of an earlier draw stays bound.
    BindPixelShaderResource(0, texture);
    BindPixelShaderResource(1, blendTexture);
    SetBlendRow(blendRow);
    // Has to follow the binds and the blend row, and the constants have to be updated before the
    // draw call, or the draw would run with earlier state.
    ASSERT_EQ(ApplyPipelineState(), 0);
    ASSERT_EQ(Graphics_D3D11_UpdateConstantBuffers(), 0);
    D3D11.context->Draw(UINT(quad.size()), 0);
  }

  static std::vector<Vertex2D> Quad(int x0, int y0, int x1, int y1, Rgba color) {
    std::vector<Vertex2D> q;
    // Two triangles sharing a diagonal, both clockwise on screen, so culling would treat them
    // alike. Pixel centres decide the coverage: x from 4 to 8 fills columns 4 to 7, and the far
    // edge stays out.
    const int corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 1}, {1, 0}};
    for (const auto& c : corners) {
      // With rhw 1 the position is used as it stands. The texture coordinates are the corner flags
      // themselves, so any rectangle shows the whole texture once.
      Vertex2D v{float(c[0] ? x1 : x0), float(c[1] ? y1 : y0), 0.2f, 1.0f, {}, float(c[0]), float(c[1])};
      PutColor(v.color, color);
      q.push_back(v);
    }
    return q;
  }
  // Reuses the corners of Quad and gives both coordinate sets the same values, so that source and
  // blend texture line up. color1 stays zero.
  static std::vector<Vertex2DTwo> QuadTwo(int x0, int y0, int x1, int y1, Rgba color) {
    std::vector<Vertex2DTwo> q;
    for (const Vertex2D& v : Quad(x0, y0, x1, y1, color)) {
      Vertex2DTwo w{v.x, v.y, v.z, v.rhw, {}, {}, v.u, v.v, v.u, v.v};
      std::memcpy(w.color0, v.color, 4);
      q.push_back(w);
    }
    return q;
  }

  // Reads the whole target back on each call; a loop over many pixels should call Read once and
  // index the result, as the first case does.
  Rgba Pixel(int x, int y) { return Read(target_.texture)[size_t(y) * kSize + x]; }

  Target target_;
  std::vector<Target> textures_;
  ID3D11Buffer* vertices_ = nullptr;
};

// White leaves a texel unchanged when the two are multiplied.
const Rgba kWhite{255, 255, 255, 255};
// Three different channel values, so that swapped channels show up in the untouched pixels too.
const Rgba kBackground{10, 20, 30, 255};

TEST_F(ShaderDraw, UntexturedQuadsLandOnTheirPixelsInTheVertexColour) {
  Fill(target_.target, kBackground);
  Draw(0, Graphics_D3D11_UntexturedPixelShader(Graphics_D3D11_UntexturedShaderIndex(0, 0)),
       Quad(4, 2, 8, 6, {200, 100, 50, 255}), 0);
  const std::vector<Rgba> pixels = Read(target_.texture);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // The range is half open, as the rasteriser fills it: columns 4 to 7 and rows 2 to 5.
      // Checking the pixels outside as well catches a quad that is shifted or too large.
      const bool inside = x >= 4 && x < 8 && y >= 2 && y < 6;
      ASSERT_EQ(pixels[size_t(y) * kSize + x], (inside ? Rgba{200, 100, 50, 255} : kBackground)) << x << ", " << y;
    }
}

TEST_F(ShaderDraw, TexturedQuadsAreTexelForPixelAndTintedByTheVertexColour) {
  Fill(target_.target, kBackground);
  const std::vector<Rgba> texels = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {200, 200, 200, 255}};
  ID3D11ShaderResourceView* texture = Texture(2, 2, texels);
  const int plain = Graphics_D3D11_TexturedShaderIndex(-1, 0, 0, 0, 0);
  // A 2 x 2 texture on 2 x 2 pixels: the pixel centre 2.5 gives u = 0.25, the exact centre of the
  // first texel, so neighbours do not mix in.
  Draw(1, Graphics_D3D11_TexturedPixelShader(plain), Quad(2, 2, 4, 4, kWhite), 0, texture);
  Draw(1, Graphics_D3D11_TexturedPixelShader(plain), Quad(6, 6, 8, 8, {128, 255, 64, 255}), 0, texture);
  EXPECT_EQ(Pixel(2, 2), texels[0]);
  EXPECT_EQ(Pixel(3, 2), texels[1]);
  EXPECT_EQ(Pixel(2, 3), texels[2]);
  EXPECT_EQ(Pixel(3, 3), texels[3]);
  EXPECT_TRUE(Near(Pixel(6, 6), {128, 0, 0, 255}));
  // The grey texel of 200 times the tint (128, 255, 64) / 255 gives 100.4, 200 and 50.2.
  EXPECT_TRUE(Near(Pixel(7, 7), {100, 200, 50, 255}));
  EXPECT_EQ(Pixel(5, 5), kBackground);
}

// A texture of alphas 100, 128, 200, 255 in a row, drawn at (0, 0)-(4, 1).
TEST_F(ShaderDraw, AlphaTestsKeepWhatTheirComparisonPasses) {
  const std::vector<Rgba> texels = {{255, 255, 255, 100}, {255, 255, 255, 128}, {255, 255, 255, 200}, kWhite};
  ID3D11ShaderResourceView* texture = Texture(4, 1, texels);
  struct Case {
    const char* what;
    int alphaTest, mode, reference;
    bool kept[4];
  };
  // Each row holds the shader variant, the comparison, the reference and which of the four texels
  // survive. Variant 0 has a fixed "greater than" test, so its mode of 0 selects nothing.
  const Case cases[] = {
      {"variant 0: greater than the reference", 0, 0, 128, {false, false, true, true}},
      {"variant 0 with reference -1 passes all", 0, 0, -1, {true, true, true, true}},
      {"less", 1, D3D11_COMPARISON_LESS, 128, {true, false, false, false}},
      {"equal, in 8-bit steps", 1, D3D11_COMPARISON_EQUAL, 128, {false, true, false, false}},
      {"less or equal", 1, D3D11_COMPARISON_LESS_EQUAL, 128, {true, true, false, false}},
      {"not equal", 1, D3D11_COMPARISON_NOT_EQUAL, 200, {true, true, false, true}},
      {"greater or equal", 1, D3D11_COMPARISON_GREATER_EQUAL, 200, {false, false, true, true}},
      {"never", 1, D3D11_COMPARISON_NEVER, 0, {false, false, false, false}},
      {"always", 1, D3D11_COMPARISON_ALWAYS, 255, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    // Refilled for each case, or a texel kept by the previous one would pass for kept here.
    Fill(target_.target, kBackground);
    D3D11PixelBaseConstants* ps = PixelConstants();
    // Scaled like a sampled 8-bit alpha: 128 becomes 128 / 255 on both sides, which lets the
    // equality case match exactly that texel. A reference of -1 falls below the smallest alpha.
    ps->AlphaTestRef = float(c.reference) / 255.0f;
    ps->AlphaTestCmpMode = c.mode;
    const int index = Graphics_D3D11_TexturedShaderIndex(-1, 0, 0, 0, c.alphaTest);
    Draw(1, Graphics_D3D11_TexturedPixelShader(index), Quad(0, 0, 4, 1, kWhite), 0, texture);
    for (int x = 0; x < 4; ++x) {
      // No blending: a kept texel is written as it is, alpha included.
      EXPECT_EQ(Pixel(x, 0), (c.kept[x] ? texels[x] : kBackground)) << c.what << ", texel " << x;
    }
  }
}

TEST_F(ShaderDraw, IgnoringTheTextureColourKeepsItsAlphaAndAlphaOffDropsIt) {
  Fill(target_.target, kBackground);
  // A single texel gives the same colour wherever the quad samples it. The three draws below lie
  // side by side at x 0, 4 and 8, so one fill is enough.
  ID3D11ShaderResourceView* texture = Texture(1, 1, {{40, 80, 120, 100}});
  const Rgba tint{200, 150, 100, 255};
  Draw(1, Graphics_D3D11_TexturedPixelShader(Graphics_D3D11_TexturedShaderIndex(-1, 0, 1, 0, 0)),
       Quad(0, 0, 2, 2, tint), 0, texture);
  EXPECT_TRUE(Near(Pixel(0, 0), {200, 150, 100, 100}));
  Draw(1, Graphics_D3D11_TexturedPixelShader(Graphics_D3D11_TexturedShaderIndex(-1, 0, 0, 1, 0)),
       Quad(4, 0, 6, 2, kWhite), 0, texture);
  // The texel's alpha of 100 is dropped and the white vertex's 255 is written.
  EXPECT_EQ(Pixel(4, 0), (Rgba{40, 80, 120, 255}));
  // Both: the tint, with the vertex alpha.
  Draw(1, Graphics_D3D11_TexturedPixelShader(Graphics_D3D11_TexturedShaderIndex(-1, 0, 1, 1, 0)),
       Quad(8, 0, 10, 2, {200, 150, 100, 77}), 0, texture);
  EXPECT_EQ(Pixel(8, 0), (Rgba{200, 150, 100, 77}));
}

// Each blend class with a row of the blend table that uses it, over a
// destination of (100, 100, 100): the shader's part and the row's together.
TEST_F(ShaderDraw, BlendClassesPrepareTheColourTheirBlendRowsNeed) {
  struct Case {
    const char* what;
    int row, shaderClass;
    Rgba vertex, texel, expected;
  };
  // Alpha 128 is a weight of about 0.502. Alpha blending takes red to 200 x 0.502 + 100 x 0.498 =
  // 150. In the multiply row, green 128 gives a factor of 0.498 + 0.502 x 0.502 = 0.75, hence 75.
  // The inverted row turns 55 into 200, and four times 100 is cut off at 255.
  const Case cases[] = {
      {"class 0, alpha blend (row 1)", 1, 0, {255, 255, 255, 128}, {200, 0, 100, 255}, {150, 50, 100, 255}},
      {"class 1, multiply with alpha (row 11)", 11, 1, {255, 255, 255, 255}, {0, 128, 255, 128},
       {50, 75, 100, 255}},
      {"class 2, inverted source (row 10)", 10, 2, {255, 255, 255, 255}, {255, 0, 55, 255}, {0, 255, 200, 255}},
      {"class 3, four times (row 12)", 12, 3, {255, 255, 255, 255}, {20, 40, 100, 255}, {80, 160, 255, 255}},
      {"class 4, premultiplied with the draw's alpha (row 17)", 17, 4, {255, 255, 255, 128},
       {200, 100, 0, 255}, {150, 100, 50, 255}},
      {"class 5, premultiplied inverse (row 20)", 20, 5, {255, 255, 255, 255}, {55, 155, 255, 255},
       {200, 100, 0, 255}},
      {"class 6, premultiplied four times (row 21)", 21, 6, {255, 255, 255, 255}, {20, 40, 100, 255},
       {80, 160, 255, 255}},
  };
  for (const Case& c : cases) {
    // Ties the row to the shader class first, so a changed blend table fails here with a clear
    // cause instead of as a wrong colour.
    ASSERT_EQ(GetBlendTableRow(c.row)->shaderClass, c.shaderClass) << c.what;
    Fill(target_.target, {100, 100, 100, 255});
    ID3D11ShaderResourceView* texture = Texture(1, 1, {c.texel});
    const int index = Graphics_D3D11_TexturedShaderIndex(-1, c.shaderClass, 0, 0, 0);
    Draw(1, Graphics_D3D11_TexturedPixelShader(index), Quad(0, 0, 2, 2, c.vertex), c.row, texture);
    const Rgba p = Pixel(0, 0);
    // Alpha is set to 255 on both sides and so left out; a tolerance of 2 absorbs the rounding in
    // shader and blend unit.
    EXPECT_TRUE(Near(Rgba{p.r, p.g, p.b, 255}, c.expected, 2)) << c.what;
  }
  // Untextured: the vertex colour takes the texel's part.
  Fill(target_.target, {100, 100, 100, 255});
  // Class 2 with row 10 again: the vertex colour (255, 0, 55) comes out inverted as (0, 255, 200).
  Draw(0, Graphics_D3D11_UntexturedPixelShader(Graphics_D3D11_UntexturedShaderIndex(2, 0)),
       Quad(0, 0, 2, 2, {255, 0, 55, 255}), 10);
  EXPECT_TRUE(Near(Pixel(0, 0), {0, 255, 200, 255}));
}

TEST_F(ShaderDraw, BlendTextureVariantsMixFadeAndModulate) {
  ID3D11ShaderResourceView* source = Texture(2, 1, {{200, 0, 0, 255}, {200, 0, 0, 255}});
  // The left texel is black and the right one bright, so each blend type shows both of its
  // extremes in a single draw.
  ID3D11ShaderResourceView* blend = Texture(2, 1, {{0, 0, 0, 255}, {255, 128, 255, 255}});
  // Type 0: a mix towards the blend image by FactorColor.a.
  Fill(target_.target, kBackground);
  // Halfway between the images: red 200 and 0 give 100 on the left; on the right, 200 and 255 give
  // 227.5, rounded to 228.
  PixelConstants()->FactorColor[3] = 0.5f;
  Draw(2, Graphics_D3D11_TexturedPixelShader(Graphics_D3D11_TexturedShaderIndex(0, 0, 0, 0, 0)),
       QuadTwo(0, 0, 2, 1, kWhite), 0, source, blend);
  EXPECT_TRUE(Near(Pixel(0, 0), {100, 0, 0, 255}));
  EXPECT_TRUE(Near(Pixel(1, 0), {228, 64, 128, 255}));
  // Type 1: the blend image's red against the threshold: slope 2, offset -1
  // shows where it is white and hides where it is black (alpha blending).
  Fill(target_.target, kBackground);
  D3D11PixelBaseConstants* ps = PixelConstants();
  // The visible share is red x 2 - 1: red 255 gives 1 and red 0 gives -1, which hides the pixel.
  // It acts through alpha, so this draw needs blend row 1.
  ps->FactorColor[0] = 2.0f, ps->FactorColor[1] = -1.0f;
  Draw(2, Graphics_D3D11_TexturedPixelShader(Graphics_D3D11_TexturedShaderIndex(1, 0, 0, 0, 0)),
       QuadTwo(0, 0, 2, 1, kWhite), 1, source, blend);
  EXPECT_EQ(Pixel(0, 0), kBackground);
  EXPECT_TRUE(Near(Pixel(1, 0), {200, 0, 0, 255}));
  // Type 2: multiplied by the blend image.
  Fill(target_.target, kBackground);
  // Multiplying by black leaves nothing on the left; on the right red meets 255 and stays 200, and
  // the other channels are 0 already.
  Draw(2, Graphics_D3D11_TexturedPixelShader(Graphics_D3D11_TexturedShaderIndex(2, 0, 0, 0, 0)),
       QuadTwo(0, 0, 2, 1, kWhite), 0, source, blend);
  EXPECT_TRUE(Near(Pixel(0, 0), {0, 0, 0, 255}));
  EXPECT_TRUE(Near(Pixel(1, 0), {200, 0, 0, 255}));
}

TEST_F(ShaderDraw, MaskShadersBringWhatWasDrawnThroughTheMask) {
  ID3D11ShaderResourceView* drawn = Texture(2, 1, {{250, 0, 0, 255}, {250, 0, 0, 255}});
  // The two texels differ in red, green and alpha, so reading the wrong channel changes which side
  // shows.
  ID3D11ShaderResourceView* mask = Texture(2, 1, {{255, 0, 0, 128}, {0, 255, 0, 255}});
  const D3D11CopySources withMask{mask, nullptr, nullptr};
  const RECT whole{0, 0, 2, 1};
  struct Case {
    const char* what;
    int inverted, index;
    Rgba left, right;
  };
  // The alpha row is the only partial one: weight 128 / 255 = 0.502 gives red 250 x 0.502 + 10 x
  // 0.498 = 130, and alpha 128 x 0.502 + 255 x 0.498 = 191.
  const Case cases[] = {
      {"binary mask", 0, -1, {250, 0, 0, 255}, kBackground},
      {"inverted binary mask", 1, -1, kBackground, {250, 0, 0, 255}},
      {"mask from green", 0, 1, kBackground, {250, 0, 0, 255}},
      {"mask from alpha", 0, 3, {130, 10, 15, 191}, {250, 0, 0, 255}},
      {"inverted mask from red", 1, 0, kBackground, {250, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    Fill(target_.target, kBackground);
    // The mask shaders run through the stretched copy and not through Draw; equal source and
    // destination rectangles keep it texel for pixel.
    ASSERT_EQ(CopyTextureStretched(drawn, target_.target, &whole, &whole, 0, 1, &withMask,
                                   Graphics_D3D11_MaskPixelShader(c.inverted, c.index)),
              0);
    EXPECT_TRUE(Near(Pixel(0, 0), c.left, 2)) << c.what;
    EXPECT_TRUE(Near(Pixel(1, 0), c.right, 2)) << c.what;
  }
}

// The 3D forms go through the local-world, view and projection slots; with
// identity matrices a local point is a pixel.
TEST_F(ShaderDraw, ThreeDimensionalLayoutsTakeTheMatrixChain) {
  // The vertex of layout 3: no rhw, since the matrix chain supplies the fourth coordinate, and 16
  // bytes in all.
  struct Vertex3D {
    float x, y, z;
    uint8_t color[4];
  };
  D3D11VertexBaseConstants* vs = VertexConstants();
  const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  std::memcpy(vs->ProjectionMatrix, identity, sizeof identity);
  // Copies by the size of the destination field, here and in the next line, so a matrix stored
  // with fewer rows takes just the leading rows of the identity.
  std::memcpy(vs->ViewMatrix, identity, sizeof vs->ViewMatrix);
  std::memcpy(vs->LocalWorldMatrix, identity, sizeof vs->LocalWorldMatrix);
  vs->LocalWorldMatrix[0][3] = 3.0f;  // a translation of x by 3 (row 3 of the row-vector matrix)
  // Needed because VertexConstants does not mark the buffer itself.
  Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE)->changed = 1;
  std::vector<Vertex3D> quad;
  for (const Vertex2D& v : Quad(1, 1, 3, 3, {9, 99, 199, 255})) {
    Vertex3D w{v.x, v.y, 0.5f, {}};
    // The bytes are already in the order the input layout reads, so they are copied without
    // PutColor.
    std::memcpy(w.color, v.color, 4);
    quad.push_back(w);
  }
  Fill(target_.target, kBackground);
  Draw(3, Graphics_D3D11_UntexturedPixelShader(0), quad, 0);
  // The quad spans x 1 to 3 and moves by 3 to 4 to 6, so columns 4 and 5 are filled, while 3 and 6
  // on either side keep the background.
  EXPECT_EQ(Pixel(4, 1), (Rgba{9, 99, 199, 255}));
  EXPECT_EQ(Pixel(5, 2), (Rgba{9, 99, 199, 255}));
  EXPECT_EQ(Pixel(3, 1), kBackground);
  EXPECT_EQ(Pixel(6, 1), kBackground);
}

}  // namespace
}  // namespace d3d11test
