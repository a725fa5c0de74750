// Shared helpers of the Direct3D stand-in tests: a device, render targets
// with read-back, vertex buffers from pixel coordinates, shaders.
#pragma once

#include <d3d11.h>
#include <dxgi1_6.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Pixels.h"
#include "StagingCopy.h"

// The test shaders are compiled to VNSH at build time by vn_vnsh_embed
// (cmake/VnShader.cmake) into a generated header; a build without that
// step still compiles, and the tests that draw skip.
#if __has_include("D3D11TestShaders.h")
#include "D3D11TestShaders.h"
// Defined as 0 or 1 in both branches, so it can be tested in an ordinary if statement as well as
// by the preprocessor.
#define VN_D3D11_TEST_SHADERS 1
#else
#define VN_D3D11_TEST_SHADERS 0
// Each placeholder has one byte because an array cannot have zero length; the separate size of 0
// marks it as empty. The names must match the generated header's, so that code using them compiles
// either way.
#define VN_NO_SHADER(name)                                   \
  inline const unsigned char kVnsh_##name[1] = {0};          \
  inline const unsigned int kVnsh_##name##_size = 0;
VN_NO_SHADER(basic_vert)
VN_NO_SHADER(offset_vert)
VN_NO_SHADER(indices_vert)
VN_NO_SHADER(color_frag)
VN_NO_SHADER(textured_frag)
VN_NO_SHADER(second_frag)
VN_NO_SHADER(tint_frag)
VN_NO_SHADER(array_frag)
VN_NO_SHADER(volume_frag)
VN_NO_SHADER(invert_geom)
#undef VN_NO_SHADER
#endif
#define VN_REQUIRE_TEST_SHADERS()                                                              \
  do {                                                                                          \
    if (!VN_D3D11_TEST_SHADERS)                                                                 \
      GTEST_SKIP() << "test shaders not built: vn_vnsh_embed is not wired into this test target"; \
  } while (0)

namespace d3dtest {

// Minimal owning pointer for COM objects.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& o) noexcept : p_(o.detach()) {}
  // Releases the held object before taking the other's. Without the self check, reset() would drop
  // the pointer that is about to be moved.
  Com& operator=(Com&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.detach();
    }
    return *this;
  }
  ~Com() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Releases the held object first, so passing a filled Com to a creation call does not leak the
  // old reference.
  T** out() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up ownership without calling Release; the caller must now release the pointer.
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// The field order fixes the byte offsets repeated in SetUp's input elements: position at 0, colour
// at 12, texture coordinates at 16, 24 bytes in total. Change both together.
struct Vertex {
  float x, y, z;
  uint8_t r, g, b, a;
  float u, v;
};

// Expands to two arguments, bytecode pointer and length, in the order the shader and input layout
// creation calls take them.
#define VNSH(name) kVnsh_##name, kVnsh_##name##_size

// A device with a render target of W x H (R8G8B8A8_UNORM), a depth buffer,
// the basic shaders and an input layout for Vertex.
class Device : public ::testing::Test {
 protected:
  static constexpr UINT W = 64, H = 48;

