// DXGI: factory, adapter, outputs and swap chains, presented headless and
// on an X server (Xvfb), with the presented frame captured as a screenshot.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <vn_dxgi_native.h>
#include <win32_native.h>

#include "XvfbServer.h"
#include "D3D11TestSupport.h"

namespace d3dtest {
namespace {

LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) { return DefWindowProcW(hwnd, message, w, l); }

// A window of the chosen display backend, and a device made after it so
// that the device lives on that backend's display.
class WindowFixture {
 public:
  bool Open(const char* backend, int width = 160, int height = 120) {
    const char* previous = getenv("VN_DISPLAY");
    hadBackend_ = previous != nullptr;
    savedBackend_ = previous ? previous : "";
    setenv("VN_DISPLAY", backend, 1);
    if (VnWin32ShutdownDisplay() != 0) return false;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Procedure;
    wc.lpszClassName = u"D3D11SwapChainTest";
    RegisterClassExW(&wc);
    RECT r{0, 0, width, height};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    hwnd = CreateWindowExW(0, u"D3D11SwapChainTest", u"swap chain", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    if (!hwnd) return false;
    ShowWindow(hwnd, SW_SHOW);
    Pump();
    return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                             device.out(), nullptr, context.out()) == S_OK &&
           CreateDXGIFactory2(0, IID_PPV_ARGS(factory.out())) == S_OK;
  }
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  void Close() {
    chain.reset();
    context.reset();
    device.reset();
    factory.reset();
    if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
    hwnd = nullptr;
    Pump();
    VnWin32ShutdownDisplay();
    if (hadBackend_)
      setenv("VN_DISPLAY", savedBackend_.c_str(), 1);
    else
      unsetenv("VN_DISPLAY");
  }
  ~WindowFixture() { Close(); }

  HRESULT CreateChain(UINT width = 0, UINT height = 0) {
    DXGI_SWAP_CHAIN_DESC1 d{width, height, DXGI_FORMAT_R8G8B8A8_UNORM, FALSE, {1, 0},
                            DXGI_USAGE_RENDER_TARGET_OUTPUT | DXGI_USAGE_SHADER_INPUT, 2, DXGI_SCALING_STRETCH,
                            DXGI_SWAP_EFFECT_DISCARD, DXGI_ALPHA_MODE_UNSPECIFIED, DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH};
    DXGI_SWAP_CHAIN_FULLSCREEN_DESC f{{60, 1}, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED, DXGI_MODE_SCALING_UNSPECIFIED, TRUE};
    return factory->CreateSwapChainForHwnd(device.get(), hwnd, &d, &f, nullptr, chain.out());
  }

