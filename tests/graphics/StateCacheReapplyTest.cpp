// ReapplyAllState: every recorded state goes to the device again, so a
// device whose bindings were lost (a present, a mode change) draws as
// before; the flag that makes the binds compare nothing is cleared after.
#include "D3D11BackendTestSupport.h"

namespace d3d11test {
namespace {

class StateCacheReapply : public Backend {};

TEST_F(StateCacheReapply, ALostPipelineDrawsAsBeforeAfterwards) {
  Target target = MakeTarget(4, 4);
  Target half = MakeSource(1, 1, {{255, 255, 255, 128}});
  ASSERT_EQ(SetBlendRow(1), 0);
  D3D11_SAMPLER_DESC sampler = *GetSamplerState(0);
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  ASSERT_EQ(SetSamplerState(0, sampler), 0);
  DrawQuad(target.target, 4, 4, half.view);
  BindViewport({0, 0, 2, 4, 0, 1});

  // The device forgets everything; the record does not.
  D3D11.context->ClearState();
  ASSERT_EQ(ReapplyAllState(), 0);
  EXPECT_EQ(D3D11State.reapplyAll, 0);
  Fill(target.target, {0, 0, 0, 255});
  D3D11.context->Draw(4, 0);
  const std::vector<Rgba> pixels = Read(target.texture);
  EXPECT_TRUE(Near(pixels[0], {128, 128, 128, 191}));
  EXPECT_EQ(pixels[3], (Rgba{0, 0, 0, 255}));
  Release(half);
  Release(target);
}

TEST_F(StateCacheReapply, IssuesEveryKindOnceWithTheSamplersInOneCall) {
  ASSERT_EQ(ApplyPipelineState(), 0);
  const D3D11StateCounters before = D3D11State.counters;
  ASSERT_EQ(ReapplyAllState(), 0);
  const D3D11StateCounters& after = D3D11State.counters;
  EXPECT_EQ(after.samplerBinds, before.samplerBinds + 1);
  EXPECT_EQ(after.rasterizerBinds, before.rasterizerBinds + 1);
  EXPECT_EQ(after.depthStencilBinds, before.depthStencilBinds + 1);
  EXPECT_EQ(after.blendBinds, before.blendBinds + 1);
  // Nothing new is created: the objects come from the tables.
  EXPECT_EQ(after.samplerCreates, before.samplerCreates);
  EXPECT_EQ(after.blendCreates, before.blendCreates);
  EXPECT_EQ(after.flushes, before.flushes);
  EXPECT_EQ(D3D11State.pipelineChanged, 1);
  // Topology, shaders (3), layout, the 4 kinds, vertex and index buffers,
  // targets, shader resources, constant buffers of both stages; the
  // viewport because the screen target set one.
  EXPECT_EQ(after.deviceCalls - before.deviceCalls, 16);
  // Afterwards the binds compare again.
  const int calls = after.deviceCalls;
  BindPrimitiveTopology(D3D11State.bound.topology);
  BindVertexShader(D3D11State.bound.vertexShader);
  EXPECT_EQ(D3D11State.counters.deviceCalls, calls);
}

TEST_F(StateCacheReapply, TheConstantBufferHookTakesOverTheirBinding) {
  static int hookCalls = 0;
  hookCalls = 0;
  D3D11State.reapplyConstants = [] { hookCalls++; };
  const int calls = D3D11State.counters.deviceCalls;
  ASSERT_EQ(ReapplyAllState(), 0);
  EXPECT_EQ(hookCalls, 1);
  const int withHook = D3D11State.counters.deviceCalls - calls;
  D3D11State.reapplyConstants = nullptr;
  const int again = D3D11State.counters.deviceCalls;
  ASSERT_EQ(ReapplyAllState(), 0);
  EXPECT_EQ(D3D11State.counters.deviceCalls - again, withHook + 2);
}

TEST_F(StateCacheReapply, AfterAPresentTheScreenIsBoundAgain) {
  int w = 0, h = 0;
  ASSERT_EQ(Graphics_D3D11_BeginPresent(&w, &h), 0);
  ASSERT_EQ(Graphics_D3D11_PresentSubBackBuffer(nullptr, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(D3D11State.bound.renderTargets[0], D3D11SubBackBuffer.target);
  EXPECT_EQ(D3D11State.bound.depthStencil, D3D11DepthBuffer.view);
  // Drawing right after the present reaches the sub back buffer.
  Target white = MakeSource(1, 1, {{255, 255, 255, 255}});
  ASSERT_EQ(SetBlendRow(0), 0);
  DrawQuad(D3D11SubBackBuffer.target, kWidth, kHeight, white.view);
  EXPECT_EQ(Read(D3D11SubBackBuffer.texture)[0], (Rgba{255, 255, 255, 255}));
  Release(white);
}

}  // namespace
}  // namespace d3d11test
