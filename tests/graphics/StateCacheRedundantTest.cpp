// Redundant-set elimination: setters compare with the recorded value and
// return at once when it is unchanged; a change flushes the pending draws,
// marks the kind dirty and makes no device call; ApplyPipelineState binds
// only the dirty kinds, samplers once per run of changed stages. Invalid
// arguments change nothing.
#include "D3D11BackendTestSupport.h"
#include "DispatchRecorder.h"
#include "graphics/VnGraphicsHooks.h"

namespace d3d11test {
namespace {

// Measures what setters and binds cost by comparing the counters in D3D11State before and after a
// call. The setters only record a value and flush pending draws, while ApplyPipelineState turns
// dirty kinds into device calls; the Bind functions reach the device directly. SetUp therefore
// applies the start-up state first and takes its snapshot afterwards, or the first apply in a test
// would also count the start-up binds.
class StateCacheRedundant : public Backend {
 protected:
  void SetUp() override {
    Backend::SetUp();
    ASSERT_EQ(ApplyPipelineState(), 0);  // nothing dirty from here on
    before = D3D11State.counters;
  }
  // Counter values with nothing dirty; tests compare with these or take a later snapshot of their
  // own.
  D3D11StateCounters before;
};

// Starts from the current description of stage 0 and replaces the filter and all three address
// modes, so the other fields keep values already in use.
D3D11_SAMPLER_DESC Sampler(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
  D3D11_SAMPLER_DESC d = *GetSamplerState(0);
  d.Filter = filter;
  d.AddressU = d.AddressV = d.AddressW = address;
  return d;
}

struct SetterCase {
  const char* name;
  int (*change)();  // sets a value different from the start-up one
  // Pointer to the counter that has to rise by one when this setter's kind is bound.
  int D3D11StateCounters::*binds;
};

// The calls are wrapped in lambdas because this table is initialized before any SetUp has run; the
// sampler case reads GetSamplerState only when the test calls it. The changes add up over the
// loop, so each entry needs a value that differs from what the entries before it left.
const SetterCase kSetters[] = {
    {"depth enable", [] { return SetDepthEnable(1); }, &D3D11StateCounters::depthStencilBinds},
    {"depth write", [] { return SetDepthWrite(1); }, &D3D11StateCounters::depthStencilBinds},
    {"depth function", [] { return SetDepthFunction(D3D11_COMPARISON_GREATER); }, &D3D11StateCounters::depthStencilBinds},
    {"depth bias", [] { return SetDepthBias(3); }, &D3D11StateCounters::rasterizerBinds},
    {"fill mode", [] { return SetFillMode(D3D11_FILL_WIREFRAME); }, &D3D11StateCounters::rasterizerBinds},
    {"cull mode", [] { return SetCullMode(D3D11_CULL_BACK); }, &D3D11StateCounters::rasterizerBinds},
    {"sampler", [] { return SetSamplerState(2, Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_WRAP)); },
     &D3D11StateCounters::samplerBinds},
    {"blend row", [] { return SetBlendRow(1); }, &D3D11StateCounters::blendBinds},
    {"keep destination alpha", [] { return SetKeepDestinationAlpha(1); }, &D3D11StateCounters::blendBinds},
    {"custom parameters", [] { return SetCustomBlendParams({1, 1, 1, 0, 0, 1, 0}); }, &D3D11StateCounters::blendBinds},
};

TEST_F(StateCacheRedundant, AChangeFlushesOnceAndBindsAtTheNextApply) {
  for (const SetterCase& c : kSetters) {
    // Taken anew for each case, as the earlier cases have already raised the counters.
    const D3D11StateCounters start = D3D11State.counters;
    ASSERT_EQ(c.change(), 0) << c.name;
    EXPECT_EQ(D3D11State.counters.flushes, start.flushes + 1) << c.name;
    EXPECT_EQ(D3D11State.counters.deviceCalls, start.deviceCalls) << c.name << ": a setter calls no device";
    EXPECT_EQ(D3D11State.pipelineChanged, 1) << c.name;
    // The same value again: no flush, nothing dirty.
    ASSERT_EQ(c.change(), 0) << c.name;
    EXPECT_EQ(D3D11State.counters.flushes, start.flushes + 1) << c.name;
    ASSERT_EQ(ApplyPipelineState(), 0) << c.name;
    // The pointer to member picks the counter of the changed kind, and the total checked next
    // proves that no other kind was bound with it.
    EXPECT_EQ(D3D11State.counters.*c.binds, start.*c.binds + 1) << c.name;
    EXPECT_EQ(D3D11State.counters.deviceCalls, start.deviceCalls + 1) << c.name << ": only the changed kind binds";
    ASSERT_EQ(ApplyPipelineState(), 0);
    EXPECT_EQ(D3D11State.counters.deviceCalls, start.deviceCalls + 1) << c.name << ": nothing left to bind";
  }
}

// The values have to match the start-up ones. If a default changes, the first pass through the
// loop flushes and the test fails, so the two must be changed together.
TEST_F(StateCacheRedundant, UnchangedValuesCostNothing) {
  for (int i = 0; i < 100; ++i) {
    SetDepthEnable(0);
    SetDepthWrite(0);
    SetDepthFunction(D3D11_COMPARISON_LESS_EQUAL);
    SetDepthBias(0);
    SetFillMode(D3D11_FILL_SOLID);
    SetCullMode(D3D11_CULL_NONE);
    SetSamplerState(5, *GetSamplerState(5));
    SetBlendRow(0);
    SetKeepDestinationAlpha(0);
  }
  ApplyPipelineState();
  EXPECT_EQ(D3D11State.counters.flushes, before.flushes);
  EXPECT_EQ(D3D11State.counters.deviceCalls, before.deviceCalls);
}

// Checks the flush in two places: the counter in the record and the hook that the recorder
// installs. The repeated row must raise neither.
TEST_F(StateCacheRedundant, SameBlendRowTwiceDoesNotFlushChangingItDoes) {
  InstallDispatchRecorder();
  const int flushes = RecordedDispatch.flushCount;
  ASSERT_EQ(SetBlendRow(1), 0);
  ASSERT_EQ(SetBlendRow(1), 0);
  EXPECT_EQ(D3D11State.counters.flushes, before.flushes + 1);
  // The flush reaches the screen layer's hook for the pending batch.
  EXPECT_EQ(RecordedDispatch.flushCount, flushes + 1);
  ASSERT_EQ(SetBlendRow(2), 0);
  EXPECT_EQ(D3D11State.counters.flushes, before.flushes + 2);
}

// Stages to change before one apply, and the number of bind calls expected from it.
struct RunCase {
  std::vector<int> stages;
  int binds;
};

// Neighbouring changed stages go to the device in one call, and a gap starts another. Stages 0, 1,
// 2 and 5 form two runs, while 3, 5, 7 and 9 form four. The pair 14 and 15 ends at the last stage,
// where no unchanged stage follows to close the run.
TEST_F(StateCacheRedundant, SamplersBindOncePerRunOfChangedStages) {
  const RunCase cases[] = {{{0}, 1}, {{0, 1, 2}, 1}, {{0, 1, 2, 5}, 2}, {{3, 5, 7, 9}, 4}, {{14, 15}, 1}};
  D3D11_FILTER filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  for (const RunCase& c : cases) {
    for (int stage : c.stages) ASSERT_EQ(SetSamplerState(stage, Sampler(filter, D3D11_TEXTURE_ADDRESS_WRAP)), 0);
    const int binds = D3D11State.counters.samplerBinds;
    ASSERT_EQ(ApplyPipelineState(), 0);
    EXPECT_EQ(D3D11State.counters.samplerBinds - binds, c.binds) << c.stages.size() << " stages";
    // Alternating the filter makes a stage used by an earlier case change again. With a fixed
    // filter, stages 0 to 2 would be unchanged in the third case and only stage 5 would bind,
    // giving 1 instead of 2.
    filter = filter == D3D11_FILTER_MIN_MAG_MIP_LINEAR ? D3D11_FILTER_MIN_MAG_MIP_POINT : D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  }
}

struct InvalidCase {
  const char* name;
  int (*call)();
};

// Takes an int so that a value outside the enumeration can be passed through the cast.
D3D11_SAMPLER_DESC WithFilter(int filter) {
  D3D11_SAMPLER_DESC d = *GetSamplerState(0);
  d.Filter = D3D11_FILTER(filter);
  return d;
}
D3D11_SAMPLER_DESC WithAddress(int address) {
  D3D11_SAMPLER_DESC d = *GetSamplerState(0);
  // Only V is altered, so a check that looked at U alone would let the bad mode through.
  d.AddressV = D3D11_TEXTURE_ADDRESS_MODE(address);
  return d;
}

TEST_F(StateCacheRedundant, InvalidArgumentsReturnMinusOneAndChangeNothing) {
  // Most values lie just outside the accepted range: comparisons run from 1 to 8, fill modes are 2
  // and 3, cull modes run from 1 to 3, address modes from 1 to 5 and stages from 0 to 15. Filter
  // 0x02 lies between valid values, so a plain range check would not reject it.
  const InvalidCase cases[] = {
      {"depth function 0", [] { return SetDepthFunction(0); }},
      {"depth function 9", [] { return SetDepthFunction(9); }},
      {"fill mode 1", [] { return SetFillMode(1); }},
      {"fill mode 4", [] { return SetFillMode(4); }},
      {"cull mode 0", [] { return SetCullMode(0); }},
      {"cull mode 4", [] { return SetCullMode(4); }},
      {"sampler stage -1", [] { return SetSamplerState(-1, *GetSamplerState(0)); }},
      {"sampler stage 16", [] { return SetSamplerState(16, *GetSamplerState(0)); }},
      {"sampler filter 0x02", [] { return SetSamplerState(0, WithFilter(0x02)); }},
      {"sampler address 0", [] { return SetSamplerState(0, WithAddress(0)); }},
      {"sampler address 6", [] { return SetSamplerState(0, WithAddress(6)); }},
      {"blend row -2", [] { return SetBlendRow(-2); }},
      {"blend row 38", [] { return SetBlendRow(38); }},
      {"custom factor 12", [] { return SetCustomBlendParams({1, 12, 0, 0, 0, 0, 0}); }},
      {"custom factor -1", [] { return SetCustomBlendParams({1, 0, 0, 0, 0, -1, 0}); }},
      {"custom operation 6", [] { return SetCustomBlendParams({1, 0, 0, 6, 0, 0, 0}); }},
  };
  // One snapshot serves all cases, so a change made by one rejected call also shows up in the
  // cases after it.
  const D3D11StateRecord snapshot = D3D11State;
  for (const InvalidCase& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.name;
    // Comparing the whole description also catches a rejected call that altered a different field
    // from the one it was given.
    EXPECT_EQ(std::memcmp(&snapshot.depthStencil.desc, &D3D11State.depthStencil.desc, sizeof snapshot.depthStencil.desc),
              0)
        << c.name;
    EXPECT_EQ(std::memcmp(&snapshot.rasterizer.desc, &D3D11State.rasterizer.desc, sizeof snapshot.rasterizer.desc), 0)
        << c.name;
    EXPECT_EQ(std::memcmp(snapshot.sampler.desc, D3D11State.sampler.desc, sizeof snapshot.sampler.desc), 0) << c.name;
    EXPECT_EQ(D3D11State.blend.mode, snapshot.blend.mode) << c.name;
    EXPECT_EQ(D3D11State.blend.customParams.colorSource, snapshot.blend.customParams.colorSource) << c.name;
    EXPECT_EQ(D3D11State.counters.flushes, before.flushes) << c.name;
  }
  // The getter answers null outside 0 to 15, so only a valid stage may be dereferenced as the
  // tests here do.
  EXPECT_EQ(GetSamplerState(16), nullptr);
  EXPECT_EQ(GetSamplerState(-1), nullptr);
}

// Eight first binds cost eight calls, ten repetitions cost none, and two binds that differ in a
// single number cost one each, for a total of 10.
TEST_F(StateCacheRedundant, BindsSkipTheObjectThatIsBound) {
  const int calls = D3D11State.counters.deviceCalls;
  BindVertexShader(D3D11CopyPass.vertexShader);
  BindPixelShader(D3D11CopyPass.pixelShader);
  BindInputLayout(D3D11CopyPass.inputLayout);
  BindPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  BindVertexBuffer(D3D11CopyPass.vertexBuffer, 24, 0);
  BindViewport({0, 0, 10, 10, 0, 1});
  BindScissorRect({0, 0, 5, 5});
  BindPixelShaderResource(3, D3D11BrightVolume.view);
  EXPECT_EQ(D3D11State.counters.deviceCalls, calls + 8);
  for (int i = 0; i < 10; ++i) {
    BindVertexShader(D3D11CopyPass.vertexShader);
    BindPixelShader(D3D11CopyPass.pixelShader);
    BindInputLayout(D3D11CopyPass.inputLayout);
    BindPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    BindVertexBuffer(D3D11CopyPass.vertexBuffer, 24, 0);
    BindViewport({0, 0, 10, 10, 0, 1});
    BindScissorRect({0, 0, 5, 5});
    BindPixelShaderResource(3, D3D11BrightVolume.view);
    // Passes the recorded targets back in, so this has to compare equal whatever the start-up
    // targets are.
    BindRenderTargets(D3D11State.bound.renderTargetCount, D3D11State.bound.renderTargets, D3D11State.bound.depthStencil);
  }
  EXPECT_EQ(D3D11State.counters.deviceCalls, calls + 8);
  BindVertexBuffer(D3D11CopyPass.vertexBuffer, 24, 24);  // another offset is another binding
  BindViewport({0, 0, 10, 11, 0, 1});
  EXPECT_EQ(D3D11State.counters.deviceCalls, calls + 10);
}

// A record that kept a released pointer could match a new object created at the same address, and
// the bind of that new object would then be skipped.
TEST_F(StateCacheRedundant, ABoundObjectThatIsReleasedIsForgotten) {
  Target t = MakeTarget(4, 4);
  BindPixelShaderResource(1, t.view);
  BindRenderTargets(1, &t.target, nullptr);
  Release(t);
  EXPECT_EQ(D3D11State.bound.pixelResources[1], nullptr);
  EXPECT_EQ(D3D11State.bound.renderTargets[0], nullptr);
}

// The view has to be in the slot before the target is bound, because it is the target bind that
// clears it.
TEST_F(StateCacheRedundant, ATargetThatWasAShaderInputLeavesThePixelStage) {
  Target t = MakeTarget(4, 4);
  BindPixelShaderResource(0, t.view);
  BindRenderTargets(1, &t.target, nullptr);
  // The device unbinds it; so does the record, or the next bind of the view would be skipped.
  EXPECT_EQ(D3D11State.bound.pixelResources[0], nullptr);
  Release(t);
}

}  // namespace
}  // namespace d3d11test
