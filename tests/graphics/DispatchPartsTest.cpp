// The backend's parts in the dispatch table: their starts run in the
// start-up order and their ends in the shutdown order; a failing start
// fails the backend with no device objects left; a fill keeps the model
// layer's entries.
#include <string>
#include <vector>

#include "D3D11BackendTestSupport.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsHooks.h"

namespace d3d11test {
namespace {

std::vector<std::string> calls;
int failingStart = -1;  // the part whose start answers -1
// The backend's own parts, which the recording ones run after recording
// (the copy pass needs the shaders).
GraphicsBackendPart realParts[VN_BACKEND_PART_COUNT];

template <int Part>
int PartStart() {
  calls.push_back("start " + std::to_string(Part));
  // The part runs on a live device, after the main window's swap chain.
  if (D3D11.device == nullptr || D3D11Outputs.records[0].swapChain == nullptr) calls.push_back("no device");
  if (Part == failingStart) return -1;
  return realParts[Part].start != nullptr ? realParts[Part].start() : 0;
}
template <int Part>
void PartEnd() {
  calls.push_back("end " + std::to_string(Part));
  if (realParts[Part].end != nullptr) realParts[Part].end();
}

void InstallRecordingParts() {
  Graphics_D3D11_FillDispatch(&GraphicsDispatch);
  for (int part = 0; part < VN_BACKEND_PART_COUNT; ++part) realParts[part] = GraphicsDispatch.parts[part];
  GraphicsDispatch.parts[VN_BACKEND_PART_PRIMITIVE_BUFFERS] = {PartStart<0>, PartEnd<0>};
  GraphicsDispatch.parts[VN_BACKEND_PART_SHADERS] = {PartStart<1>, PartEnd<1>};
  GraphicsDispatch.parts[VN_BACKEND_PART_CONSTANT_BUFFERS] = {PartStart<2>, PartEnd<2>};
  GraphicsDispatch.parts[VN_BACKEND_PART_INPUT_LAYOUTS] = {PartStart<3>, PartEnd<3>};
  GraphicsDispatch.parts[VN_BACKEND_PART_UPLOAD_MEMORY] = {nullptr, PartEnd<4>};
  GraphicsDispatch.parts[VN_BACKEND_PART_MODEL_RESOURCES] = {nullptr, PartEnd<5>};
}

class DispatchParts : public Backend {
 protected:
  void SetUp() override {
    EnsureSystemApi();
    calls.clear();
    failingStart = -1;
    InstallRecordingParts();
  }
  void TearDown() override {
    Stop();
    Graphics_D3D11_FillDispatch(&GraphicsDispatch);
    RegisterModelDrawing(nullptr, nullptr, GraphicsBackendPart{});
  }
};

TEST_F(DispatchParts, StartsInStartupOrderAndEndsInShutdownOrder) {
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"start 0", "start 1", "start 2", "start 3"}));
  calls.clear();
  Stop();
  EXPECT_EQ(calls, (std::vector<std::string>{"end 5", "end 4", "end 0", "end 3", "end 1", "end 2"}));
}

TEST_F(DispatchParts, AFailingPartStartFailsTheBackendAndEndsEveryPart) {
  for (int part = 0; part < 4; ++part) {
    calls.clear();
    failingStart = part;
    const size_t mark = LogMark();
    EXPECT_EQ(Start(kWidth, kHeight), -1) << part;
    // The starts after the failing one never run; every end does.
    std::vector<std::string> want;
    for (int i = 0; i <= part; ++i) want.push_back("start " + std::to_string(i));
    for (const char* end : {"end 5", "end 4", "end 0", "end 3", "end 1", "end 2"}) want.push_back(end);
    EXPECT_EQ(calls, want) << part;
    EXPECT_TRUE(HasLine(LogSince(mark), "Direct3D11 のオブジェクト合計数 : 0")) << part;
    EXPECT_EQ(D3D11ObjectTotal(), 0) << part;
    EXPECT_EQ(Graphics_D3D11_IsRunning(), 0) << part;
    Stop();
  }
}

void ModelFlush() { calls.push_back("model flush"); }
void ModelRelease() { calls.push_back("model release"); }

TEST_F(DispatchParts, AFillKeepsTheModelLayersEntries) {
  RegisterModelDrawing(ModelFlush, ModelRelease, GraphicsBackendPart{nullptr, PartEnd<5>});
  Graphics_D3D11_FillDispatch(&GraphicsDispatch);
  EXPECT_EQ(GraphicsDispatch.backend, VN_GRAPHICS_BACKEND_D3D11);
  EXPECT_NE(GraphicsDispatch.parts[VN_BACKEND_PART_SHADERS].start, PartStart<1>);  // the recording part went
  EXPECT_EQ(GraphicsDispatch.flushModelDraws, ModelFlush);
  EXPECT_EQ(GraphicsDispatch.releaseModelResources, ModelRelease);
  EXPECT_EQ(GraphicsDispatch.parts[VN_BACKEND_PART_MODEL_RESOURCES].end, PartEnd<5>);
  FlushPendingDraws();
  EXPECT_EQ(calls, (std::vector<std::string>{"model flush"}));
}

}  // namespace
}  // namespace d3d11test
