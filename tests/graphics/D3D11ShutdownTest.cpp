// Shutdown of the Direct3D 11 backend: every object released, the
// libraries freed, the object counts logged with a total of 0; a start that
// fails half way leaves nothing behind; leaks show in the count lines.
#include "D3D11BackendTestSupport.h"
#include "core/VnMemory.h"

namespace d3d11test {
namespace {

class D3D11Shutdown : public Backend {
 protected:
  void SetUp() override {}
};

std::vector<std::string> CountLines(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& l : log)
    if (l.compare(0, 6, "ID3D11") == 0 || l.compare(0, 10, "Direct3D11") == 0) out.push_back(l);
  return out;
}

TEST_F(D3D11Shutdown, ReleasesEverythingAndLogsATotalOfZero) {
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  ASSERT_EQ(CreateSubBackBuffer(), 0);
  // Every kind the start made is alive now.
  EXPECT_GT(D3D11Objects.live[D3D11_OBJECT_TEXTURE2D], 0);
  EXPECT_GT(D3D11Objects.live[D3D11_OBJECT_TEXTURE3D], 0);
  EXPECT_GT(D3D11Objects.live[D3D11_OBJECT_RENDER_TARGET_VIEW], 0);
  EXPECT_GT(D3D11Objects.live[D3D11_OBJECT_DEPTH_STENCIL_VIEW], 0);
  EXPECT_GT(D3D11Objects.live[D3D11_OBJECT_BLEND_STATE], 0);
  EXPECT_GT(D3D11Objects.live[D3D11_OBJECT_VERTEX_SHADER], 0);

  const size_t mark = LogMark();
  ASSERT_EQ(Graphics_D3D11_EndBackend(), 0);
  started_ = false;
  const std::vector<std::string> log = LogSince(mark);
  const std::vector<std::string> expected = {"d3d11.dll の解放 1", "dxgi.dll の解放 1",
                                             "Direct3D11 のオブジェクト数を出力", "Direct3D11 のオブジェクト合計数 : 0"};
  size_t at = 0;
  for (const std::string& line : expected) {
    while (at < log.size() && log[at] != line) ++at;
    ASSERT_LT(at, log.size()) << "missing or out of order: " << line;
  }
  EXPECT_EQ(CountLines(log), (std::vector<std::string>{expected[2], expected[3]}));
  EXPECT_EQ(D3D11ObjectTotal(), 0);
  for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; ++kind) EXPECT_EQ(D3D11Objects.live[kind], 0) << kind;
  EXPECT_EQ(D3D11.device, nullptr);
  EXPECT_EQ(D3D11.context, nullptr);
  EXPECT_EQ(D3D11.factory, nullptr);
  EXPECT_EQ(D3D11.d3d11Module, nullptr);
  EXPECT_EQ(D3D11.dxgiModule, nullptr);
  EXPECT_EQ(D3D11Outputs.records[0].inUse, 0);
  EXPECT_EQ(D3D11SubBackBuffer.texture, nullptr);
  EXPECT_EQ(Graphics_D3D11_IsRunning(), 0);
  // The cached state values are forgotten with the device.
  EXPECT_EQ(D3D11State.bound.renderTargetCount, 0);
  EXPECT_EQ(D3D11State.blend.bound, nullptr);
  EXPECT_EQ(D3D11State.sampler.cache[SamplerCacheIndex(D3D11State.sampler.desc[0])], nullptr);
}

TEST_F(D3D11Shutdown, CountsAfterTheEndShowOnlyTheHeaderAndZero) {
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  Graphics_D3D11_EndBackend();
  started_ = false;
  const size_t mark = LogMark();
  LogD3D11ObjectCounts();
  EXPECT_EQ(LogSince(mark),
            (std::vector<std::string>{"Direct3D11 のオブジェクト数を出力", "Direct3D11 のオブジェクト合計数 : 0"}));
}

struct LeakCase {
  D3D11ObjectKind kind;
  const char* line;
};

