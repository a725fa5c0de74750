// Device creation: feature levels, arguments, the module registry, COM
// identity and reference counts, the DXGI device.
#include <string>

#include <vnsh_format.h>

#include "D3D11TestSupport.h"

namespace d3dtest {
namespace {

// An empty requested list is passed on as a null pointer with a count of 0, which asks the runtime
// for its default levels. The level field is compared only when result is a success code, so a
// failing case carries 0 there.
struct LevelCase {
  const char* name;
  std::vector<D3D_FEATURE_LEVEL> requested;  // empty: the default list
  HRESULT result;
  D3D_FEATURE_LEVEL level;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class FeatureLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(FeatureLevelTest, TakesTheFirstOfferedLevel) {
  const LevelCase& c = GetParam();
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL(0);
  // Both out objects are requested in one call, so a failing case can check that neither was
  // handed over. The result is compared with the exact code, not just for success, since
  // E_INVALIDARG is part of what a caller may test for.
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0,
                                 c.requested.empty() ? nullptr : c.requested.data(), UINT(c.requested.size()),
                                 D3D11_SDK_VERSION, device.out(), &level, context.out());
  EXPECT_EQ(hr, c.result);
  if (SUCCEEDED(c.result)) {
    EXPECT_EQ(level, c.level);
    ASSERT_TRUE(device);
    // The level written by the creation call and the one the device reports later must agree, as
    // callers may read either.
    EXPECT_EQ(device->GetFeatureLevel(), c.level);
  } else {
    EXPECT_FALSE(device);
    EXPECT_FALSE(context);
  }
}

// The order of the request decides, not the highest level available. TwelveSkipped passes over
// 12_0 and takes 10_0, although ElevenZero shows that 11_0 can be had. OnlyTwelve has nothing left
// to fall back on and fails. The default list ends at 11_0, so 11_1 has to be asked for by name.
INSTANTIATE_TEST_SUITE_P(
    Levels, FeatureLevelTest,
    ::testing::Values(LevelCase{"Default", {}, S_OK, D3D_FEATURE_LEVEL_11_0},
                      LevelCase{"ElevenOneFirst", {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0}, S_OK, D3D_FEATURE_LEVEL_11_1},
                      LevelCase{"ElevenZero", {D3D_FEATURE_LEVEL_11_0}, S_OK, D3D_FEATURE_LEVEL_11_0},
                      LevelCase{"TwelveSkipped", {D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_10_0}, S_OK, D3D_FEATURE_LEVEL_10_0},
                      LevelCase{"OnlyTwelve", {D3D_FEATURE_LEVEL_12_1}, E_INVALIDARG, D3D_FEATURE_LEVEL(0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(D3D11CreateDeviceTest, RejectsInconsistentArguments) {
  Com<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.out())), S_OK);
  Com<IDXGIAdapter> adapter;
  ASSERT_EQ(factory->EnumAdapters(0, adapter.out()), S_OK);
  // Each row breaks one rule and keeps the others: an explicit adapter goes with the unknown
  // driver type, a null adapter needs a real type, the software type needs a module handle, and
  // the SDK number must equal D3D11_SDK_VERSION.
  struct Case { const char* what; IDXGIAdapter* adapter; D3D_DRIVER_TYPE type; UINT sdk; } cases[] = {
      {"adapter with a driver type", adapter.get(), D3D_DRIVER_TYPE_HARDWARE, D3D11_SDK_VERSION},
      {"no adapter, unknown driver", nullptr, D3D_DRIVER_TYPE_UNKNOWN, D3D11_SDK_VERSION},
      {"software without a module", nullptr, D3D_DRIVER_TYPE_SOFTWARE, D3D11_SDK_VERSION},
      {"wrong SDK version", nullptr, D3D_DRIVER_TYPE_HARDWARE, 6},
  };
  for (const Case& c : cases) {
    // The pointer starts at a non-null value that is not an object, so finding null afterwards
    // proves that the failed call wrote to it. It must not be dereferenced or released.
    ID3D11Device* device = reinterpret_cast<ID3D11Device*>(1);
    EXPECT_TRUE(FAILED(D3D11CreateDevice(c.adapter, c.type, nullptr, 0, nullptr, 0, c.sdk, &device, nullptr, nullptr)))
        << c.what;
    EXPECT_EQ(device, nullptr) << c.what;
  }
  // The enumerated adapter with the unknown driver type is the usual call.
  Com<ID3D11Device> device;
  EXPECT_EQ(D3D11CreateDevice(adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED,
                              nullptr, 0, D3D11_SDK_VERSION, device.out(), nullptr, nullptr),
            S_OK);
  // Without out pointers the call only says whether it would work.
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, nullptr,
                              nullptr, nullptr),
            S_FALSE);
}

TEST(D3D11ModuleTest, EntryPointsComeFromTheModuleRegistry) {
  HMODULE d3d11 = LoadLibraryW(u"d3d11.dll");
  // The two names differ in case on purpose: Windows module names are case-insensitive, so the
  // registry has to find both spellings.
  HMODULE dxgi = LoadLibraryW(u"DXGI.DLL");
  ASSERT_NE(d3d11, nullptr);
  ASSERT_NE(dxgi, nullptr);
  // Through void*, as one does with GetProcAddress results.
  auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDevice")));
  ASSERT_NE(create, nullptr);
  for (const char* name : {"CreateDXGIFactory", "CreateDXGIFactory1", "CreateDXGIFactory2"})
    EXPECT_NE(GetProcAddress(dxgi, name), nullptr) << name;
  // The combined device and swap chain entry point is expected to be absent, so code that probes
  // for it gets null and has to create the two separately.
  EXPECT_EQ(GetProcAddress(d3d11, "D3D11CreateDeviceAndSwapChain"), nullptr);
  using Factory2 = HRESULT (*)(UINT, REFIID, void**);
  auto factory2 = reinterpret_cast<Factory2>(reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory2")));
  Com<IDXGIFactory2> factory;
  ASSERT_EQ(factory2(0, IID_PPV_ARGS(factory.out())), S_OK);
  Com<ID3D11Device> device;
  D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  D3D_FEATURE_LEVEL level;
  EXPECT_EQ(create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION, device.out(), &level, nullptr),
            S_OK);
  EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_1);
  FreeLibrary(d3d11);
  FreeLibrary(dxgi);
}