  // Clears the back buffer and draws nothing else: the frame is known.
  void Fill(float r, float g, float b) {
    Com<ID3D11Texture2D> back;
    ASSERT_EQ(chain->GetBuffer(0, IID_PPV_ARGS(back.out())), S_OK);
    FillTexture(back.get(), r, g, b);
  }
  // The same frame in any render target; without `clear` only the white
  // quarter is drawn over what the texture holds.
  void FillTexture(ID3D11Texture2D* texture, float r, float g, float b, bool clear = true) {
    Com<ID3D11RenderTargetView> view;
    ASSERT_EQ(device->CreateRenderTargetView(texture, nullptr, view.out()), S_OK);
    const float color[4] = {r, g, b, 0.0f};  // alpha 0, as the library clears
    if (clear) context->ClearRenderTargetView(view.get(), color);
    // Top-left quarter white: shows the frame is the right way up.
    D3D11_TEXTURE2D_DESC d;
    texture->GetDesc(&d);
    ID3D11RenderTargetView* views[] = {view.get()};
    context->OMSetRenderTargets(1, views, nullptr);
    D3D11_VIEWPORT vp{0, 0, float(d.Width), float(d.Height), 0, 1};
    context->RSSetViewports(1, &vp);
    Com<ID3D11VertexShader> vs;
    Com<ID3D11PixelShader> ps;
    ASSERT_EQ(device->CreateVertexShader(VNSH(basic_vert), nullptr, vs.out()), S_OK);
    ASSERT_EQ(device->CreatePixelShader(VNSH(color_frag), nullptr, ps.out()), S_OK);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    Com<ID3D11InputLayout> il;
    ASSERT_EQ(device->CreateInputLayout(elements, 3, VNSH(basic_vert), il.out()), S_OK);
    const Vertex v[] = {{-1, 1, 0.5f, 255, 255, 255, 255, 0, 0}, {0, 1, 0.5f, 255, 255, 255, 255, 0, 0},
                        {-1, 0, 0.5f, 255, 255, 255, 255, 0, 0}, {0, 0, 0.5f, 255, 255, 255, 255, 0, 0}};
    D3D11_BUFFER_DESC bd{sizeof v, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA vinit{v, 0, 0};
    Com<ID3D11Buffer> vb;
    ASSERT_EQ(device->CreateBuffer(&bd, &vinit, vb.out()), S_OK);
    ID3D11Buffer* buffers[] = {vb.get()};
    const UINT stride = sizeof(Vertex), offset = 0;
    context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    context->IASetInputLayout(il.get());
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context->VSSetShader(vs.get(), nullptr, 0);
    context->PSSetShader(ps.get(), nullptr, 0);
    context->Draw(4, 0);
    context->ClearState();
  }

  HWND hwnd = nullptr;
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  Com<IDXGIFactory2> factory;
  Com<IDXGISwapChain1> chain;

 private:
  bool hadBackend_ = false;
  std::string savedBackend_;
};

// The last presented frame: the top-left quarter white, the rest `rest`.
void ExpectFrame(IDXGISwapChain* chain, int width, int height, Rgba rest) {
  int w = 0, h = 0;
  unsigned char* pixels = nullptr;
  ASSERT_EQ(VnDxgiReadLastPresent(chain, &w, &h, &pixels), 0);
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  auto at = [&](int x, int y) { Rgba p; std::memcpy(&p, pixels + (size_t(y) * w + x) * 4, 4); return p; };
  EXPECT_EQ(at(2, 2), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(at(w - 3, 2), rest);
  EXPECT_EQ(at(2, h - 3), rest);
  EXPECT_EQ(at(w - 3, h - 3), rest);
  std::free(pixels);
}

// A texture of the chain's size and format, as the library's sub back buffer is.
Com<ID3D11Texture2D> ScreenTexture(ID3D11Device* device, UINT width, UINT height) {
  D3D11_TEXTURE2D_DESC d{width, height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                         D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&d, nullptr, texture.out()), S_OK);
  return texture;
}

// A frame composed elsewhere and copied whole into the back buffer before
// each present, as the library presents; the copy may only be recorded, so
// every later use of either texture must still see the copy made.
void PresentCopiedFrames(WindowFixture& f, int width, int height) {
  Com<ID3D11Texture2D> sub = ScreenTexture(f.device.get(), UINT(width), UINT(height));
  ASSERT_TRUE(sub);
  Com<ID3D11Texture2D> back;
  ASSERT_EQ(f.chain->GetBuffer(0, IID_PPV_ARGS(back.out())), S_OK);
  const D3D11_BOX whole{0, 0, 0, UINT(width), UINT(height), 1};
  auto copy = [&] { f.context->CopySubresourceRegion(back.get(), 0, 0, 0, 0, sub.get(), 0, &whole); };

  // Drawing into the source after the present leaves the presented frame alone.
  f.FillTexture(sub.get(), 0, 0, 1);
  copy();
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  f.FillTexture(sub.get(), 1, 0, 0);
  ExpectFrame(f.chain.get(), width, height, {0, 0, 255, 255});
  // Presenting again without a new copy shows the same frame.
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  ExpectFrame(f.chain.get(), width, height, {0, 0, 255, 255});

  // A screenshot between the copy and the present reads the copied frame.
  copy();
  ExpectFrame(f.chain.get(), width, height, {255, 0, 0, 255});
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  ExpectFrame(f.chain.get(), width, height, {255, 0, 0, 255});

  // A partial draw into the back buffer after the copy draws over the copied
  // frame: the source is green without the white quarter, the back buffer
  // gets the quarter itself.
  {
    Com<ID3D11RenderTargetView> view;
    ASSERT_EQ(f.device->CreateRenderTargetView(sub.get(), nullptr, view.out()), S_OK);
    const float green[4] = {0, 1, 0, 0};
    f.context->ClearRenderTargetView(view.get(), green);
  }
  copy();
  f.FillTexture(back.get(), 0, 0, 0, false);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  ExpectFrame(f.chain.get(), width, height, {0, 255, 0, 255});

  // Reading the back buffer by a copy out of it sees the copied frame.
  f.FillTexture(sub.get(), 1, 1, 0);
  copy();
  Com<ID3D11Texture2D> readBack;
  D3D11_TEXTURE2D_DESC sd{UINT(width), UINT(height), 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_STAGING,
                          0, D3D11_CPU_ACCESS_READ, 0};
  ASSERT_EQ(f.device->CreateTexture2D(&sd, nullptr, readBack.out()), S_OK);
  f.context->CopyResource(readBack.get(), back.get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(f.context->Map(readBack.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  const auto* row = static_cast<const uint8_t*>(mapped.pData) + size_t(height - 3) * mapped.RowPitch;
  EXPECT_EQ((Rgba{row[(width - 3) * 4], row[(width - 3) * 4 + 1], row[(width - 3) * 4 + 2], row[(width - 3) * 4 + 3]}),
            (Rgba{255, 255, 0, 0}));  // the alpha the frame was cleared with
  f.context->Unmap(readBack.get(), 0);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  ExpectFrame(f.chain.get(), width, height, {255, 255, 0, 255});

  // A resize right after a present of a copied frame: nothing holds on to
  // the old buffer, and the next frame comes out at the new size.
  f.FillTexture(sub.get(), 0, 1, 1);
  copy();
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  back.reset();
  ASSERT_EQ(f.chain->ResizeBuffers(0, UINT(width / 2), UINT(height / 2), DXGI_FORMAT_UNKNOWN, 0), S_OK);
  {
    int w = 0, h = 0;
    unsigned char* pixels = nullptr;
    ASSERT_EQ(VnDxgiReadLastPresent(f.chain.get(), &w, &h, &pixels), 0);
    EXPECT_EQ(w, width / 2);
    EXPECT_EQ(h, height / 2);
    EXPECT_EQ((Rgba{pixels[0], pixels[1], pixels[2], pixels[3]}), (Rgba{0, 0, 0, 255}));  // new buffers show black
    std::free(pixels);
  }
  Com<ID3D11Texture2D> small = ScreenTexture(f.device.get(), UINT(width / 2), UINT(height / 2));
  ASSERT_EQ(f.chain->GetBuffer(0, IID_PPV_ARGS(back.out())), S_OK);
  f.FillTexture(small.get(), 1, 0, 1);
  const D3D11_BOX half{0, 0, 0, UINT(width / 2), UINT(height / 2), 1};
  f.context->CopySubresourceRegion(back.get(), 0, 0, 0, 0, small.get(), 0, &half);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  f.FillTexture(small.get(), 0, 0, 0);
  ExpectFrame(f.chain.get(), width / 2, height / 2, {255, 0, 255, 255});
  back.reset();
  ASSERT_EQ(f.chain->ResizeBuffers(0, UINT(width), UINT(height), DXGI_FORMAT_UNKNOWN, 0), S_OK);
}

bool FileHasPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  return in && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0;
}

TEST(DxgiTest, FactoryAdapterAndOutputsDescribeTheMachine) {
  WindowFixture f;
  ASSERT_TRUE(f.Open("headless"));
  Com<IDXGIFactory6> factory6;
  ASSERT_EQ(f.factory->QueryInterface(IID_PPV_ARGS(factory6.out())), S_OK);
  Com<IDXGIAdapter1> byPreference;
  ASSERT_EQ(factory6->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_PPV_ARGS(byPreference.out())), S_OK);
  Com<IDXGIAdapter1> second;
  EXPECT_EQ(factory6->EnumAdapterByGpuPreference(1, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_PPV_ARGS(second.out())),
            DXGI_ERROR_NOT_FOUND);
  Com<IDXGIAdapter> plain;
  ASSERT_EQ(f.factory->EnumAdapters(0, plain.out()), S_OK);
  DXGI_ADAPTER_DESC a{}, b{};
  plain->GetDesc(&a);
  byPreference->GetDesc(&b);
  EXPECT_EQ(std::u16string(a.Description), std::u16string(b.Description));  // same order either way
  Com<IDXGIOutput> output;
  ASSERT_EQ(plain->EnumOutputs(0, output.out()), S_OK);
  DXGI_OUTPUT_DESC o{};
  ASSERT_EQ(output->GetDesc(&o), S_OK);
  // The headless desktop's default monitor.
  EXPECT_EQ(o.DesktopCoordinates.left, 0);
  EXPECT_EQ(o.DesktopCoordinates.right, 1920);
  EXPECT_EQ(o.DesktopCoordinates.bottom, 1080);
  EXPECT_TRUE(o.AttachedToDesktop);
  EXPECT_NE(o.Monitor, nullptr);
  Com<IDXGIOutput> none;
  EXPECT_EQ(plain->EnumOutputs(1, none.out()), DXGI_ERROR_NOT_FOUND);
  Com<IDXGIOutput6> newer;
  EXPECT_EQ(output->QueryInterface(IID_PPV_ARGS(newer.out())), S_OK);
  setenv("VN_VSYNC", "off", 1);
  EXPECT_EQ(output->WaitForVBlank(), S_OK);
  unsetenv("VN_VSYNC");
  EXPECT_EQ(f.factory->MakeWindowAssociation(f.hwnd, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER), S_OK);
  EXPECT_TRUE(FAILED(f.factory->MakeWindowAssociation(f.hwnd, 0x100)));
  Com<IDXGIFactory> factory0;
  EXPECT_EQ(CreateDXGIFactory(IID_PPV_ARGS(factory0.out())), S_OK);
  Com<IDXGIFactory2> bad;
  EXPECT_TRUE(FAILED(CreateDXGIFactory2(0x10, IID_PPV_ARGS(bad.out()))));
  EXPECT_FALSE(bad);
}

TEST(SwapChainTest, HeadlessPresentIsWhatTheScreenshotShows) {
  VN_REQUIRE_TEST_SHADERS();
  WindowFixture f;
  ASSERT_TRUE(f.Open("headless", 160, 120));
  ASSERT_EQ(f.CreateChain(), S_OK);
  DXGI_SWAP_CHAIN_DESC d{};
  ASSERT_EQ(f.chain->GetDesc(&d), S_OK);
  EXPECT_EQ(d.BufferDesc.Width, 160u);  // zero sizes take the client area
  EXPECT_EQ(d.BufferDesc.Height, 120u);
  EXPECT_EQ(d.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(d.OutputWindow, f.hwnd);
  EXPECT_TRUE(d.Windowed);
  EXPECT_EQ(d.BufferDesc.RefreshRate.Numerator, 60u);
  Com<IDXGIOutput> output;
  ASSERT_EQ(f.chain->GetContainingOutput(output.out()), S_OK);
  DXGI_OUTPUT_DESC o{};
  output->GetDesc(&o);
  EXPECT_EQ(o.DesktopCoordinates.right, 1920);

  f.Fill(0.0f, 0.0f, 1.0f);
  const std::string shot = testing::TempDir() + "d3d11_headless_shot.png";
  std::remove(shot.c_str());
  ASSERT_EQ(VnHeadlessShot(f.hwnd, shot.c_str()), 0);  // the next presented frame
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  ExpectFrame(f.chain.get(), 160, 120, {0, 0, 255, 255});
  EXPECT_TRUE(FileHasPng(shot));
  // A frame kept apart: drawing after the present does not change it.
  ASSERT_EQ(VnDxgiKeepPresentedFrames(f.chain.get(), 1), 0);
  f.Fill(0.0f, 1.0f, 0.0f);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  f.Fill(1.0f, 0.0f, 0.0f);
  ExpectFrame(f.chain.get(), 160, 120, {0, 255, 0, 255});
  ASSERT_EQ(VnDxgiKeepPresentedFrames(f.chain.get(), 0), 0);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  ExpectFrame(f.chain.get(), 160, 120, {255, 0, 0, 255});
  EXPECT_EQ(VnDxgiPresentsThroughSharedMemory(f.chain.get()), 0);
  UINT count = 0;
  f.chain->GetLastPresentCount(&count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(VnDxgiWriteLastPresentPng(f.chain.get(), shot.c_str()), 0);
  EXPECT_TRUE(FileHasPng(shot));
}

TEST(SwapChainTest, HeadlessCopiedFramesAreThePresentedFrames) {
  VN_REQUIRE_TEST_SHADERS();
  WindowFixture f;
  ASSERT_TRUE(f.Open("headless", 160, 120));
  ASSERT_EQ(f.CreateChain(), S_OK);
  PresentCopiedFrames(f, 160, 120);
  const std::string shot = testing::TempDir() + "d3d11_headless_copied_" + std::to_string(getpid()) + ".png";
  f.Fill(0, 0, 1);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  EXPECT_EQ(VnDxgiWriteLastPresentPng(f.chain.get(), shot.c_str()), 0);
  EXPECT_TRUE(FileHasPng(shot));
}

TEST(SwapChainTest, ResizeBuffersNeedsTheBuffersReleased) {
  VN_REQUIRE_TEST_SHADERS();
  WindowFixture f;
  ASSERT_TRUE(f.Open("headless", 160, 120));
  ASSERT_EQ(f.CreateChain(64, 32), S_OK);
  {
    Com<ID3D11Texture2D> back;
    ASSERT_EQ(f.chain->GetBuffer(0, IID_PPV_ARGS(back.out())), S_OK);
    EXPECT_EQ(f.chain->ResizeBuffers(0, 100, 50, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);
    Com<ID3D11Texture2D> other;
    EXPECT_EQ(f.chain->GetBuffer(1, IID_PPV_ARGS(other.out())), DXGI_ERROR_INVALID_CALL);  // discard: buffer 0 only
  }
  ASSERT_EQ(f.chain->ResizeBuffers(0, 100, 50, DXGI_FORMAT_UNKNOWN, 0), S_OK);
  DXGI_SWAP_CHAIN_DESC1 d{};
  f.chain->GetDesc1(&d);
  EXPECT_EQ(d.Width, 100u);
  EXPECT_EQ(d.Height, 50u);
  EXPECT_EQ(d.BufferCount, 2u);
  Com<ID3D11Texture2D> back;
  ASSERT_EQ(f.chain->GetBuffer(0, IID_PPV_ARGS(back.out())), S_OK);
  D3D11_TEXTURE2D_DESC t;
  back->GetDesc(&t);
  EXPECT_EQ(t.Width, 100u);
  back.reset();
  // Zero sizes: the window's client area.
  ASSERT_EQ(f.chain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0), S_OK);
  f.chain->GetDesc1(&d);
  EXPECT_EQ(d.Width, 160u);
  EXPECT_EQ(d.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  f.Fill(0, 1, 0);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  ExpectFrame(f.chain.get(), 160, 120, {0, 255, 0, 255});
  EXPECT_EQ(f.chain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_BC1_UNORM, 0), DXGI_ERROR_INVALID_CALL);
}

TEST(SwapChainTest, InvalidSwapChainsAreRefused) {
  WindowFixture f;
  ASSERT_TRUE(f.Open("headless"));
  DXGI_SWAP_CHAIN_DESC1 d{64, 64, DXGI_FORMAT_BC1_UNORM, FALSE, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 2,
                          DXGI_SCALING_STRETCH, DXGI_SWAP_EFFECT_DISCARD, DXGI_ALPHA_MODE_UNSPECIFIED, 0};
  Com<IDXGISwapChain1> chain;
  EXPECT_TRUE(FAILED(f.factory->CreateSwapChainForHwnd(f.device.get(), f.hwnd, &d, nullptr, nullptr, chain.out())));
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  d.BufferCount = 1;  // flip chains need two
  EXPECT_TRUE(FAILED(f.factory->CreateSwapChainForHwnd(f.device.get(), f.hwnd, &d, nullptr, nullptr, chain.out())));
  d.BufferCount = 2;
  EXPECT_TRUE(FAILED(f.factory->CreateSwapChainForHwnd(f.device.get(), nullptr, &d, nullptr, nullptr, chain.out())));
  EXPECT_FALSE(chain);
  // The plain factory path with the older description.
  DXGI_SWAP_CHAIN_DESC old{{64, 48, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                            DXGI_MODE_SCALING_UNSPECIFIED},
                           {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 2, f.hwnd, TRUE, DXGI_SWAP_EFFECT_DISCARD, 0};
  Com<IDXGISwapChain> plain;
  ASSERT_EQ(f.factory->CreateSwapChain(f.device.get(), &old, plain.out()), S_OK);
  DXGI_SWAP_CHAIN_DESC back{};
  plain->GetDesc(&back);
  EXPECT_EQ(back.BufferDesc.Width, 64u);
  EXPECT_EQ(plain->Present(5, 0), DXGI_ERROR_INVALID_CALL);
}

TEST(SwapChainTest, PresentAfterTheWindowIsGoneFailsCleanly) {
  WindowFixture f;
  ASSERT_TRUE(f.Open("headless"));
  ASSERT_EQ(f.CreateChain(), S_OK);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  DestroyWindow(f.hwnd);
  f.Pump();
  EXPECT_TRUE(FAILED(f.chain->Present(0, 0)));
  Com<IDXGIOutput> output;
  EXPECT_TRUE(FAILED(f.chain->GetContainingOutput(output.out())));
  EXPECT_TRUE(FAILED(f.chain->ResizeBuffers(0, 10, 10, DXGI_FORMAT_UNKNOWN, 0)));
  // The device itself goes on working.
  D3D11_BUFFER_DESC bd{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  Com<ID3D11Buffer> buffer;
  EXPECT_EQ(f.device->CreateBuffer(&bd, nullptr, buffer.out()), S_OK);
}

TEST(SwapChainTest, HeadlessScriptShotsCountPresents) {
  const std::string shot = testing::TempDir() + "d3d11_script_shot.png";
  std::remove(shot.c_str());
  VN_REQUIRE_TEST_SHADERS();
  setenv("VN_HEADLESS_SCRIPT", ("2:shot " + shot).c_str(), 1);
  WindowFixture f;
  const bool opened = f.Open("headless", 96, 64);
  unsetenv("VN_HEADLESS_SCRIPT");
  ASSERT_TRUE(opened);
  ASSERT_EQ(f.CreateChain(), S_OK);
  f.Fill(1, 0, 0);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  f.Pump();
  EXPECT_FALSE(FileHasPng(shot));  // one frame: not yet
  f.Fill(0, 1, 1);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  f.Pump();
  EXPECT_TRUE(FileHasPng(shot));
}

// ---- X11 ---------------------------------------------------------------------

// With MIT-SHM, and through the socket when the stand-in is told the
// extension is not there.
class SwapChainX11Test : public testing::TestWithParam<bool> {};

TEST_P(SwapChainX11Test, PresentsIntoTheWindowTheRightWayUp) {
  VN_REQUIRE_TEST_SHADERS();
  const bool shm = GetParam();
  if (shm)
    unsetenv("VN_X11_SHM");
  else
    setenv("VN_X11_SHM", "off", 1);
  XvfbServer server;
  bool absent = false;
  std::string why;
  ASSERT_TRUE(server.Start(&absent, &why, "1280x1024x24")) << why;
  const char* previous = getenv("DISPLAY");
  const std::string saved = previous ? previous : "";
  setenv("DISPLAY", server.Display().c_str(), 1);
  {
    WindowFixture f;
    ASSERT_TRUE(f.Open("x11", 200, 150));
    ASSERT_EQ(VnWin32DisplayBackend(), VnDisplayBackend::X11);
    ASSERT_NE(VnWin32X11Window(f.hwnd), 0u);
    ASSERT_EQ(f.CreateChain(), S_OK);
    // The server maps the window in its own time; content presented before
    // it is mapped is lost, as on any X server, so present a few frames.
    // A mid-level blue: the window must show the frame's bytes as they are,
    // not encoded to sRGB a second time.
    for (int i = 0; i < 5; ++i) {
      f.Fill(0, 0, 64 / 255.0f);
      ASSERT_EQ(f.chain->Present(1, 0), S_OK);
      f.Pump();
    }
    ExpectFrame(f.chain.get(), 200, 150, {0, 0, 64, 255});
    EXPECT_EQ(VnDxgiPresentsThroughSharedMemory(f.chain.get()), shm ? 1 : 0);
    // Both cases may run at once: each writes files of its own.
    const std::string tag = std::string(shm ? "shm" : "putimage") + "_" + std::to_string(getpid());
    const std::string shot = testing::TempDir() + "d3d11_x11_shot_" + tag + ".png";
    EXPECT_EQ(VnDxgiWriteLastPresentPng(f.chain.get(), shot.c_str()), 0);
    EXPECT_TRUE(FileHasPng(shot));
    // What the X server shows: the window's own pixels, grabbed by
    // ImageMagick's import as raw RGB.
    const std::string dump = testing::TempDir() + "d3d11_x11_window_" + tag + ".rgb";
    auto expectWindow = [&](uint32_t topLeft, uint32_t rest) {
      char command[512];
      std::snprintf(command, sizeof command, "import -silent -display %s -window %lu -depth 8 rgb:%s",
                    server.Display().c_str(), VnWin32X11Window(f.hwnd), dump.c_str());
      ASSERT_EQ(std::system(command), 0) << command;
      std::ifstream in(dump, std::ios::binary);
      std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      std::remove(dump.c_str());
      ASSERT_EQ(rgb.size(), 200u * 150u * 3u);
      auto pixel = [&](int x, int y) {
        const uint8_t* p = rgb.data() + (size_t(y) * 200 + x) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      };
      EXPECT_EQ(pixel(3, 3), topLeft);
      EXPECT_EQ(pixel(196, 146), rest);
      EXPECT_EQ(pixel(3, 146), rest);
      EXPECT_EQ(pixel(196, 3), rest);
    };
    expectWindow(0xffffffu, 0x000040u);  // white top-left, blue elsewhere
    std::remove(shot.c_str());

    // Frames copied whole into the back buffer, presented through the
    // images taking turns; the window shows the last one.
    PresentCopiedFrames(f, 200, 150);
    Com<ID3D11Texture2D> sub = ScreenTexture(f.device.get(), 200, 150);
    Com<ID3D11Texture2D> back;
    ASSERT_EQ(f.chain->GetBuffer(0, IID_PPV_ARGS(back.out())), S_OK);
    const float colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, 0.25f, 0.125f}, {0, 0.5f, 0}};
    for (const float* c : colours) {
      f.FillTexture(sub.get(), c[0], c[1], c[2]);
      f.context->CopySubresourceRegion(back.get(), 0, 0, 0, 0, sub.get(), 0, nullptr);
      ASSERT_EQ(f.chain->Present(0, 0), S_OK);
      f.Pump();
    }
    // The last frame again, with the source drawn over in between: the
    // window still gets the frame that was copied.
    f.FillTexture(sub.get(), 1, 1, 1);
    ASSERT_EQ(f.chain->Present(0, 0), S_OK);
    f.Pump();
    ExpectFrame(f.chain.get(), 200, 150, {0, 128, 0, 255});
    expectWindow(0xffffffu, 0x008000u);
    const std::string copied = testing::TempDir() + "d3d11_x11_copied_" + tag + ".png";
    EXPECT_EQ(VnDxgiWriteLastPresentPng(f.chain.get(), copied.c_str()), 0);
    EXPECT_TRUE(FileHasPng(copied));
  }
  if (previous)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
  unsetenv("VN_X11_SHM");
}
INSTANTIATE_TEST_SUITE_P(SharedMemory, SwapChainX11Test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Shm" : "PutImage"; });

}  // namespace
}  // namespace d3dtest