TEST_F(D3D11Shutdown, ALeakedObjectShowsWithItsKind) {
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  ID3D11Buffer* leaked = nullptr;
  ASSERT_EQ(D3D11Device_CreateBuffer(&desc, nullptr, &leaked), S_OK);
  size_t mark = LogMark();
  Graphics_D3D11_EndBackend();
  started_ = false;
  EXPECT_EQ(CountLines(LogSince(mark)),
            (std::vector<std::string>{"Direct3D11 のオブジェクト数を出力", "ID3D11Buffer : 1",
                                      "Direct3D11 のオブジェクト合計数 : 1"}));
  D3D11Release(leaked);  // the object outlived its device; the release still balances the count
  EXPECT_EQ(D3D11ObjectTotal(), 0);

  // Every kind is logged under its own name and summed.
  const LeakCase kinds[] = {
      {D3D11_OBJECT_TEXTURE1D, "ID3D11Texture1D : 2"},        {D3D11_OBJECT_TEXTURE3D, "ID3D11Texture3D : 2"},
      {D3D11_OBJECT_INPUT_LAYOUT, "ID3D11InputLayout : 2"},   {D3D11_OBJECT_SAMPLER_STATE, "ID3D11SamplerState : 2"},
  };
  for (const LeakCase& c : kinds) {
    D3D11Objects.live[c.kind] += 2;
    mark = LogMark();
    LogD3D11ObjectCounts();
    EXPECT_EQ(LogSince(mark), (std::vector<std::string>{"Direct3D11 のオブジェクト数を出力", c.line,
                                                        "Direct3D11 のオブジェクト合計数 : 2"}));
    D3D11Objects.live[c.kind] -= 2;
  }

  // Geometry shaders are counted, but neither logged nor summed.
  D3D11Objects.live[D3D11_OBJECT_GEOMETRY_SHADER] += 2;
  mark = LogMark();
  LogD3D11ObjectCounts();
  EXPECT_EQ(LogSince(mark), (std::vector<std::string>{"Direct3D11 のオブジェクト数を出力", "Direct3D11 のオブジェクト合計数 : 0"}));
  D3D11Objects.live[D3D11_OBJECT_GEOMETRY_SHADER] -= 2;
}

TEST_F(D3D11Shutdown, StartsAgainAfterAnEnd) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Start(kWidth, kHeight), 0) << round;
    ASSERT_EQ(CreateSubBackBuffer(), 0);
    Stop();
    EXPECT_EQ(D3D11ObjectTotal(), 0) << round;
  }
}

TEST_F(D3D11Shutdown, AFailedSwapChainLeavesNoObjects) {
  // Wider than any texture the device makes: the swap chain cannot exist.
  const size_t mark = LogMark();
  SetScreenMode(20000, 64, 32, 60);
  OpenMainWindow(kWidth, kHeight);
  EXPECT_EQ(Graphics_D3D11_StartBackend(), -1);
  const std::vector<std::string> log = LogSince(mark);
  EXPECT_TRUE(HasLineStartingWith(log, "失敗 エラーコード：0x"));
  EXPECT_TRUE(HasLine(log, "d3d11.dll の解放 1"));
  EXPECT_TRUE(HasLine(log, "Direct3D11 のオブジェクト合計数 : 0"));
  EXPECT_EQ(D3D11ObjectTotal(), 0);
  EXPECT_EQ(D3D11.device, nullptr);
  EXPECT_EQ(Graphics_D3D11_IsRunning(), 0);
}

TEST_F(D3D11Shutdown, EveryFailedAllocationOfTheStartLeavesNoObjects) {
  SetScreenMode(kWidth, kHeight, 32, 60);
  OpenMainWindow(kWidth, kHeight);
  // Fail the first, the second, ... tracked allocation of the start (the
  // log's scratch blocks for long lines come first) up to the staging
  // block of the volume texture; a start that fails must leave nothing
  // behind, one that copes must end cleanly.
  bool volumeMessage = false;
  for (int n = 1; n <= 100 && !volumeMessage; ++n) {
    const size_t mark = LogMark();
    TrackedFailNthAlloc(n);
    const int result = Graphics_D3D11_StartBackend();
    TrackedFailNthAlloc(0);
    const std::vector<std::string> log = LogSince(mark);
    volumeMessage |= HasLine(log, "RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました");
    if (result == 0) Graphics_D3D11_EndBackend();
    EXPECT_TRUE(HasLine(LogSince(mark), "Direct3D11 のオブジェクト合計数 : 0")) << n;
    EXPECT_EQ(D3D11ObjectTotal(), 0) << n;
    EXPECT_EQ(D3D11.device, nullptr) << n;
    EXPECT_EQ(D3D11.d3d11Module, nullptr) << n;
  }
  EXPECT_TRUE(volumeMessage);
}

}  // namespace
}  // namespace d3d11test
