// The screen-sized targets: the depth buffer per depth-bit setting, the
// sub back buffer that takes over what was drawn into the swap chain, and
// clearing the screen target with the clear colour's own alpha.
#include "D3D11BackendTestSupport.h"

namespace d3d11test {
namespace {

// Tests that share the fixture's started backend and check screen targets through pixel readback
// and the binding records in D3D11State. Which texture counts as the screen depends on the sub
// back buffer: until CreateSubBackBuffer runs, clears and draws reach the swap chain's back
// buffer, and afterwards they reach the sub back buffer. Each test therefore reads from the
// texture that is the screen at that point.
class D3D11Targets : public Backend {};

struct DepthCase {
  int bits;
  DXGI_FORMAT texture, view;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.bits << "-bit depth"; }

class D3D11DepthBits : public Backend, public ::testing::WithParamInterface<DepthCase> {
 protected:
  // Left empty because the test body calls Start itself, after it has stored the bit count the
  // depth buffer is made from.
  void SetUp() override {}
  void TearDown() override {
    Stop();
    // The settings are global and outlive the fixture, so without this a later start would inherit
    // 24 or 32 bits.
    D3D11Settings.depthBufferBits = 16;
  }
};

TEST_P(D3D11DepthBits, MakesTheDepthBufferOfTheSetting) {
  const DepthCase& c = GetParam();
  D3D11Settings.depthBufferBits = c.bits;
  // Taken before Start so that only lines logged by this start are searched.
  const size_t mark = LogMark();
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  EXPECT_TRUE(HasLine(LogSince(mark), "深度バッファを作成します.... 成功"));
  EXPECT_EQ(D3D11DepthBuffer.bits, c.bits);
  EXPECT_EQ(D3D11DepthBuffer.width, kWidth);
  EXPECT_EQ(D3D11DepthBuffer.height, kHeight);
  D3D11_TEXTURE2D_DESC t;
  D3D11DepthBuffer.texture->GetDesc(&t);
  EXPECT_EQ(t.Format, c.texture);
  EXPECT_EQ(t.BindFlags, UINT(D3D11_BIND_DEPTH_STENCIL));
  EXPECT_EQ(t.MipLevels, 1u);
  D3D11_DEPTH_STENCIL_VIEW_DESC v;
  D3D11DepthBuffer.view->GetDesc(&v);
  EXPECT_EQ(v.Format, c.view);
  EXPECT_EQ(v.ViewDimension, D3D11_DSV_DIMENSION_TEXTURE2D);
  EXPECT_EQ(D3D11State.bound.depthStencil, D3D11DepthBuffer.view);
}

// At 24 and 32 bits the texture is typeless and only the view names the depth format, so texture
// and view are compared separately. At 16 bits both carry the same format.
INSTANTIATE_TEST_SUITE_P(Bits, D3D11DepthBits,
                         ::testing::Values(DepthCase{16, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM},
                                           DepthCase{24, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT},
                                           DepthCase{32, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT}));

TEST_F(D3D11Targets, TheDepthBufferStartsClearedToOne) {
  // The copy pass's vertex shader puts a quad at depth 0: with the test
  // "less" it passes the fresh buffer (1) and fails one cleared to 0.
  Target source = MakeSource(1, 1, {{200, 100, 50, 255}});
  // Opaque black differs from the source texel, so pixel 0 shows whether the quad was drawn.
  Fill(MainOutput().backBufferTarget, {0, 0, 0, 255});
  SetDepthEnable(1);
  SetDepthFunction(D3D11_COMPARISON_LESS);
  struct Vertex {
    float x, y, u0, v0, u1, v1;
  };
  // Strip order is top left, top right, bottom left, bottom right, which covers the whole target.
  // The source is a single texel, so every covered pixel gets the same colour.
  const Vertex v[4] = {{-1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0}, {-1, -1, 0, 1, 0, 0}, {1, -1, 1, 1, 0, 0}};
  D3D11_BUFFER_DESC bd{sizeof v, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA init{v, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  ASSERT_EQ(D3D11Device_CreateBuffer(&bd, &init, &buffer), S_OK);
  BindPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  BindInputLayout(D3D11CopyPass.inputLayout);
  BindVertexShader(D3D11CopyPass.vertexShader);
  BindPixelShader(D3D11CopyPass.pixelShader);
  BindVertexBuffer(buffer, sizeof(Vertex), 0);
  BindPixelShaderResource(0, source.view);
  ASSERT_EQ(Graphics_D3D11_BindScreenTarget(), 0);
  // The draws go straight to the context, so the state chosen above has to be applied first.
  ASSERT_EQ(ApplyPipelineState(), 0);
  D3D11.context->Draw(4, 0);
  EXPECT_EQ(Read(MainOutput().backBuffer)[0], (Rgba{200, 100, 50, 255}));
  Fill(MainOutput().backBufferTarget, {0, 0, 0, 255});
  const float black[4] = {0, 0, 0, 1};
  // Clears depth to 0 this time. The quad's depth 0 is not less than 0, so the same draw is
  // rejected and the pixel stays black.
  Graphics_D3D11_ClearScreenTarget(black, 0.0f);
  D3D11.context->Draw(4, 0);
  EXPECT_EQ(Read(MainOutput().backBuffer)[0], (Rgba{0, 0, 0, 255}));
  D3D11Release(buffer);
  Release(source);
}

TEST_F(D3D11Targets, TheSubBackBufferTakesOverWhatWasDrawn) {
  // Drawn before the sub back buffer exists: it lands in the swap chain.
  const float color[4] = {40 / 255.0f, 80 / 255.0f, 120 / 255.0f, 1};
  ASSERT_EQ(Graphics_D3D11_ClearScreenTarget(color, 1.0f), 0);
  // One texel at the top left gets a colour no clear produced. A new buffer merely cleared to the
  // last clear colour would match pixel 1 but fail at pixel 0.
  const D3D11_BOX box{0, 0, 0, 1, 1, 1};
  const Rgba marker{255, 0, 255, 255};
  D3D11.context->UpdateSubresource(MainOutput().backBuffer, 0, &box, &marker, 4, 0);

  ASSERT_EQ(CreateSubBackBuffer(), 0);
  // A reference to the global record, so the checks after the second create and after the release
  // see its current contents.
  const D3D11SubBackBufferRecord& sub = D3D11SubBackBuffer;
  EXPECT_EQ(sub.width, kWidth);
  EXPECT_EQ(sub.height, kHeight);
  EXPECT_EQ(sub.format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(sub.multiSampleTexture, nullptr);
  const std::vector<Rgba> copied = Read(sub.texture);
  EXPECT_EQ(copied[0], marker);
  EXPECT_EQ(copied[1], (Rgba{40, 80, 120, 255}));
  EXPECT_EQ(copied.back(), (Rgba{40, 80, 120, 255}));
  // The swap chain's buffer is cleared to nothing, and the screen is the sub back buffer now.
  EXPECT_EQ(Read(MainOutput().backBuffer)[5], (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(Graphics_D3D11_ScreenTargetView(), sub.target);
  EXPECT_EQ(D3D11State.bound.renderTargetCount, 1);
  EXPECT_EQ(D3D11State.bound.renderTargets[0], sub.target);
  EXPECT_EQ(D3D11State.bound.depthStencil, D3D11DepthBuffer.view);

  // A second call keeps the one that exists.
  ID3D11Texture2D* texture = sub.texture;
  ASSERT_EQ(CreateSubBackBuffer(), 0);
  EXPECT_EQ(sub.texture, texture);
  ASSERT_EQ(ReleaseSubBackBuffer(), 0);
  EXPECT_EQ(sub.texture, nullptr);
  // The release must also empty the bound slot, or the state record would go on naming a view that
  // is gone.
  EXPECT_EQ(D3D11State.bound.renderTargets[0], nullptr);
}

struct ClearCase {
  Rgba color;
};

TEST_F(D3D11Targets, ClearingKeepsTheClearColoursAlpha) {
  ASSERT_EQ(CreateSubBackBuffer(), 0);
  // Alpha varies independently of the colour: grey with alpha 0 would expose a clear that forces
  // alpha to 255 or multiplies the colour by it.
  const ClearCase cases[] = {{{64, 64, 64, 0}}, {{255, 255, 255, 255}}, {{1, 2, 3, 128}}, {{0, 0, 0, 0}}};
  for (const ClearCase& c : cases) {
    // Dividing by 255 survives the round trip to 8 bits: 128 becomes about 0.502 and is stored as
    // 128 again.
    const float rgba[4] = {c.color.r / 255.0f, c.color.g / 255.0f, c.color.b / 255.0f, c.color.a / 255.0f};
    ASSERT_EQ(Graphics_D3D11_ClearScreenTarget(rgba, 1.0f), 0);
    const std::vector<Rgba> pixels = Read(D3D11SubBackBuffer.texture);
    EXPECT_EQ(pixels[0], c.color);
    EXPECT_EQ(pixels[pixels.size() / 2], c.color);
  }
  // A null colour is refused even with a live device.
  EXPECT_EQ(Graphics_D3D11_ClearScreenTarget(nullptr, 1.0f), -1);
}

TEST_F(D3D11Targets, BindingTheScreenCoversItWithTheViewport) {
  ASSERT_EQ(Graphics_D3D11_BindScreenTarget(), 0);
  EXPECT_EQ(D3D11State.bound.viewport.Width, float(kWidth));
  EXPECT_EQ(D3D11State.bound.viewport.Height, float(kHeight));
  ASSERT_EQ(CreateSubBackBuffer(), 0);
  // Creating the sub back buffer already binds it, so everything is unbound first. The checks
  // below then prove that BindScreenTarget itself restores both colour and depth.
  BindRenderTargets(0, nullptr, nullptr);
  ASSERT_EQ(Graphics_D3D11_BindScreenTarget(), 0);
  EXPECT_EQ(D3D11State.bound.renderTargets[0], D3D11SubBackBuffer.target);
  EXPECT_EQ(D3D11State.bound.depthStencil, D3D11DepthBuffer.view);
}

TEST(D3D11TargetsWithoutDevice, EverythingAnswersMinusOne) {
  // Precondition for the whole test: it uses no fixture and starts nothing, and a device left
  // running would invalidate every answer below.
  ASSERT_EQ(D3D11.device, nullptr);
  const float rgba[4] = {0, 0, 0, 0};
  EXPECT_EQ(CreateDepthBuffer(), -1);
  EXPECT_EQ(CreateSubBackBuffer(), -1);
  EXPECT_EQ(Graphics_D3D11_BindScreenTarget(), -1);
  EXPECT_EQ(Graphics_D3D11_ClearScreenTarget(rgba, 1.0f), -1);
  EXPECT_EQ(Graphics_D3D11_BeginPresent(nullptr, nullptr), -1);
  EXPECT_EQ(Graphics_D3D11_PresentSubBackBuffer(nullptr, nullptr, 0, 1, nullptr), -1);
  EXPECT_EQ(Graphics_D3D11_ScreenTargetView(), nullptr);
  // A made-up handle that is not null, so the -1 cannot be put down to a null window.
  EXPECT_EQ(CreateOutputWindow(reinterpret_cast<HWND>(1)), -1);
  EXPECT_EQ(ApplyPipelineState(), -1);
  EXPECT_EQ(ReapplyAllState(), -1);
}

}  // namespace
}  // namespace d3d11test
