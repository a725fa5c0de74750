// The colour-to-full-brightness volume texture: texel (x, y, z) is the
// colour blue 2x, green 2y, red 2z at full value, dark colours white.
#include "D3D11BackendTestSupport.h"
#include "core/VnMemory.h"

namespace d3d11test {
namespace {

struct TexelCase {
  int x, y, z;
  Rgba expected;
};

const TexelCase kTexels[] = {
    {0, 0, 0, {255, 255, 255, 255}},      // black
    {7, 7, 7, {255, 255, 255, 255}},      // every component below 16
    {8, 0, 0, {0, 0, 255, 255}},          // blue 16 alone
    {0, 0, 64, {255, 0, 0, 255}},         // red 128 alone
    {0, 127, 0, {0, 255, 0, 255}},        // green 254 alone
    {10, 20, 40, {255, 127, 63, 255}},    // blue 20, green 40, red 80
    {8, 7, 7, {223, 223, 255, 255}},      // blue 16 with green and red 14
    {127, 127, 127, {255, 255, 255, 255}},
    {64, 32, 127, {255, 64, 128, 255}},   // blue 128, green 64, red 254
};

TEST(D3D11BrightVolume, TexelsKeepHueAndSaturationAtFullValue) {
  for (const TexelCase& c : kTexels) {
    unsigned char rgba[4];
    BrightVolumeTexel(c.x, c.y, c.z, rgba);
    EXPECT_EQ((Rgba{rgba[0], rgba[1], rgba[2], rgba[3]}), c.expected) << c.x << ", " << c.y << ", " << c.z;
  }
}

class D3D11BrightVolumeTexture : public Backend {
 protected:
  // Reads the device texture back and compares every texel with the
  // definition (the table is filled another way).
  void ExpectTheTable() {
    ASSERT_NE(D3D11BrightVolume.texture, nullptr);
    D3D11_TEXTURE3D_DESC d;
    D3D11BrightVolume.texture->GetDesc(&d);
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture3D* staging = nullptr;
    ASSERT_EQ(D3D11.device->CreateTexture3D(&d, nullptr, &staging), S_OK);
    D3D11.context->CopyResource(staging, D3D11BrightVolume.texture);
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(D3D11.context->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
    EXPECT_EQ(m.RowPitch, 512u);
    EXPECT_EQ(m.DepthPitch, 65536u);
    for (const TexelCase& c : kTexels) {
      const uint8_t* p = static_cast<const uint8_t*>(m.pData) + size_t(c.z) * m.DepthPitch + size_t(c.y) * m.RowPitch +
                         size_t(c.x) * 4;
      EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), c.expected) << c.x << ", " << c.y << ", " << c.z;
    }
    int wrong = 0;
    for (int z = 0; z < 128; ++z)
      for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
          unsigned char want[4];
          BrightVolumeTexel(x, y, z, want);
          const uint8_t* p =
              static_cast<const uint8_t*>(m.pData) + size_t(z) * m.DepthPitch + size_t(y) * m.RowPitch + size_t(x) * 4;
          if (std::memcmp(p, want, 4) != 0 && ++wrong <= 5) ADD_FAILURE() << "texel " << x << ", " << y << ", " << z;
        }
    EXPECT_EQ(wrong, 0);
    D3D11.context->Unmap(staging, 0);
    staging->Release();
  }
};

// The start fills the staging block on a thread of its own while the
// device is created.
TEST_F(D3D11BrightVolumeTexture, TheDeviceTextureHoldsTheTable) {
  ASSERT_NE(D3D11BrightVolume.texture, nullptr);
  ASSERT_NE(D3D11BrightVolume.view, nullptr);
  D3D11_TEXTURE3D_DESC d;
  D3D11BrightVolume.texture->GetDesc(&d);
  EXPECT_EQ(d.Width, 128u);
  EXPECT_EQ(d.Height, 128u);
  EXPECT_EQ(d.Depth, 128u);
  EXPECT_EQ(d.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  D3D11_SHADER_RESOURCE_VIEW_DESC v;
  D3D11BrightVolume.view->GetDesc(&v);
  EXPECT_EQ(v.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE3D);
  EXPECT_EQ(D3D11BrightVolume.staging, nullptr);
  EXPECT_EQ(D3D11BrightVolume.fillThread, nullptr);
  ExpectTheTable();
}

// Made again outside a start, the texture fills the block itself.
TEST_F(D3D11BrightVolumeTexture, MadeWithoutTheStartsFillItHoldsTheSameTable) {
  ReleaseBrightVolumeTexture();
  ASSERT_EQ(D3D11BrightVolume.texture, nullptr);
  const int blocks = TrackedCount();
  ASSERT_EQ(CreateBrightVolumeTexture(), 0);
  EXPECT_EQ(TrackedCount(), blocks) << "the staging block outlives the texture";
  ExpectTheTable();
}

// A start that stops before the texture gives the block back.
TEST_F(D3D11BrightVolumeTexture, AFillThatNoTextureTakesIsFreed) {
  const int blocks = TrackedCount();
  BeginBrightVolumeFill();
  EXPECT_EQ(TrackedCount(), blocks + 1);
  ReleaseBrightVolumeTexture();
  EXPECT_EQ(TrackedCount(), blocks);
  EXPECT_EQ(D3D11BrightVolume.staging, nullptr);
  EXPECT_EQ(D3D11BrightVolume.fillThread, nullptr);
  EXPECT_EQ(D3D11BrightVolume.texture, nullptr);
}

}  // namespace
}  // namespace d3d11test