using DeviceTest = Device;

TEST_F(DeviceTest, QueryInterfaceFollowsCOMIdentity) {
  Com<IUnknown> unknown;
  ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(unknown.out())), S_OK);
  Com<IDXGIDevice1> dxgi;
  ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(dxgi.out())), S_OK);
  Com<ID3D11Device> back;
  ASSERT_EQ(dxgi->QueryInterface(IID_PPV_ARGS(back.out())), S_OK);
  // Going from the device to its DXGI interface and back must end at the same pointer, since
  // callers compare interface pointers to tell whether two objects are one.
  EXPECT_EQ(back.get(), device.get());
  Com<IDXGIFactory> notADevice;
  EXPECT_EQ(device->QueryInterface(IID_PPV_ARGS(notADevice.out())), E_NOINTERFACE);
  EXPECT_FALSE(notADevice);
  // Resources answer for their own interfaces only.
  Com<ID3D11Resource> resource;
  ASSERT_EQ(target->QueryInterface(IID_PPV_ARGS(resource.out())), S_OK);
  Com<ID3D11Buffer> buffer;
  EXPECT_EQ(target->QueryInterface(IID_PPV_ARGS(buffer.out())), E_NOINTERFACE);
  ID3D11Device* owner = nullptr;
  // GetDevice adds a reference for the caller, so the raw pointer is released right after the
  // comparison. Without that the device would outlive its last real owner.
  rtv->GetDevice(&owner);
  EXPECT_EQ(owner, device.get());
  owner->Release();
  Com<ID3D11Resource> viewed;
  rtv->GetResource(viewed.out());
  EXPECT_EQ(viewed.get(), static_cast<ID3D11Resource*>(target.get()));
}

TEST_F(DeviceTest, ReferenceCountsAreCOMCounts) {
  D3D11_BUFFER_DESC d{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  ASSERT_EQ(device->CreateBuffer(&d, nullptr, &buffer), S_OK);
  // Creation hands out a count of 1, so AddRef reports 2 and Release brings it back to 1.
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  // Bound to the pipeline, a released buffer stays usable by it.
  context->PSSetConstantBuffers(0, 1, &buffer);
  // Binding does not show up in the public count: the last Release reports 0 while the pipeline
  // still holds the buffer. From here on the test may not touch the pointer, and ClearState ends
  // the pipeline's hold.
  EXPECT_EQ(buffer->Release(), 0u);
  context->ClearState();
  // The immediate context shares the device's count.
  ID3D11DeviceContext* again = nullptr;
  device->GetImmediateContext(&again);
  EXPECT_EQ(again, context.get());
  again->Release();
}

TEST(D3D11LifetimeTest, LastReleaseEndsTheDeviceWhateverIsStillBound) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                              nullptr, &context),
            S_OK);
  D3D11_TEXTURE2D_DESC td{8, 8, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
  ID3D11Texture2D* tex = nullptr;
  ASSERT_EQ(device->CreateTexture2D(&td, nullptr, &tex), S_OK);
  ID3D11RenderTargetView* view = nullptr;
  ASSERT_EQ(device->CreateRenderTargetView(tex, nullptr, &view), S_OK);
  context->OMSetRenderTargets(1, &view, nullptr);
  // The view goes first although it is still bound, and the texture then also reaches 0, so
  // neither the binding nor the view's hold on its texture counts as a public reference.
  EXPECT_EQ(view->Release(), 0u);
  EXPECT_EQ(tex->Release(), 0u);
  // Device and context share one count, which stands at 2 after creation: releasing the context
  // leaves 1 and releasing the device ends both. The bound view has to go with them, as nobody
  // else can free it now.
  EXPECT_EQ(context->Release(), 1u);
  EXPECT_EQ(device->Release(), 0u);
}

