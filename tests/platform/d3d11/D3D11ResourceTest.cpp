// Buffers, textures and views: creation rules, CPU access (Map, staging
// read-back, UpdateSubresource, CopyResource) and the formats' channel order.
#include "D3D11TestSupport.h"

namespace d3dtest {
namespace {

using ResourceTest = Device;

// The four bytes stand in R, G, B, A order, the memory order of an R8G8B8A8 texel. The tests copy
// these constants straight into texture data and compare them with read-back pixels, so reordering
// the fields would break both uses.
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

// ---- buffers -------------------------------------------------------------------

TEST_F(ResourceTest, InvalidBufferDescriptionsFailAndCreateNothing) {
  // Each row breaks one rule and keeps the rest plausible, so a failure points at that rule. 100
  // is not a multiple of 16, while 65552 is 65536 + 16: still a whole number of float4s, so only
  // the size limit can refuse it.
  struct Case { const char* what; D3D11_BUFFER_DESC desc; bool withData; } cases[] = {
      {"zero size", {0, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, false},
      {"constant buffer not of float4s", {100, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0}, false},
      {"constant buffer over 64 KiB", {65552, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0}, false},
      {"constant buffer with vertex binding", {64, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, false},
      {"dynamic without CPU write", {64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, false},
      {"dynamic with CPU read", {64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, 0, 0}, false},
      {"default with CPU access", {64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0}, false},
      {"staging with a binding", {64, D3D11_USAGE_STAGING, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_READ, 0, 0}, false},
      {"staging without CPU access", {64, D3D11_USAGE_STAGING, 0, 0, 0, 0}, false},
      {"immutable without data", {64, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0}, false},
      {"unknown usage", {64, D3D11_USAGE(7), D3D11_BIND_INDEX_BUFFER, 0, 0, 0}, false},
  };
  // The case text is streamed into every check, since all rows share the same two assertions and
  // the line alone would not tell which one failed.
  for (const Case& c : cases) {
    // A non-null marker that is never dereferenced. Starting from null would let a CreateBuffer
    // that leaves the out pointer untouched on failure pass the check below.
    ID3D11Buffer* buffer = reinterpret_cast<ID3D11Buffer*>(1);
    EXPECT_TRUE(FAILED(device->CreateBuffer(&c.desc, nullptr, &buffer))) << c.what;
    EXPECT_EQ(buffer, nullptr) << c.what;
  }
  // A missing description is an error even when no out pointer is given; it must not be mistaken
  // for the check-only call below, which succeeds with S_FALSE.
  EXPECT_TRUE(FAILED(device->CreateBuffer(nullptr, nullptr, nullptr)));
  // A valid description with no out pointer is only checked.
  D3D11_BUFFER_DESC ok{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  EXPECT_EQ(device->CreateBuffer(&ok, nullptr, nullptr), S_FALSE);
}

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on. As 7 is odd, no value
// repeats within 256 bytes, and data that lands at a wrong offset shows up in a comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// Adds a buffer read-back to the device fixture. The tests keep the expected bytes in a vector on
// the CPU side and compare it with what the device returns after each step.
class BufferTest : public Device {
 protected:
  // Goes through a temporary staging buffer, because a default or dynamic buffer cannot be mapped
  // for reading. The checks are EXPECT and not ASSERT since ASSERT returns without a value, which
  // a function with a result does not allow.
  std::vector<uint8_t> ReadBuffer(ID3D11Buffer* buffer) {
    D3D11_BUFFER_DESC d;
    buffer->GetDesc(&d);
    // CopyResource needs source and destination of equal size, so the width comes from the
    // buffer's own description. Staging usage allows no bind flags, hence the 0.
    D3D11_BUFFER_DESC sd{d.ByteWidth, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    Com<ID3D11Buffer> staging;
    EXPECT_EQ(device->CreateBuffer(&sd, nullptr, staging.out()), S_OK);
    context->CopyResource(staging.get(), buffer);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    // The bytes are copied out before Unmap, as the mapped pointer is no longer valid after it.
    std::vector<uint8_t> out(static_cast<uint8_t*>(m.pData), static_cast<uint8_t*>(m.pData) + d.ByteWidth);
    context->Unmap(staging.get(), 0);
    return out;
  }
};

TEST_F(BufferTest, InitialDataUpdateSubresourceAndCopyReachStaging) {
  auto data = Pattern(256, 3);
  D3D11_BUFFER_DESC d{256, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  // Both pitches are 0 because a buffer has no rows or slices; its size comes from the
  // description.
  D3D11_SUBRESOURCE_DATA init{data.data(), 0, 0};
  Com<ID3D11Buffer> buffer;
  ASSERT_EQ(device->CreateBuffer(&d, &init, buffer.out()), S_OK);
  EXPECT_EQ(ReadBuffer(buffer.get()), data);
  // A box updates bytes [16, 48) only.
  auto patch = Pattern(32, 200);
  // For a buffer the box counts bytes along x, with the right edge excluded: 48 - 16 = 32, the
  // size of the patch. The other two axes must span exactly 0 to 1, or the box would be empty or
  // out of range.
  D3D11_BOX box{16, 0, 0, 48, 1, 1};
  context->UpdateSubresource(buffer.get(), 0, &box, patch.data(), 0, 0);
  // The same patch goes into the expected bytes, so the comparison also proves that bytes 0-15 and
  // 48-255 kept their first values.
  std::copy(patch.begin(), patch.end(), data.begin() + 16);
  EXPECT_EQ(ReadBuffer(buffer.get()), data);
  // Default to default.
  Com<ID3D11Buffer> copy;
  // Created without initial data, so the pattern can only have reached this buffer through
  // CopyResource.
  ASSERT_EQ(device->CreateBuffer(&d, nullptr, copy.out()), S_OK);
  context->CopyResource(copy.get(), buffer.get());
  EXPECT_EQ(ReadBuffer(copy.get()), data);
}

TEST_F(BufferTest, DynamicMapDiscardAndNoOverwrite) {
  D3D11_BUFFER_DESC d{64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Com<ID3D11Buffer> buffer;
  ASSERT_EQ(device->CreateBuffer(&d, nullptr, buffer.out()), S_OK);
  D3D11_MAPPED_SUBRESOURCE m{};
  // Discard hands out memory with undefined contents, so all 64 bytes are written before the first
  // Unmap. The second half of the test relies on them.
  ASSERT_EQ(context->Map(buffer.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  auto first = Pattern(64, 1);
  std::memcpy(m.pData, first.data(), 64);
  // Mapped twice is refused until Unmap.
  D3D11_MAPPED_SUBRESOURCE again{};
  // Uses its own result struct so that the refused call cannot disturb the pointer in m, which
  // belongs to the mapping still open.
  EXPECT_TRUE(FAILED(context->Map(buffer.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &again)));
  context->Unmap(buffer.get(), 0);
  // No-overwrite keeps the contents, unlike discard. The pointer is taken afresh from this call
  // because the one from the first Map ended with its Unmap.
  ASSERT_EQ(context->Map(buffer.get(), 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &m), S_OK);
  std::memset(static_cast<uint8_t*>(m.pData) + 32, 0xab, 32);  // appends, keeps the first half
  context->Unmap(buffer.get(), 0);
  // Expected result: bytes 0-31 from the discard write and bytes 32-63 set to 0xab. Had the second
  // Map thrown the contents away, the first half would differ.
  std::fill(first.begin() + 32, first.end(), 0xab);
  EXPECT_EQ(ReadBuffer(buffer.get()), first);
}

// Tries the mismatched combinations first and the allowed one last, on the same staging buffer.
// That the last Map succeeds also shows that the refused calls did not leave the buffer in a
// mapped state.
TEST_F(BufferTest, MapTypesMustMatchUsage) {
  D3D11_BUFFER_DESC dd{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_BUFFER_DESC sd{64, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Com<ID3D11Buffer> def, staging;
  ASSERT_EQ(device->CreateBuffer(&dd, nullptr, def.out()), S_OK);
  ASSERT_EQ(device->CreateBuffer(&sd, nullptr, staging.out()), S_OK);
  D3D11_MAPPED_SUBRESOURCE m{};
  // A default buffer has no CPU access at all, so no map type can work on it.
  EXPECT_TRUE(FAILED(context->Map(def.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
  EXPECT_TRUE(FAILED(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m)));  // write-only staging
  // Discard belongs to dynamic resources; a staging buffer takes plain read or write, as its CPU
  // access flags permit.
  EXPECT_TRUE(FAILED(context->Map(staging.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
  // A buffer has a single subresource, number 0, so index 1 is out of range even though the map
  // type fits.
  EXPECT_TRUE(FAILED(context->Map(staging.get(), 1, D3D11_MAP_WRITE, 0, &m)));
  // m began zeroed and was passed to all four refused calls, so a null here shows that none of
  // them handed out a pointer.
  EXPECT_EQ(m.pData, nullptr);
  ASSERT_EQ(context->Map(staging.get(), 0, D3D11_MAP_WRITE, 0, &m), S_OK);
  auto data = Pattern(64, 9);
  std::memcpy(m.pData, data.data(), 64);
  context->Unmap(staging.get(), 0);
  // The copy runs only after Unmap, since a resource must not be mapped while the device uses it.
  context->CopyResource(def.get(), staging.get());
  EXPECT_EQ(ReadBuffer(def.get()), data);
}

// ---- textures ------------------------------------------------------------------

TEST_F(ResourceTest, InvalidTextureDescriptionsFailAndCreateNothing) {
  // Returns a valid 16 x 16 texture description by value, so that each case can alter its own copy
  // without affecting the others.
  auto base = [] {
    return D3D11_TEXTURE2D_DESC{16, 16, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                D3D11_BIND_SHADER_RESOURCE, 0, 0};
  };
  // Each initialiser runs a small lambda on the spot that changes the base description. The limits
  // are tested one step past the edge: 16385 against a maximum of 16384, and 6 mips where 16 x 16
  // has five (16, 8, 4, 2, 1). The cube map case has the six slices a cube needs, so its array
  // size is not what gets it refused.
  struct Case { const char* what; D3D11_TEXTURE2D_DESC desc; } cases[] = {
      {"zero width", [&] { auto d = base(); d.Width = 0; return d; }()},
      {"zero height", [&] { auto d = base(); d.Height = 0; return d; }()},
      {"zero array size", [&] { auto d = base(); d.ArraySize = 0; return d; }()},
      {"too wide", [&] { auto d = base(); d.Width = 16385; return d; }()},
      {"unknown format", [&] { auto d = base(); d.Format = DXGI_FORMAT_UNKNOWN; return d; }()},
      {"video format", [&] { auto d = base(); d.Format = DXGI_FORMAT_AYUV; return d; }()},
      {"too many mips", [&] { auto d = base(); d.MipLevels = 6; return d; }()},
      {"render target on BC1", [&] { auto d = base(); d.Format = DXGI_FORMAT_BC1_UNORM; d.BindFlags |= D3D11_BIND_RENDER_TARGET; return d; }()},
      {"BC1 not of 4 x 4 blocks", [&] { auto d = base(); d.Format = DXGI_FORMAT_BC1_UNORM; d.Width = 6; return d; }()},
      {"depth binding on a colour format", [&] { auto d = base(); d.BindFlags = D3D11_BIND_DEPTH_STENCIL; return d; }()},
      {"sampling a depth format", [&] { auto d = base(); d.Format = DXGI_FORMAT_D24_UNORM_S8_UINT; d.BindFlags = D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE; return d; }()},
      {"render target on a non-renderable format", [&] { auto d = base(); d.Format = DXGI_FORMAT_R8G8B8A8_SNORM; d.BindFlags = D3D11_BIND_RENDER_TARGET; return d; }()},
      {"three samples", [&] { auto d = base(); d.SampleDesc.Count = 3; d.BindFlags = D3D11_BIND_RENDER_TARGET; return d; }()},
      {"multisampled with mips", [&] { auto d = base(); d.SampleDesc.Count = 4; d.MipLevels = 2; d.BindFlags = D3D11_BIND_RENDER_TARGET; return d; }()},
      {"quality without samples", [&] { auto d = base(); d.SampleDesc.Quality = 1; return d; }()},
      {"vertex binding", [&] { auto d = base(); d.BindFlags = D3D11_BIND_VERTEX_BUFFER; return d; }()},
      {"staging with a binding", [&] { auto d = base(); d.Usage = D3D11_USAGE_STAGING; d.CPUAccessFlags = D3D11_CPU_ACCESS_READ; return d; }()},
      {"dynamic with mips", [&] { auto d = base(); d.Usage = D3D11_USAGE_DYNAMIC; d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE; d.MipLevels = 2; return d; }()},
      {"immutable without data", [&] { auto d = base(); d.Usage = D3D11_USAGE_IMMUTABLE; return d; }()},
      {"cube map", [&] { auto d = base(); d.ArraySize = 6; d.MiscFlags = D3D11_RESOURCE_MISC_TEXTURECUBE; return d; }()},
  };
  for (const Case& c : cases) {
    // As with the buffers, the marker shows that a failed creation writes null to the out pointer.
    ID3D11Texture2D* tex = reinterpret_cast<ID3D11Texture2D*>(1);
    EXPECT_TRUE(FAILED(device->CreateTexture2D(&c.desc, nullptr, &tex))) << c.what;
    EXPECT_EQ(tex, nullptr) << c.what;
  }
  // Depth is the third field, so this volume has no slices. The second try, 2049, is one past the
  // limit of 2048.
  D3D11_TEXTURE3D_DESC d3{4, 4, 0, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture3D> t3;
  EXPECT_TRUE(FAILED(device->CreateTexture3D(&d3, nullptr, t3.out())));
  d3.Depth = 2049;
  EXPECT_TRUE(FAILED(device->CreateTexture3D(&d3, nullptr, t3.out())));
  // One check covers both failed calls, because either would have filled the same pointer.
  EXPECT_FALSE(t3);
}

TEST_F(ResourceTest, FullMipChainAndDescriptionReadBack) {
  // A MipLevels of 0 asks for the full chain, and GetDesc must then report the real count and not
  // the 0 that was passed in. The longer side decides the length: 40 halves down to 1 in six
  // levels while the height of 10 stops at 1 earlier.
  D3D11_TEXTURE2D_DESC d{40, 10, 0, 3, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                         D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0};
  Com<ID3D11Texture2D> tex;
  ASSERT_EQ(device->CreateTexture2D(&d, nullptr, tex.out()), S_OK);
  D3D11_TEXTURE2D_DESC back;
  tex->GetDesc(&back);
  EXPECT_EQ(back.MipLevels, 6u);  // 40, 20, 10, 5, 2, 1
  EXPECT_EQ(back.ArraySize, 3u);
  EXPECT_EQ(back.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  D3D11_RESOURCE_DIMENSION dim;
  tex->GetType(&dim);
  EXPECT_EQ(dim, D3D11_RESOURCE_DIMENSION_TEXTURE2D);
}

// Each format's bytes go in and come back unchanged through staging.
TEST_F(ResourceTest, EveryLibraryFormatKeepsItsBytes) {
  // The order matters: the twenty uncompressed formats come first and pair by index with the sizes
  // table in the loop, and the four block-compressed ones follow. A new uncompressed format needs
  // an entry at the same position in both lists.
  const DXGI_FORMAT formats[] = {
      DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM,
      DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT,
      DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R16_UNORM,
      DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R32_FLOAT,
      DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R16G16B16A16_UINT, DXGI_FORMAT_R32_UINT,
      DXGI_FORMAT_R16_SINT, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC7_UNORM};
  for (size_t index = 0; index < std::size(formats); ++index) {
    const DXGI_FORMAT f = formats[index];
    UINT support = 0;
    ASSERT_EQ(device->CheckFormatSupport(f, &support), S_OK) << f;
    // Asked before creating anything, so an unsupported format fails here with its number and not
    // as a creation error later.
    ASSERT_TRUE(support & D3D11_FORMAT_SUPPORT_TEXTURE2D) << f;
    const bool bc = f == DXGI_FORMAT_BC1_UNORM || f == DXGI_FORMAT_BC2_UNORM || f == DXGI_FORMAT_BC3_UNORM ||
                    f == DXGI_FORMAT_BC7_UNORM;
    const UINT w = 8, h = 8;
    // A compressed row is a row of 4 x 4 blocks. At width 8 that is two blocks: 2 * 8 = 16 bytes
    // for BC1 and 2 * 16 = 32 for the others.
    UINT pitch = bc ? (w / 4) * ((f == DXGI_FORMAT_BC1_UNORM) ? 8 : 16) : 0;
    if (!bc) {
      // Bytes per pixel, in the order of the formats above. Compressed formats never index this
      // table, so it ends after the uncompressed ones.
      const UINT sizes[] = {2, 2, 2, 4, 4, 8, 8, 16, 1, 2, 2, 4, 2, 4, 4, 8, 4, 8, 4, 2};
      pitch = w * sizes[index];
    }
    // The 8 pixel rows of a compressed texture are only 2 rows of blocks, so BC1 holds 16 * 2 = 32
    // bytes in all.
    const UINT rows = bc ? h / 4 : h;
    // Seeding with the format number gives neighbouring formats different bytes, so data left over
    // from an earlier round would not match.
    std::vector<uint8_t> data = Pattern(size_t(pitch) * rows, uint8_t(f));
    // The odd bytes are the high bytes of little-endian halves. The mask 0x3b clears the sign, the
    // top exponent bit and the lowest one, so the exponent can never be all ones, which would mean
    // infinity or NaN.
    if (f == DXGI_FORMAT_R16G16B16A16_FLOAT || f == DXGI_FORMAT_R16_FLOAT || f == DXGI_FORMAT_R16G16_FLOAT)
      for (size_t i = 1; i < data.size(); i += 2) data[i] &= 0x3b;  // finite halves
    // Byte 3 of each float holds the sign and the upper exponent bits. Clearing its top two bits
    // keeps the exponent at 127 or below, away from the 255 that marks infinity and NaN.
    if (f == DXGI_FORMAT_R32G32B32A32_FLOAT || f == DXGI_FORMAT_R32_FLOAT || f == DXGI_FORMAT_R32G32_FLOAT)
      for (size_t i = 3; i < data.size(); i += 4) data[i] &= 0x3f;  // finite floats
    if (f == DXGI_FORMAT_BC7_UNORM)
      for (size_t i = 0; i < data.size(); i += 16) data[i] = 0x40;  // mode 6 blocks: every bit pattern valid
    D3D11_TEXTURE2D_DESC d{w, h, 1, 1, f, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data.data(), pitch, 0};
    Com<ID3D11Texture2D> tex;
    ASSERT_EQ(device->CreateTexture2D(&d, &init, tex.out()), S_OK) << f;
    UINT rowPitch = 0;
    std::vector<uint8_t> back = ReadBack(tex.get(), &rowPitch);
    // The pitch is checked first and stops the test, since padded rows would make the whole-vector
    // comparison below meaningless.
    ASSERT_EQ(rowPitch, pitch) << f;
    EXPECT_EQ(back, data) << "format " << f;
  }
}

// One format and the bytes that mean opaque red in it. Red tells the channel orders apart: if red
// and blue were swapped, the sampled pixel would come out blue.
struct ChannelCase {
  const char* name;
  DXGI_FORMAT format;
  std::vector<uint8_t> redPixel;  // one pixel of opaque red in the format's own layout
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

// Joins the device fixture with a parameter, so each format runs as a test of its own with its own
// name.
class ChannelOrderTest : public Device, public ::testing::WithParamInterface<ChannelCase> {};

// The bytes go in as raw texels and come back as a colour through the sampler and the render
// target, so the format's channel mapping is what gets tested, not the storage.
TEST_P(ChannelOrderTest, SamplesAsRed) {
  const ChannelCase& c = GetParam();
  std::vector<uint8_t> texels;
  // All four texels of the 2 x 2 texture are the same, so the result does not depend on where or
  // with which filter the shader samples.
  for (int i = 0; i < 4; ++i) texels.insert(texels.end(), c.redPixel.begin(), c.redPixel.end());
  D3D11_TEXTURE2D_DESC d{2, 2, 1, 1, c.format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  // The pitch is two pixels wide: 4 bytes for the 16-bit formats, 8 for the 32-bit ones and 32 for
  // R32G32B32A32.
  D3D11_SUBRESOURCE_DATA init{texels.data(), UINT(2 * c.redPixel.size()), 0};
  Com<ID3D11Texture2D> tex;
  ASSERT_EQ(device->CreateTexture2D(&d, &init, tex.out()), S_OK);
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, srv.out()), S_OK);
  ID3D11ShaderResourceView* views[] = {srv.get()};
  context->PSSetShaderResources(0, 1, views);
  context->PSSetShader(texturedPs.get(), nullptr, 0);
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, kWhite);
  Draw(v);
  EXPECT_EQ(At(Pixels(), 4, 4), kRed);
}

// The packed 16-bit values are stored low byte first. B5G5R5A1 red is 31 << 10 = 0x7c00, plus
// 0x8000 for alpha, which gives 0xfc00 and so the bytes 00 fc. In the float case 1.0 is
// 0x3f800000, stored as 00 00 80 3f.
INSTANTIATE_TEST_SUITE_P(
    Formats, ChannelOrderTest,
    ::testing::Values(ChannelCase{"R8G8B8A8", DXGI_FORMAT_R8G8B8A8_UNORM, {255, 0, 0, 255}},
                      ChannelCase{"B8G8R8A8", DXGI_FORMAT_B8G8R8A8_UNORM, {0, 0, 255, 255}},
                      ChannelCase{"B8G8R8X8", DXGI_FORMAT_B8G8R8X8_UNORM, {0, 0, 255, 0}},  // X reads as 1
                      ChannelCase{"B5G6R5", DXGI_FORMAT_B5G6R5_UNORM, {0x00, 0xf8}},        // red in bits 11-15
                      ChannelCase{"B5G5R5A1", DXGI_FORMAT_B5G5R5A1_UNORM, {0x00, 0xfc}},    // red 10-14, alpha 15
                      ChannelCase{"B4G4R4A4", DXGI_FORMAT_B4G4R4A4_UNORM, {0x00, 0xff}},    // red 8-11, alpha 12-15
                      ChannelCase{"R16G16B16A16", DXGI_FORMAT_R16G16B16A16_UNORM, {255, 255, 0, 0, 0, 0, 255, 255}},
                      ChannelCase{"R32G32B32A32Float", DXGI_FORMAT_R32G32B32A32_FLOAT,
                                  {0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourceTest, UpdateSubresourceWritesABoxWithTheGivenPitch) {
  D3D11_TEXTURE2D_DESC d{4, 4, 2, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  std::vector<Rgba> zero(16, Rgba{0, 0, 0, 0});
  // One entry per mip, each with its own pitch: 4 * 4 = 16 bytes for mip 0 and 2 * 4 = 8 for mip
  // 1. Both can share the zero vector, as the smaller mip reads only its first four pixels.
  D3D11_SUBRESOURCE_DATA init[2] = {{zero.data(), 16, 0}, {zero.data(), 8, 0}};
  Com<ID3D11Texture2D> tex;
  ASSERT_EQ(device->CreateTexture2D(&d, init, tex.out()), S_OK);
  // Two rows of two pixels, rows 32 bytes apart, into x 1-2, y 2-3 of mip 0.
  std::vector<uint8_t> src(64, 0);
  const Rgba patch[4] = {kRed, kGreen, kBlue, kWhite};
  // Each source row is 8 bytes of pixels, and the second starts at byte 32. The gap stays zero, so
  // if the given pitch were ignored the second row would read black in place of blue and white.
  std::memcpy(src.data(), patch, 8);
  std::memcpy(src.data() + 32, patch + 2, 8);
  // The box runs from left 1, top 2 to right 3, bottom 4, with the far edges excluded, so two by
  // two pixels change. The source pointer is the box's first pixel, not the texture's origin.
  D3D11_BOX box{1, 2, 0, 3, 4, 1};
  context->UpdateSubresource(tex.get(), 0, &box, src.data(), 32, 0);
  // Mip 1 (2 x 2) as a whole.
  const Rgba mip1[4] = {kWhite, kWhite, kWhite, kBlue};
  // Without a box the whole subresource is replaced. With one array slice, subresource 1 is mip 1.
  context->UpdateSubresource(tex.get(), 1, nullptr, mip1, 8, 0);

  D3D11_TEXTURE2D_DESC sd = d;
  // The staging texture keeps the size, mip count and format of the original, which CopyResource
  // requires; one copy then brings over both mips.
  sd.Usage = D3D11_USAGE_STAGING, sd.BindFlags = 0, sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  Com<ID3D11Texture2D> staging;
  ASSERT_EQ(device->CreateTexture2D(&sd, nullptr, staging.out()), S_OK);
  context->CopyResource(staging.get(), tex.get());
  D3D11_MAPPED_SUBRESOURCE m{};
  ASSERT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  // Steps rows by the mapped RowPitch and not by 16, because the driver may pad them. The lambda
  // reads m by reference, so it is usable only while mip 0 is mapped.
  auto at = [&](int x, int y) { Rgba p; std::memcpy(&p, static_cast<uint8_t*>(m.pData) + y * m.RowPitch + x * 4, 4); return p; };
  // Pixels 0 and 3 of the touched rows must stay zero, which shows that the box neither starts
  // early nor takes in its right edge.
  EXPECT_EQ(at(0, 2), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(1, 2), kRed);
  EXPECT_EQ(at(2, 2), kGreen);
  EXPECT_EQ(at(1, 3), kBlue);
  EXPECT_EQ(at(2, 3), kWhite);
  EXPECT_EQ(at(3, 3), (Rgba{0, 0, 0, 0}));
  context->Unmap(staging.get(), 0);
  ASSERT_EQ(context->Map(staging.get(), 1, D3D11_MAP_READ, 0, &m), S_OK);
  EXPECT_EQ(m.RowPitch, 8u);
  Rgba last;
  // Byte 8 + 4 is row 1, column 1 of the 2 x 2 mip: the last pixel, and the only blue one.
  std::memcpy(&last, static_cast<uint8_t*>(m.pData) + 8 + 4, 4);
  EXPECT_EQ(last, kBlue);
  context->Unmap(staging.get(), 1);
}

// Adds a draw that samples one given view, so the tests can tell from a single pixel which mip,
// slice or format the view selects.
class ViewTest : public Device {
 protected:
  // Clears first, so an earlier draw in the same test cannot supply the expected colour if this
  // one draws nothing. A failed ASSERT leaves only this helper; the calling test carries on to its
  // own pixel check.
  void DrawWith(const uint8_t* ps, unsigned size, ID3D11ShaderResourceView* srv) {
    Clear({0, 0, 0, 0});
    Com<ID3D11PixelShader> shader;
    ASSERT_EQ(device->CreatePixelShader(ps, size, nullptr, shader.out()), S_OK);
    context->PSSetShader(shader.get(), nullptr, 0);
    context->PSSetShaderResources(0, 1, &srv);
    // Point filtering between texels and mips returns one stored texel unmixed, which exact colour
    // comparisons need. The LOD range from 0 up to the maximum leaves the choice of mips to the
    // view.
    D3D11_SAMPLER_DESC sd{D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
                          D3D11_TEXTURE_ADDRESS_CLAMP, 0, 1, D3D11_COMPARISON_NEVER, {0, 0, 0, 0}, 0, D3D11_FLOAT32_MAX};
    Com<ID3D11SamplerState> sampler;
    ASSERT_EQ(device->CreateSamplerState(&sd, sampler.out()), S_OK);
    ID3D11SamplerState* samplers[] = {sampler.get()};
    context->PSSetSamplers(0, 1, samplers);
    std::vector<Vertex> v;
    Quad(v, 0, 0, 8, 8, 0.5f, kWhite);
    Draw(v);
  }
};

TEST_F(ViewTest, ShaderViewSelectsMipsAndArraySlices) {
  // Mips 4x4 red, 2x2 green, 1x1 blue; the view starting at mip 2 sees blue.
  D3D11_TEXTURE2D_DESC d{4, 4, 3, 2, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  std::vector<Rgba> reds(16, kRed), greens(4, kGreen), blues(1, kBlue), whites(16, kWhite);
  // Subresources are ordered mips first, then slices: index = slice * 3 + mip. Entry 5 is thus mip
  // 2 of slice 1, a single pixel with a pitch of 4.
  D3D11_SUBRESOURCE_DATA init[6] = {{reds.data(), 16, 0}, {greens.data(), 8, 0}, {blues.data(), 4, 0},
                                    {whites.data(), 16, 0}, {whites.data(), 8, 0}, {whites.data(), 4, 0}};
  Com<ID3D11Texture2D> tex;
  ASSERT_EQ(device->CreateTexture2D(&d, init, tex.out()), S_OK);
  D3D11_SHADER_RESOURCE_VIEW_DESC vd{};
  vd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  vd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
  // The fields are first mip, mip count, first slice and slice count: only mip 2, of both slices.
  vd.Texture2DArray = {2, 1, 0, 2};
  Com<ID3D11ShaderResourceView> mip2;
  ASSERT_EQ(device->CreateShaderResourceView(tex.get(), &vd, mip2.out()), S_OK);
  DrawWith(VNSH(array_frag), mip2.get());  // layer 1 of mip 2: white
  EXPECT_EQ(At(Pixels(), 4, 4), kWhite);
  vd.Texture2DArray = {1, 1, 0, 2};
  vd.Texture2DArray.FirstArraySlice = 0;
  Com<ID3D11ShaderResourceView> slice;
  vd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // The dimension-specific structs share a union, so this replaces the array values set just
  // before. It selects mip 1 alone, and a plain 2D view reads slice 0, where that mip is green; in
  // slice 1 it would be white.
  vd.Texture2D = {1, 1};
  // With no out pointer the call only validates its arguments and answers S_FALSE.
  EXPECT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, nullptr), S_FALSE);
  ASSERT_EQ(device->CreateShaderResourceView(tex.get(), &vd, slice.out()), S_OK);
  DrawWith(VNSH(textured_frag), slice.get());
  EXPECT_EQ(At(Pixels(), 4, 4), kGreen);
  // Out-of-range views fail.
  vd.Texture2D = {3, 1};
  Com<ID3D11ShaderResourceView> bad;
  // The texture has mips 0 to 2, so a view starting at mip 3 has nothing to show.
  EXPECT_TRUE(FAILED(device->CreateShaderResourceView(tex.get(), &vd, bad.out())));
  vd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
  vd.Texture2DArray = {0, 1, 1, 2};
  // Slice 1 exists, but two slices from there would reach index 2 in an array of two.
  EXPECT_TRUE(FAILED(device->CreateShaderResourceView(tex.get(), &vd, bad.out())));
  vd.Format = DXGI_FORMAT_R16G16_UNORM;  // another family
  // The range is set back to a valid one, so only the format can cause the refusal. R16G16 has the
  // same 32 bits per texel, which is not enough: a view must stay within the texture's format
  // family.
  vd.Texture2DArray = {0, 1, 0, 1};
  EXPECT_TRUE(FAILED(device->CreateShaderResourceView(tex.get(), &vd, bad.out())));
  EXPECT_FALSE(bad);
}

TEST_F(ViewTest, VolumeTextureSlices) {
  // 2 x 2 x 4: slices red, green, blue, white; w = 0.75 is slice 3.
  std::vector<Rgba> texels;
  // Each colour is inserted four times, one full 2 x 2 slice, so the position within a slice does
  // not matter and only the depth coordinate decides the colour.
  for (Rgba c : {kRed, kGreen, kBlue, kWhite}) texels.insert(texels.end(), 4, c);
  D3D11_TEXTURE3D_DESC d{2, 2, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  // A volume needs both pitches: 2 * 4 = 8 bytes per row and 2 * 8 = 16 per slice.
  D3D11_SUBRESOURCE_DATA init{texels.data(), 8, 16};
  Com<ID3D11Texture3D> tex;
  ASSERT_EQ(device->CreateTexture3D(&d, &init, tex.out()), S_OK);
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, srv.out()), S_OK);
  DrawWith(VNSH(volume_frag), srv.get());
  EXPECT_EQ(At(Pixels(), 4, 4), kWhite);
}

TEST_F(ViewTest, TypelessDepthIsSampledThroughItsColourView) {
  // R24G8 storage: depth view to write, R24_UNORM_X8 view to read.
  D3D11_TEXTURE2D_DESC d{W, H, 1, 1, DXGI_FORMAT_R24G8_TYPELESS, {1, 0}, D3D11_USAGE_DEFAULT,
                         D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture2D> tex;
  ASSERT_EQ(device->CreateTexture2D(&d, nullptr, tex.out()), S_OK);
  Com<ID3D11DepthStencilView> view;
  // The texture itself has no usable type, so the view must name the depth format. The empty last
  // member selects mip 0.
  D3D11_DEPTH_STENCIL_VIEW_DESC dv{DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_DSV_DIMENSION_TEXTURE2D, 0, {}};
  ASSERT_EQ(device->CreateDepthStencilView(tex.get(), &dv, view.out()), S_OK);
  // Only depth is cleared. Nothing is drawn into the texture, so each pixel holds 0.6.
  context->ClearDepthStencilView(view.get(), D3D11_CLEAR_DEPTH, 0.6f, 0);
  D3D11_SHADER_RESOURCE_VIEW_DESC sv{};
  sv.Format = DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
  sv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  sv.Texture2D = {0, 1};
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(device->CreateShaderResourceView(tex.get(), &sv, srv.out()), S_OK);
  // Typeless views need a format; the depth view format cannot sample.
  Com<ID3D11ShaderResourceView> bad;
  // Without a description the view would take over the texture's format, and a typeless format
  // does not say how to read the bits.
  EXPECT_TRUE(FAILED(device->CreateShaderResourceView(tex.get(), nullptr, bad.out())));
  DrawWith(VNSH(textured_frag), srv.get());
  // 0.6 * 255 = 153. The comparison allows a tolerance because 0.6 is rounded once to 24 bits and
  // again to the 8-bit target.
  EXPECT_TRUE(Near(At(Pixels(), 4, 4), {153, 0, 0, 255}));  // depth 0.6 in red
}

TEST_F(ViewTest, DepthViewWithoutDescriptionCoversEveryArraySlice) {
  // A null description is the whole resource: every slice of an array,
  // multisampled or not, one-dimensional or not.
  struct Case {
    const char* name;
    bool oneDimensional;
    UINT samples;
    D3D11_DSV_DIMENSION dimension;
  };
  // The cases differ in the dimension the view must report. All the textures have three slices, so
  // a view that covered only the first would be caught.
  const Case cases[] = {
      {"1D array", true, 1, D3D11_DSV_DIMENSION_TEXTURE1DARRAY},
      {"2D array", false, 1, D3D11_DSV_DIMENSION_TEXTURE2DARRAY},
      {"2D multisampled array", false, 4, D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY},
  };
  for (const Case& c : cases) {
    // Held as the base interface so that both branches can fill it. The casts on out() work
    // because the texture interfaces derive from it by single inheritance and share its pointer
    // value.
    Com<ID3D11Resource> tex;
    if (c.oneDimensional) {
      D3D11_TEXTURE1D_DESC d{16, 1, 3, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0, 0};
      ASSERT_EQ(device->CreateTexture1D(&d, nullptr, reinterpret_cast<ID3D11Texture1D**>(tex.out())), S_OK) << c.name;
    } else {
      D3D11_TEXTURE2D_DESC d{16, 16, 1, 3, DXGI_FORMAT_D24_UNORM_S8_UINT, {c.samples, 0}, D3D11_USAGE_DEFAULT,
                             D3D11_BIND_DEPTH_STENCIL, 0, 0};
      ASSERT_EQ(device->CreateTexture2D(&d, nullptr, reinterpret_cast<ID3D11Texture2D**>(tex.out())), S_OK) << c.name;
    }
    Com<ID3D11DepthStencilView> view;
    ASSERT_EQ(device->CreateDepthStencilView(tex.get(), nullptr, view.out()), S_OK) << c.name;
    D3D11_DEPTH_STENCIL_VIEW_DESC got{};
    view->GetDesc(&got);
    EXPECT_EQ(got.Format, DXGI_FORMAT_D24_UNORM_S8_UINT) << c.name;
    EXPECT_EQ(got.ViewDimension, c.dimension) << c.name;
    // The count must be read from the union member that fits the dimension: the multisampled
    // struct has no mip field, so its ArraySize sits at another offset than in the other two.
    const UINT slices = c.dimension == D3D11_DSV_DIMENSION_TEXTURE1DARRAY   ? got.Texture1DArray.ArraySize
                        : c.dimension == D3D11_DSV_DIMENSION_TEXTURE2DARRAY ? got.Texture2DArray.ArraySize
                                                                            : got.Texture2DMSArray.ArraySize;
    EXPECT_EQ(slices, 3u) << c.name;
  }
}

TEST_F(ResourceTest, DynamicTextureMapDiscardUploadsAtUnmap) {
  D3D11_TEXTURE2D_DESC d{2, 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE,
                         D3D11_CPU_ACCESS_WRITE, 0};
  Com<ID3D11Texture2D> tex;
  ASSERT_EQ(device->CreateTexture2D(&d, nullptr, tex.out()), S_OK);
  D3D11_MAPPED_SUBRESOURCE m{};
  ASSERT_EQ(context->Map(tex.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  // Two pixels need 8 bytes, but the driver may use wider rows, so only the lower bound is checked
  // and the writes below step by RowPitch.
  ASSERT_GE(m.RowPitch, 8u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) std::memcpy(static_cast<uint8_t*>(m.pData) + y * m.RowPitch + x * 4, &kGreen, 4);
  // Unmap ends the CPU's write access and must come before the draw, which samples what was
  // written.
  context->Unmap(tex.get(), 0);
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, srv.out()), S_OK);
  ID3D11ShaderResourceView* views[] = {srv.get()};
  context->PSSetShaderResources(0, 1, views);
  context->PSSetShader(texturedPs.get(), nullptr, 0);
  std::vector<Vertex> v;
  Quad(v, 0, 0, 8, 8, 0.5f, kWhite);
  Draw(v);
  EXPECT_EQ(At(Pixels(), 4, 4), kGreen);
}

// The clear gives each pixel the same value, so the first four bytes stand for the whole texture.
TEST_F(ResourceTest, DepthStencilReadBackKeepsDirect3DLayout) {
  context->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.25f, 0x5a);
  std::vector<uint8_t> bytes = ReadBack(depthTexture.get());
  uint32_t value;
  std::memcpy(&value, bytes.data(), 4);
  // Stencil is the top byte and depth the lower 24 bits. 0.25 * 0xffffff is 4194303.75, so the
  // tolerance of 1 accepts rounding either way.
  EXPECT_EQ(value >> 24, 0x5au);
  EXPECT_NEAR(double(value & 0xffffff), 0.25 * 0xffffff, 1.0);
}

// Sends the pixels through three kinds of copy: staging to default, default to default, and back
// to the CPU. A loss at any step shows in the final bytes.
TEST_F(ResourceTest, CopyResourceBetweenTexturesAndStagingUpload) {
  D3D11_TEXTURE2D_DESC d{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, 0};
  Com<ID3D11Texture2D> upload;
  ASSERT_EQ(device->CreateTexture2D(&d, nullptr, upload.out()), S_OK);
  D3D11_MAPPED_SUBRESOURCE m{};
  ASSERT_EQ(context->Map(upload.get(), 0, D3D11_MAP_WRITE, 0, &m), S_OK);
  // i / 4 is the row and i % 4 the column. Even columns are blue and odd ones red, so the first
  // two pixels are enough to reveal a swapped channel or a shift by one.
  for (int i = 0; i < 16; ++i) std::memcpy(static_cast<uint8_t*>(m.pData) + (i / 4) * m.RowPitch + (i % 4) * 4, i % 2 ? &kRed : &kBlue, 4);
  context->Unmap(upload.get(), 0);
  D3D11_TEXTURE2D_DESC gd = d;
  gd.Usage = D3D11_USAGE_DEFAULT, gd.BindFlags = D3D11_BIND_SHADER_RESOURCE, gd.CPUAccessFlags = 0;
  Com<ID3D11Texture2D> a, b;
  ASSERT_EQ(device->CreateTexture2D(&gd, nullptr, a.out()), S_OK);
  ASSERT_EQ(device->CreateTexture2D(&gd, nullptr, b.out()), S_OK);
  context->CopyResource(a.get(), upload.get());
  context->CopyResource(b.get(), a.get());
  std::vector<uint8_t> back = ReadBack(b.get());
  Rgba p0, p1;
  std::memcpy(&p0, back.data(), 4);
  std::memcpy(&p1, back.data() + 4, 4);
  EXPECT_EQ(p0, kBlue);
  EXPECT_EQ(p1, kRed);
}

// Bits that must all be set and bits that must all be clear. Bits in neither mask are not checked,
// so a format may support more than is listed.
struct SupportCase {
  DXGI_FORMAT format;
  UINT required, absent;
};

TEST_F(ResourceTest, CheckFormatSupportTellsWhatEachFormatCanDo) {
  const SupportCase cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_DISPLAY | D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER | D3D11_FORMAT_SUPPORT_BLENDABLE, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL},
      {DXGI_FORMAT_B5G6R5_UNORM, D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_DEPTH_STENCIL, D3D11_FORMAT_SUPPORT_RENDER_TARGET},
      {DXGI_FORMAT_D32_FLOAT, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL, D3D11_FORMAT_SUPPORT_SHADER_SAMPLE},
      {DXGI_FORMAT_BC1_UNORM, D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE, D3D11_FORMAT_SUPPORT_RENDER_TARGET},
      {DXGI_FORMAT_BC7_UNORM, D3D11_FORMAT_SUPPORT_TEXTURE2D, D3D11_FORMAT_SUPPORT_RENDER_TARGET},
      {DXGI_FORMAT_R16_UINT, D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER, 0},
      {DXGI_FORMAT_R8G8B8A8_SNORM, D3D11_FORMAT_SUPPORT_TEXTURE2D, D3D11_FORMAT_SUPPORT_RENDER_TARGET},
  };
  for (const SupportCase& c : cases) {
    UINT s = 0;
    ASSERT_EQ(device->CheckFormatSupport(c.format, &s), S_OK) << c.format;
    // Compared with the whole mask, not just tested for non-zero, so one missing capability among
    // several fails.
    EXPECT_EQ(s & c.required, c.required) << c.format;
    EXPECT_EQ(s & c.absent, 0u) << c.format;
  }
  for (DXGI_FORMAT f : {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_AYUV, DXGI_FORMAT_R1_UNORM, DXGI_FORMAT(200)}) {
    // The value must be overwritten with 0 on failure. A caller that ignores the result then sees
    // no support instead of a stale number. 200 stands for a value that is no known format.
    UINT s = 123;
    EXPECT_TRUE(FAILED(device->CheckFormatSupport(f, &s))) << f;
    EXPECT_EQ(s, 0u);
  }
}

TEST_F(ResourceTest, MultisampleQualityLevelsFollowTheDriver) {
  // A level count of 0 means that the format cannot be used with that sample count. The zeros
  // cover a count that is not a power of two, one that is too high, and a compressed format, which
  // cannot be multisampled.
  struct Case { DXGI_FORMAT f; UINT count, levels; } cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1}, {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1}, {DXGI_FORMAT_R8G8B8A8_UNORM, 3, 0},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 64, 0}, {DXGI_FORMAT_D16_UNORM, 4, 1}, {DXGI_FORMAT_BC1_UNORM, 4, 0}};
  for (const Case& c : cases) {
    // 99 is no expected answer, so a call that leaves the value alone fails in the zero cases too.
    UINT levels = 99;
    device->CheckMultisampleQualityLevels(c.f, c.count, &levels);
    EXPECT_EQ(levels, c.levels) << c.f << " x" << c.count;
  }
}

// CopySubresourceRegion: a box of one texture placed at an offset in another,
// and calls Direct3D drops (box or placement
// past the edge, mismatched texel sizes) leave the destination as it was.
TEST_F(ResourceTest, CopySubresourceRegionPlacesABoxAndDropsInvalidCalls) {
  std::vector<Rgba> texels(16);
  // Each texel is unique, so a copy from the wrong place cannot pass. Texel 5, for example, is
  // {80, 250, 5, 255}.
  for (int i = 0; i < 16; ++i) texels[i] = Rgba{uint8_t(i * 16), uint8_t(255 - i), uint8_t(i), 255};
  D3D11_TEXTURE2D_DESC d{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  const D3D11_SUBRESOURCE_DATA init{texels.data(), 16, 0};
  Com<ID3D11Texture2D> source, destination, narrow;
  ASSERT_EQ(device->CreateTexture2D(&d, &init, source.out()), S_OK);
  // The description is reused: first enlarged to 8 x 8 for the destination, then switched to a
  // format of 2 bytes per texel for the mismatch case.
  d.Width = d.Height = 8;
  const std::vector<Rgba> black(64, Rgba{0, 0, 0, 255});
  const D3D11_SUBRESOURCE_DATA blank{black.data(), 32, 0};
  ASSERT_EQ(device->CreateTexture2D(&d, &blank, destination.out()), S_OK);
  d.Format = DXGI_FORMAT_R8G8_UNORM;
  ASSERT_EQ(device->CreateTexture2D(&d, nullptr, narrow.out()), S_OK);

  // Reads an 8 x 8 texture into tightly packed pixels. The size test asks for seven full rows plus
  // 32 bytes, as the last row need not be padded; with less data nothing is copied, which avoids
  // reading past the end.
  auto pixels8 = [&](ID3D11Texture2D* t) {
    UINT pitch = 0;
    const std::vector<uint8_t> bytes = ReadBack(t, &pitch);
    std::vector<Rgba> out(64);
    for (size_t y = 0; y < 8 && bytes.size() >= 7 * pitch + 32; ++y) std::memcpy(&out[y * 8], &bytes[y * pitch], 32);
    return out;
  };
  const D3D11_BOX box{1, 1, 0, 3, 4, 1};  // 2 x 3 from (1, 1)
  context->CopySubresourceRegion(destination.get(), 0, 5, 4, 0, source.get(), 0, &box);
  std::vector<Rgba> got = pixels8(destination.get());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 5 && x < 7 && y >= 4 && y < 7;
      // Undoes the placement to find the source texel. Destination (6, 5) maps to column 6 - 5 + 1
      // = 2 and row 5 - 4 + 1 = 2, so texel 2 * 4 + 2 = 10. Pixels outside the placed box must
      // still be opaque black.
      const Rgba want = inside ? texels[size_t(y - 4 + 1) * 4 + size_t(x - 5 + 1)] : Rgba{0, 0, 0, 255};
      ASSERT_EQ(got[size_t(y) * 8 + x], want) << x << ", " << y;
    }
  // Dropped: past the destination's edge, a box past the source, another texel size.
  const D3D11_BOX past{2, 2, 0, 5, 3, 1};
  // At x = 7 the two-pixel box would end at 9 in a texture 8 wide. The call is dropped as a whole
  // and not clipped to the edge.
  context->CopySubresourceRegion(destination.get(), 0, 7, 0, 0, source.get(), 0, &box);
  context->CopySubresourceRegion(destination.get(), 0, 0, 0, 0, source.get(), 0, &past);
  context->CopySubresourceRegion(narrow.get(), 0, 0, 0, 0, source.get(), 0, &box);
  // Compared with the state after the valid copy and not with black, so the check also shows that
  // the dropped calls did not damage the box already placed.
  EXPECT_EQ(pixels8(destination.get()), got);
}

}  // namespace
}  // namespace d3dtest