  // Runs before each test on a fresh fixture, so no device state carries over. The skip and the
  // ASSERT macros return from this function, and gtest then does not run the test body.
  void SetUp() override {
    VN_REQUIRE_TEST_SHADERS();
    D3D_FEATURE_LEVEL level{};
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                device.out(), &level, context.out()),
              S_OK);
    target = MakeTarget(DXGI_FORMAT_R8G8B8A8_UNORM, W, H, rtv);
    // Same size and sample count as the colour target, because the two are bound together.
    D3D11_TEXTURE2D_DESC dd{W, H, 1, 1, DXGI_FORMAT_D24_UNORM_S8_UINT, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_DEPTH_STENCIL, 0, 0};
    ASSERT_EQ(device->CreateTexture2D(&dd, nullptr, depthTexture.out()), S_OK);
    ASSERT_EQ(device->CreateDepthStencilView(depthTexture.get(), nullptr, dsv.out()), S_OK);
    ASSERT_EQ(device->CreateVertexShader(VNSH(basic_vert), nullptr, vs.out()), S_OK);
    ASSERT_EQ(device->CreatePixelShader(VNSH(color_frag), nullptr, colorPs.out()), S_OK);
    ASSERT_EQ(device->CreatePixelShader(VNSH(textured_frag), nullptr, texturedPs.out()), S_OK);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    // Checked against the input signature of basic_vert, so another vertex shader used with this
    // layout needs compatible inputs.
    ASSERT_EQ(device->CreateInputLayout(elements, 3, VNSH(basic_vert), layout.out()), S_OK);
    BindDefaults();
  }

  // A test can call this again after binding its own target or shaders. It restores only the state
  // set here, and it also clears the target and depth buffer.
  void BindDefaults() {
    ID3D11RenderTargetView* views[] = {rtv.get()};
    context->OMSetRenderTargets(1, views, dsv.get());
    D3D11_VIEWPORT vp{0, 0, float(W), float(H), 0, 1};
    context->RSSetViewports(1, &vp);
    context->IASetInputLayout(layout.get());
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vs.get(), nullptr, 0);
    context->PSSetShader(colorPs.get(), nullptr, 0);
    Clear({0, 0, 0, 0});
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The shader
  // resource flag lets a test sample the texture after drawing into it.
  Com<ID3D11Texture2D> MakeTarget(DXGI_FORMAT format, UINT w, UINT h, Com<ID3D11RenderTargetView>& view) {
    Com<ID3D11Texture2D> tex;
    D3D11_TEXTURE2D_DESC d{w, h, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                           D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, tex.out()), S_OK);
    EXPECT_EQ(device->CreateRenderTargetView(tex.get(), nullptr, view.out()), S_OK);
    return tex;
  }

  void Clear(Rgba c, float depth = 1.0f) {
    const float color[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    context->ClearRenderTargetView(rtv.get(), color);
    context->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, depth, 0);
  }

  // Pixel coordinates (top-left origin) to clip space for the W x H target.
  static Vertex V(float px, float py, float z, Rgba c, float u = 0, float v = 0) {
    // The y axis flips because clip space points up. For example, pixel (32, 12) gives x = 32 / 64
    // * 2 - 1 = 0 and y = 1 - 12 / 48 * 2 = 0.5.
    return {px / W * 2 - 1, 1 - py / H * 2, z, c.r, c.g, c.b, c.a, u, v};
  }
  // Two clockwise triangles covering the pixel rectangle [x0, x1) x [y0, y1).
  static void Quad(std::vector<Vertex>& out, float x0, float y0, float x1, float y1, float z, Rgba c,
                   float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    out.push_back(V(x0, y0, z, c, u0, v0));
    out.push_back(V(x1, y0, z, c, u1, v0));
    out.push_back(V(x0, y1, z, c, u0, v1));
    out.push_back(V(x0, y1, z, c, u0, v1));
    out.push_back(V(x1, y0, z, c, u1, v0));
    out.push_back(V(x1, y1, z, c, u1, v1));
  }

  Com<ID3D11Buffer> VertexBuffer(const std::vector<Vertex>& vertices) {
    Com<ID3D11Buffer> buffer;
    D3D11_BUFFER_DESC d{UINT(vertices.size() * sizeof(Vertex)), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{vertices.data(), 0, 0};
    EXPECT_EQ(device->CreateBuffer(&d, &init, buffer.out()), S_OK);
    return buffer;
  }

  // Draws with whatever shaders and state are currently bound. With the default triangle list, the
  // vertices are taken three at a time.
  void Draw(const std::vector<Vertex>& vertices) {
    Com<ID3D11Buffer> buffer = VertexBuffer(vertices);
    ID3D11Buffer* buffers[] = {buffer.get()};
    const UINT stride = sizeof(Vertex), offset = 0;
    context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    context->Draw(UINT(vertices.size()), 0);
  }

  // Reads a 2D texture's mip 0 through a staging copy: rows top first.
  std::vector<uint8_t> ReadBack(ID3D11Texture2D* texture, UINT* rowPitch = nullptr) {
    const D3D11_TEXTURE2D_DESC d = StagingDescOf(texture);
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, staging.out()), S_OK);
    if (!staging) return {};
    context->CopyResource(staging.get(), texture);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    // For a 2D texture, DepthPitch is the byte size of the whole mip, row padding included. If Map
    // fails it stays 0 and the result is empty.
    std::vector<uint8_t> bytes(m.DepthPitch);  // rows of blocks for compressed formats
    if (m.pData) std::memcpy(bytes.data(), m.pData, bytes.size());
    context->Unmap(staging.get(), 0);
    if (rowPitch) *rowPitch = m.RowPitch;
    return bytes;
  }

  // Copies the bytes without looking at the row pitch, so it relies on rows being packed at W * 4
  // = 256 bytes. A short read leaves the remaining pixels at their initial value.
  std::vector<Rgba> Pixels() {
    std::vector<uint8_t> bytes = ReadBack(target.get());
    std::vector<Rgba> pixels(W * H);
    std::memcpy(pixels.data(), bytes.data(), std::min(bytes.size(), pixels.size() * 4));
    return pixels;
  }
  // Pixel (3, 2) is element 2 * 64 + 3 = 131. There is no range check, so x must be below W and y
  // below H.
  Rgba At(const std::vector<Rgba>& pixels, int x, int y) { return pixels[size_t(y) * W + x]; }

  // Members are destroyed in reverse order, so the views, shaders and layout are released before
  // the context, and the device last.
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  Com<ID3D11Texture2D> target, depthTexture;
  Com<ID3D11RenderTargetView> rtv;
  Com<ID3D11DepthStencilView> dsv;
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> colorPs, texturedPs;
  Com<ID3D11InputLayout> layout;
};

}  // namespace d3dtest
