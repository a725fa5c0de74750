// DXGI: factory, adapter, outputs and swap chains, presented headless and
// on an X server (Xvfb), with the presented frame captured as a screenshot.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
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
    DrawQuad(view.get(), -1, 1, 0, 0, {255, 255, 255, 255});  // top-left quarter: the frame is the right way up
    context->ClearState();
  }
  // A quad between clip-space corners (x0, y0) and (x1, y1) in one colour
  // (or the texture's texels times the colour), through the view and
  // whatever rasterizer state is given.
  void DrawQuad(ID3D11RenderTargetView* view, float x0, float y0, float x1, float y1, Rgba c,
                ID3D11RasterizerState* rasterizer = nullptr, const D3D11_RECT* scissor = nullptr,
                ID3D11ShaderResourceView* texture = nullptr) {
    Com<ID3D11Resource> resource;
    view->GetResource(resource.out());
    Com<ID3D11Texture2D> drawn;
    ASSERT_EQ(resource->QueryInterface(IID_PPV_ARGS(drawn.out())), S_OK);
    D3D11_TEXTURE2D_DESC d;
    drawn->GetDesc(&d);
    ID3D11RenderTargetView* views[] = {view};
    context->OMSetRenderTargets(1, views, nullptr);
    D3D11_VIEWPORT vp{0, 0, float(d.Width), float(d.Height), 0, 1};
    context->RSSetViewports(1, &vp);
    context->RSSetState(rasterizer);
    if (scissor) context->RSSetScissorRects(1, scissor);
    Com<ID3D11VertexShader> vs;
    Com<ID3D11PixelShader> ps;
    ASSERT_EQ(device->CreateVertexShader(VNSH(basic_vert), nullptr, vs.out()), S_OK);
    if (texture)
      ASSERT_EQ(device->CreatePixelShader(VNSH(textured_frag), nullptr, ps.out()), S_OK);
    else
      ASSERT_EQ(device->CreatePixelShader(VNSH(color_frag), nullptr, ps.out()), S_OK);
    context->PSSetShaderResources(0, 1, &texture);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    Com<ID3D11InputLayout> il;
    ASSERT_EQ(device->CreateInputLayout(elements, 3, VNSH(basic_vert), il.out()), S_OK);
    const Vertex v[] = {{x0, y0, 0.5f, c.r, c.g, c.b, c.a, 0, 0}, {x1, y0, 0.5f, c.r, c.g, c.b, c.a, 1, 0},
                        {x0, y1, 0.5f, c.r, c.g, c.b, c.a, 0, 1}, {x1, y1, 0.5f, c.r, c.g, c.b, c.a, 1, 1}};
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

// One pixel of the last presented frame.
Rgba PresentedPixel(IDXGISwapChain* chain, int x, int y) {
  int w = 0, h = 0;
  unsigned char* pixels = nullptr;
  Rgba p{};
  EXPECT_EQ(VnDxgiReadLastPresent(chain, &w, &h, &pixels), 0);
  if (pixels && x < w && y < h) std::memcpy(&p, pixels + (size_t(y) * w + x) * 4, 4);
  std::free(pixels);
  return p;
}

// One texel of a level of a 2D texture: copied into a texture of that
// level's size, then read through its staging twin.
Rgba Texel(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture, UINT level, UINT x, UINT y) {
  D3D11_TEXTURE2D_DESC d;
  texture->GetDesc(&d);
  d = {std::max(1u, d.Width >> level), std::max(1u, d.Height >> level), 1, 1, d.Format, {1, 0}, D3D11_USAGE_DEFAULT,
       D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture2D> single, staging;
  EXPECT_EQ(device->CreateTexture2D(&d, nullptr, single.out()), S_OK);
  const D3D11_TEXTURE2D_DESC sd = StagingDescOf(single.get());
  EXPECT_EQ(device->CreateTexture2D(&sd, nullptr, staging.out()), S_OK);
  if (!single || !staging) return {};
  context->CopySubresourceRegion(single.get(), 0, 0, 0, 0, texture, level, nullptr);
  context->CopyResource(staging.get(), single.get());
  D3D11_MAPPED_SUBRESOURCE m{};
  EXPECT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  Rgba p{};
  if (m.pData) std::memcpy(&p, static_cast<const uint8_t*>(m.pData) + size_t(y) * m.RowPitch + x * 4, 4);
  context->Unmap(staging.get(), 0);
  return p;
}

// The library's frame as the stand-in sees it: a sub back buffer with a
// target and a shader view, the chain's back buffer with both too, and a
// depth buffer; each frame binds and clears the sub back buffer and the
// depth buffer, draws, copies the whole sub back buffer into the back
// buffer and presents.
struct LibraryFrames {
  explicit LibraryFrames(WindowFixture& fixture) : f(fixture) {}

  void Open(UINT w, UINT h, UINT samples = 1) {
    width = w;
    height = h;
    sub = ScreenTexture(f.device.get(), w, h);
    ASSERT_TRUE(sub);
    ASSERT_EQ(f.chain->GetBuffer(0, IID_PPV_ARGS(back.out())), S_OK);
    ASSERT_EQ(f.device->CreateShaderResourceView(sub.get(), nullptr, subView.out()), S_OK);
    ASSERT_EQ(f.device->CreateRenderTargetView(back.get(), nullptr, backTarget.out()), S_OK);
    ASSERT_EQ(f.device->CreateShaderResourceView(back.get(), nullptr, backView.out()), S_OK);
    ID3D11Texture2D* drawn = sub.get();
    if (samples > 1) {
      D3D11_TEXTURE2D_DESC md{w, h, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {samples, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET, 0, 0};
      ASSERT_EQ(f.device->CreateTexture2D(&md, nullptr, multisampled.out()), S_OK);
      drawn = multisampled.get();
    }
    ASSERT_EQ(f.device->CreateRenderTargetView(drawn, nullptr, subTarget.out()), S_OK);
    D3D11_TEXTURE2D_DESC dd{w, h, 1, 1, DXGI_FORMAT_D16_UNORM, {samples, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_DEPTH_STENCIL, 0, 0};
    ASSERT_EQ(f.device->CreateTexture2D(&dd, nullptr, depth.out()), S_OK);
    ASSERT_EQ(f.device->CreateDepthStencilView(depth.get(), nullptr, depthView.out()), S_OK);
  }
  void Close() {
    f.context->ClearState();
    subTarget.reset(), backTarget.reset(), subView.reset(), backView.reset(), depthView.reset();
    sub.reset(), back.reset(), depth.reset(), multisampled.reset();
  }

  // The start of a frame: the sub back buffer and the depth buffer bound and cleared.
  void Clear(Rgba c) {
    ID3D11RenderTargetView* targets[] = {subTarget.get()};
    f.context->OMSetRenderTargets(1, targets, depthView.get());
    const float colour[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    f.context->ClearRenderTargetView(subTarget.get(), colour);
    f.context->ClearDepthStencilView(depthView.get(), D3D11_CLEAR_DEPTH, 1.0f, 0);
  }
  void Quarter() { f.DrawQuad(subTarget.get(), -1, 1, 0, 0, kWhite); }
  void Present() {
    if (multisampled) f.context->ResolveSubresource(sub.get(), 0, multisampled.get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    f.context->CopySubresourceRegion(back.get(), 0, 0, 0, 0, sub.get(), 0, nullptr);
    ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  }
  // A texel of what sampling the view gives: drawn 1:1 into a texture of its own.
  Rgba Sampled(ID3D11ShaderResourceView* view, UINT x, UINT y) {
    Com<ID3D11Texture2D> check = ScreenTexture(f.device.get(), width, height);
    Com<ID3D11RenderTargetView> target;
    EXPECT_EQ(f.device->CreateRenderTargetView(check.get(), nullptr, target.out()), S_OK);
    f.DrawQuad(target.get(), -1, 1, 1, -1, kWhite, nullptr, nullptr, view);
    ID3D11ShaderResourceView* none = nullptr;
    f.context->PSSetShaderResources(0, 1, &none);
    return Texel(f.device.get(), f.context.get(), check.get(), 0, x, y);
  }
  // How the recorded copies into the current back buffer were settled.
  std::pair<unsigned, unsigned> Fills() const {
    unsigned copies = 0, exchanges = 0;
    EXPECT_EQ(VnDxgiDeferredFrameCopies(f.chain.get(), &copies, &exchanges), 0);
    return {copies, exchanges};
  }

  static constexpr Rgba kWhite{255, 255, 255, 255};
  WindowFixture& f;
  UINT width = 0, height = 0;
  Com<ID3D11Texture2D> sub, back, depth, multisampled;
  Com<ID3D11RenderTargetView> subTarget, backTarget;
  Com<ID3D11ShaderResourceView> subView, backView;
  Com<ID3D11DepthStencilView> depthView;
};

using Fills = std::pair<unsigned, unsigned>;  // copies made, storages exchanged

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

// A headless 160 x 120 chain with the library's frame objects on it.
class FrameHandOverTest : public testing::Test {
 protected:
  void SetUp() override {
    VN_REQUIRE_TEST_SHADERS();
    ASSERT_TRUE(f.Open("headless", 160, 120));
    ASSERT_EQ(f.CreateChain(), S_OK);
    frames.Open(160, 120);
  }
  void TearDown() override { frames.Close(); }

  WindowFixture f;
  LibraryFrames frames{f};
};

// The next frame's clear of the whole sub back buffer hands the finished
// frame to the back buffer instead of copying it: every view of both
// textures follows its storage, and every present shows its own frame.
TEST_F(FrameHandOverTest, HeadlessClearOfTheWholeSourceHandsOverTheFrame) {
  // A second shader view of the sub back buffer: one more than the back
  // buffer has to trade with, so it is made again over the new storage.
  Com<ID3D11ShaderResourceView> secondView;
  ASSERT_EQ(f.device->CreateShaderResourceView(frames.sub.get(), nullptr, secondView.out()), S_OK);
  const Rgba colours[] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 0, 0}, {0, 255, 255, 0}};
  const Rgba opaque = {0, 0, 255, 255};
  frames.Clear(colours[0]);
  frames.Quarter();
  frames.Present();
  // A screenshot right after the present reads the frame without making the copy.
  ExpectFrame(f.chain.get(), 160, 120, opaque);
  EXPECT_EQ(frames.Fills(), (Fills{0, 0}));
  for (size_t i = 1; i < std::size(colours); ++i) {
    const Rgba previous{colours[i - 1].r, colours[i - 1].g, colours[i - 1].b, 255};
    const Rgba current{colours[i].r, colours[i].g, colours[i].b, 255};
    frames.Clear(colours[i]);
    EXPECT_EQ(frames.Fills(), (Fills{0, unsigned(i)})) << "frame " << i;
    // After the clear the back buffer still holds the frame presented last.
    ExpectFrame(f.chain.get(), 160, 120, previous);
    frames.Quarter();
    // Both shader views sample their own texture's new storage: the
    // frame being drawn, and the frame presented last.
    EXPECT_EQ(frames.Sampled(frames.subView.get(), 150, 110), colours[i]);
    EXPECT_EQ(frames.Sampled(frames.subView.get(), 5, 5), LibraryFrames::kWhite);
    EXPECT_EQ(frames.Sampled(secondView.get(), 150, 110), colours[i]);
    EXPECT_EQ(frames.Sampled(frames.backView.get(), 150, 110), colours[i - 1]);
    frames.Present();
    ExpectFrame(f.chain.get(), 160, 120, current);
  }
  // The back buffer's own target draws into the frame it holds after the
  // frame was handed over: the next frame's clear trades the storages, then
  // the quarter goes into the back buffer and the frame is presented as is.
  frames.Clear({255, 0, 255, 0});
  ASSERT_EQ(frames.Fills(), (Fills{0, unsigned(std::size(colours))}));
  f.DrawQuad(frames.backTarget.get(), 0, 0, 1, -1, {0, 0, 0, 255});  // bottom-right quarter black
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  EXPECT_EQ(PresentedPixel(f.chain.get(), 150, 110), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(PresentedPixel(f.chain.get(), 150, 5), (Rgba{0, 255, 255, 255}));
  EXPECT_EQ(PresentedPixel(f.chain.get(), 5, 5), LibraryFrames::kWhite);
  // And the sub back buffer holds the clear, untouched by that draw.
  EXPECT_EQ(frames.Sampled(frames.subView.get(), 150, 110), (Rgba{255, 0, 255, 0}));
  const std::string shot = testing::TempDir() + "d3d11_handed_over_" + std::to_string(getpid()) + ".png";
  EXPECT_EQ(VnDxgiWriteLastPresentPng(f.chain.get(), shot.c_str()), 0);
  EXPECT_TRUE(FileHasPng(shot));
  secondView.reset();
}

// Anything but a whole clear as the first write into the sub back buffer
// after the present needs the frame copied: the sub back buffer keeps its
// own content under a partial draw.
TEST_F(FrameHandOverTest, HeadlessPartialWritesBeforeTheClearKeepTheCopy) {
  D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, TRUE, FALSE, FALSE};
  Com<ID3D11RasterizerState> scissored;
  ASSERT_EQ(f.device->CreateRasterizerState(&rd, scissored.out()), S_OK);
  const D3D11_RECT bottomRight{80, 60, 160, 120};
  struct Case {
    const char* name;
    std::function<void()> write;  // the first write into the sub back buffer after the present
  };
  const Case cases[] = {
      // A full-screen quad scissored to the bottom-right quarter.
      {"scissored draw", [&] { f.DrawQuad(frames.subTarget.get(), -1, 1, 1, -1, {255, 0, 0, 255}, scissored.get(),
                                          &bottomRight); }},
      {"draw before the clear", [&] { f.DrawQuad(frames.subTarget.get(), 0, 0, 1, -1, {255, 0, 0, 255}); }},
  };
  unsigned copies = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A frame the back buffer holds before, so that handing over storages
    // at the partial write would show it.
    frames.Clear({255, 255, 0, 0});
    frames.Present();
    frames.Clear({0, 0, 255, 0});
    frames.Quarter();
    frames.Present();
    const Fills before = frames.Fills();
    c.write();
    EXPECT_EQ(frames.Fills(), (Fills{++copies, before.second}));
    // The back buffer holds the presented frame, the sub back buffer that
    // frame with the partial write over it.
    ASSERT_EQ(f.chain->Present(0, 0), S_OK);
    ExpectFrame(f.chain.get(), 160, 120, {0, 0, 255, 255});
    f.context->RSSetState(nullptr);
    frames.Present();
    EXPECT_EQ(PresentedPixel(f.chain.get(), 150, 110), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(PresentedPixel(f.chain.get(), 150, 5), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(PresentedPixel(f.chain.get(), 5, 110), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(PresentedPixel(f.chain.get(), 5, 5), LibraryFrames::kWhite);
    // The next whole clear hands the frame over again.
    frames.Clear({0, 0, 0, 0});
    EXPECT_EQ(frames.Fills().second, before.second + 1);
    EXPECT_EQ(PresentedPixel(f.chain.get(), 150, 110), (Rgba{255, 0, 0, 255}));
  }
}

// Presenting twice without drawing shows the same frame, before and after
// the next clear; a resize starts over with buffers of the new size.
TEST_F(FrameHandOverTest, HeadlessRepeatedPresentsAndResizeShowTheirFrames) {
  frames.Clear({0, 255, 0, 0});
  frames.Quarter();
  frames.Present();
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  ExpectFrame(f.chain.get(), 160, 120, {0, 255, 0, 255});
  frames.Present();  // the same frame copied again, then presented
  frames.Clear({255, 0, 0, 0});
  EXPECT_EQ(frames.Fills(), (Fills{0, 1}));
  ExpectFrame(f.chain.get(), 160, 120, {0, 255, 0, 255});
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);  // presented again after the hand-over
  ExpectFrame(f.chain.get(), 160, 120, {0, 255, 0, 255});
  frames.Quarter();
  frames.Present();
  ExpectFrame(f.chain.get(), 160, 120, {255, 0, 0, 255});

  // A resize with a copy only recorded: nothing may hold the buffer, and the
  // frames at the new size are handed over alike.
  frames.Close();
  ASSERT_EQ(f.chain->ResizeBuffers(0, 100, 80, DXGI_FORMAT_UNKNOWN, 0), S_OK);
  frames.Open(100, 80);
  EXPECT_EQ(frames.Fills(), (Fills{0, 0}));
  for (const Rgba c : {Rgba{0, 0, 255, 0}, Rgba{255, 255, 0, 0}}) {
    frames.Clear(c);
    frames.Quarter();
    frames.Present();
    ExpectFrame(f.chain.get(), 100, 80, {c.r, c.g, c.b, 255});
  }
  frames.Clear({0, 0, 0, 0});
  EXPECT_EQ(frames.Fills(), (Fills{0, 2}));
  ExpectFrame(f.chain.get(), 100, 80, {255, 255, 0, 255});
  // Released views leave nothing behind to follow: a sub back buffer made
  // again, and its frame handed over too.
  frames.Close();
  frames.Open(100, 80);
  frames.Clear({0, 255, 255, 0});
  frames.Quarter();
  frames.Present();
  frames.Clear({0, 0, 0, 0});
  EXPECT_EQ(frames.Fills().second, 3u);
  ExpectFrame(f.chain.get(), 100, 80, {0, 255, 255, 255});
}

// A multisampled sub back buffer is resolved into the copy's source before
// the copy: the resolve is a write into the source, so the frame is copied.
TEST_F(FrameHandOverTest, HeadlessMultisampledFramesKeepTheCopy) {
  frames.Close();
  frames.Open(160, 120, 4);
  const Rgba colours[] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
  for (const Rgba c : colours) {
    frames.Clear(c);
    frames.Quarter();
    frames.Present();
    ExpectFrame(f.chain.get(), 160, 120, {c.r, c.g, c.b, 255});
  }
  EXPECT_EQ(frames.Fills(), (Fills{2, 0}));
}

// A source of two levels is copied at once (only single-level copies are
// recorded), and the clear of its first level leaves the second alone.
TEST_F(FrameHandOverTest, HeadlessSourceWithMipsIsCopied) {
  frames.Close();
  D3D11_TEXTURE2D_DESC d{160, 120, 2, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                         D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture2D> source;
  ASSERT_EQ(f.device->CreateTexture2D(&d, nullptr, source.out()), S_OK);
  Com<ID3D11RenderTargetView> level0, level1;
  D3D11_RENDER_TARGET_VIEW_DESC rv{DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_RTV_DIMENSION_TEXTURE2D, {}};
  rv.Texture2D.MipSlice = 0;
  ASSERT_EQ(f.device->CreateRenderTargetView(source.get(), &rv, level0.out()), S_OK);
  rv.Texture2D.MipSlice = 1;
  ASSERT_EQ(f.device->CreateRenderTargetView(source.get(), &rv, level1.out()), S_OK);
  Com<ID3D11Texture2D> back;
  ASSERT_EQ(f.chain->GetBuffer(0, IID_PPV_ARGS(back.out())), S_OK);
  const float green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 0}, red[4] = {1, 0, 0, 0};
  f.context->ClearRenderTargetView(level1.get(), green);
  f.context->ClearRenderTargetView(level0.get(), blue);
  f.DrawQuad(level0.get(), -1, 1, 0, 0, LibraryFrames::kWhite);
  f.context->CopySubresourceRegion(back.get(), 0, 0, 0, 0, source.get(), 0, nullptr);
  ASSERT_EQ(f.chain->Present(0, 0), S_OK);
  f.context->ClearRenderTargetView(level0.get(), red);
  ExpectFrame(f.chain.get(), 160, 120, {0, 0, 255, 255});
  unsigned copies = 9, exchanges = 9;
  ASSERT_EQ(VnDxgiDeferredFrameCopies(f.chain.get(), &copies, &exchanges), 0);
  EXPECT_EQ(copies, 0u);  // never recorded
  EXPECT_EQ(exchanges, 0u);
  const Rgba texel = Texel(f.device.get(), f.context.get(), source.get(), 1, 40, 30);
  EXPECT_EQ(texel, (Rgba{0, 255, 0, 255}));
  f.context->ClearState();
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
  // Odd sizes: the frame is read back in several bands of rows whose pixel
  // counts are not multiples of four.
  constexpr int kW = 333, kH = 250;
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
    ASSERT_TRUE(f.Open("x11", kW, kH));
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
    ExpectFrame(f.chain.get(), kW, kH, {0, 0, 64, 255});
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
      ASSERT_EQ(rgb.size(), size_t(kW) * kH * 3u);
      auto pixel = [&](int x, int y) {
        const uint8_t* p = rgb.data() + (size_t(y) * kW + x) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      };
      // Every pixel away from the quarter's edges: each band of rows read
      // back lands where it belongs, its last pixels swapped too.
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const bool inside = x < kW / 2 - 1 && y < kH / 2 - 1, outside = x > kW / 2 + 1 || y > kH / 2 + 1;
          if ((inside && pixel(x, y) != topLeft) || (outside && pixel(x, y) != rest)) ++wrong;
        }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(pixel(kW - 1, kH - 1), rest);
    };
    expectWindow(0xffffffu, 0x000040u);  // white top-left, blue elsewhere
    std::remove(shot.c_str());

    // Frames copied whole into the back buffer, presented through the
    // images taking turns; the window shows the last one.
    PresentCopiedFrames(f, kW, kH);
    Com<ID3D11Texture2D> sub = ScreenTexture(f.device.get(), kW, kH);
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
    ExpectFrame(f.chain.get(), kW, kH, {0, 128, 0, 255});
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