TEST_F(DeviceTest, DxgiDeviceLeadsToTheAdapterAndKeepsTheLatency) {
  Com<IDXGIDevice1> dxgi;
  ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(dxgi.out())), S_OK);
  EXPECT_EQ(dxgi->SetMaximumFrameLatency(1), S_OK);
  UINT latency = 0;
  EXPECT_EQ(dxgi->GetMaximumFrameLatency(&latency), S_OK);
  EXPECT_EQ(latency, 1u);
  // DXGI allows at most 16 queued frames, so 17 must be refused.
  EXPECT_TRUE(FAILED(dxgi->SetMaximumFrameLatency(17)));
  Com<IDXGIAdapter> adapter;
  ASSERT_EQ(dxgi->GetAdapter(adapter.out()), S_OK);
  DXGI_ADAPTER_DESC desc{};
  ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
  std::string name;
  for (const char16_t* p = desc.Description; *p; ++p) name += char(*p);
  // This ties the test to Mesa's software rasterizer; on a machine where another driver is chosen
  // the name check fails. The software flag tested below belongs to the same expectation.
  EXPECT_NE(name.find("llvmpipe"), std::string::npos) << name;
  Com<IDXGIAdapter4> adapter4;
  ASSERT_EQ(adapter->QueryInterface(IID_PPV_ARGS(adapter4.out())), S_OK);
  DXGI_ADAPTER_DESC3 desc3{};
  ASSERT_EQ(adapter4->GetDesc3(&desc3), S_OK);
  EXPECT_EQ(std::u16string(desc3.Description), std::u16string(desc.Description));
  EXPECT_EQ(desc3.Flags & DXGI_ADAPTER_FLAG_SOFTWARE, DXGI_ADAPTER_FLAG_SOFTWARE);
}

TEST_F(DeviceTest, DeferredContextRecordsButDoesNotDraw) {
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, deferred.out()), S_OK);
  EXPECT_EQ(deferred->GetType(), D3D11_DEVICE_CONTEXT_DEFERRED);
  EXPECT_EQ(context->GetType(), D3D11_DEVICE_CONTEXT_IMMEDIATE);
  const float red[4] = {1, 0, 0, 1};
  deferred->ClearRenderTargetView(rtv.get(), red);
  deferred->ClearState();
  deferred->Flush();
  // The recorded commands are never turned into a command list and executed, so the red clear must
  // not reach the target, not even after Flush.
  EXPECT_EQ(At(Pixels(), 0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_TRUE(FAILED(device->CreateDeferredContext(1, deferred.out())));
}

// A failed creation leaves the GL error state clean: the next calls work.
TEST_F(DeviceTest, FailuresLeaveTheDeviceUsable) {
  // A well-formed container whose SPIR-V the driver refuses.
  std::vector<uint8_t> blob(kVnsh_color_frag, kVnsh_color_frag + kVnsh_color_frag_size);
  VnshHeader h;
  std::memcpy(&h, blob.data(), sizeof h);
  // The container header and the 20 bytes of the SPIR-V header (five 32-bit words) stay intact,
  // and everything after them becomes a byte pattern. The blob thus passes the outer checks and
  // fails at the instructions.
  for (size_t i = h.headerSize + 20; i < blob.size(); ++i) blob[i] = uint8_t(i * 31);
  // Both failures, the shader and the texture of width 0, are repeated three times, so state left
  // over by one round would meet the next creation as well as the final draw.
  for (int i = 0; i < 3; ++i) {
    Com<ID3D11PixelShader> ps;
    EXPECT_TRUE(FAILED(device->CreatePixelShader(blob.data(), blob.size(), nullptr, ps.out())));
    EXPECT_FALSE(ps);
    D3D11_TEXTURE2D_DESC bad{0, 16, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                             D3D11_BIND_SHADER_RESOURCE, 0, 0};
    Com<ID3D11Texture2D> none;
    EXPECT_TRUE(FAILED(device->CreateTexture2D(&bad, nullptr, none.out())));
  }
  std::vector<Vertex> v;
  Quad(v, 0, 0, 4, 4, 0.5f, {1, 2, 3, 255});
  Draw(v);
  EXPECT_EQ(At(Pixels(), 1, 1), (Rgba{1, 2, 3, 255}));
}

}  // namespace
}  // namespace d3dtest
