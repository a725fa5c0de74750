// VNSH shaders: the container is read strictly within its bytes, the stage
// must match, the driver must accept the SPIR-V; input layouts match the
// vertex shader's signature.
#include <vnsh_format.h>

#include <map>
#include <random>
#include <string>

#include "D3D11TestSupport.h"

namespace d3dtest {
namespace {

using ShaderTest = Device;

// VNSH(name) expands to a data pointer and a size, the two arguments the create calls take in that
// order. This makes a writable copy of those bytes, so a test can damage it and leave the
// compiled-in shader intact for the others.
std::vector<uint8_t> Blob(const unsigned char* data, unsigned size) { return {data, data + size}; }

// Copies the header out instead of casting the pointer, which keeps alignment and aliasing out of
// the question. The size is not checked, so the blob must hold at least sizeof(VnshHeader) bytes.
VnshHeader HeaderOf(const std::vector<uint8_t>& blob) {
  VnshHeader h;
  std::memcpy(&h, blob.data(), sizeof h);
  return h;
}

TEST_F(ShaderTest, HelperWritesTheSignature) {
  auto vs = Blob(VNSH(offset_vert));
  VnshHeader h = HeaderOf(vs);
  EXPECT_EQ(std::memcmp(h.magic, "VNSH", 4), 0);
  EXPECT_EQ(h.stage, kVnshVertex);
  // The counts are asserted, not just expected, because the fixed-size copies below would misread
  // the entries if the shader declared another number of them.
  ASSERT_EQ(h.inputCount, 2);
  ASSERT_EQ(h.constantBufferCount, 1);
  VnshInput inputs[2];
  std::memcpy(inputs, vs.data() + sizeof h, sizeof inputs);
  // Keyed by semantic name plus index, so the order of the entries does not matter. A missing
  // semantic reads as location 0 through operator[], which then fails against 3 or 5.
  std::map<std::string, uint32_t> locations;
  for (const VnshInput& in : inputs) locations[std::string(in.semantic) + std::to_string(in.semanticIndex)] = in.location;
  EXPECT_EQ(locations["POSITION0"], 3u);
  EXPECT_EQ(locations["COLOR0"], 5u);
  VnshConstantBuffer cb;
  // Entries are packed without gaps: the constant buffer starts straight after the header and both
  // inputs.
  std::memcpy(&cb, vs.data() + sizeof h + sizeof inputs, sizeof cb);
  EXPECT_EQ(cb.slot, 2u);
  // Bindings are numbered in one range per stage, so the expected value is stage * bindings per
  // stage + slot, here with slot 2. The sampler check below follows the same rule with slot 3.
  EXPECT_EQ(cb.binding, kVnshVertex * kVnshUniformBindingsPerStage + 2);
  auto ps = Blob(VNSH(second_frag));
  VnshHeader p = HeaderOf(ps);
  EXPECT_EQ(p.stage, kVnshPixel);
  ASSERT_EQ(p.samplerCount, 1);
  VnshSampler s;
  std::memcpy(&s, ps.data() + sizeof p, sizeof s);
  EXPECT_EQ(s.textureSlot, 3);
  EXPECT_EQ(s.samplerSlot, 3);
  EXPECT_EQ(s.binding, kVnshPixel * kVnshTextureUnitsPerStage + 3);
  uint32_t magic;
  // headerSize covers the fixed header and its entries, so the SPIR-V module starts at that
  // offset, and its first word is the SPIR-V magic number.
  std::memcpy(&magic, ps.data() + p.headerSize, 4);
  EXPECT_EQ(magic, 0x07230203u);
}

TEST_F(ShaderTest, StageMustMatchTheCreateCall) {
  Com<ID3D11VertexShader> v;
  Com<ID3D11PixelShader> p;
  Com<ID3D11GeometryShader> g;
  // These containers are well formed, so the stage field is what makes the calls fail, and the out
  // pointers must stay empty.
  EXPECT_TRUE(FAILED(device->CreateVertexShader(VNSH(color_frag), nullptr, v.out())));
  EXPECT_TRUE(FAILED(device->CreatePixelShader(VNSH(basic_vert), nullptr, p.out())));
  EXPECT_TRUE(FAILED(device->CreateGeometryShader(VNSH(basic_vert), nullptr, g.out())));
  EXPECT_FALSE(v || p || g);
  // With no out pointer the call validates the bytes and creates nothing; D3D11 reports that
  // success as S_FALSE, not S_OK.
  EXPECT_EQ(device->CreatePixelShader(VNSH(color_frag), nullptr, nullptr), S_FALSE);
}

TEST_F(ShaderTest, EveryTruncationIsRejected) {
  auto blob = Blob(VNSH(textured_frag));
  // Runs from 0 to size - 1, leaving out the full length, which is a valid shader. Lengths that
  // cut the header, the entries and the SPIR-V are thus all covered.
  for (size_t n = 0; n < blob.size(); ++n) {
    // Exactly n bytes in their own allocation, so a read past them is caught.
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + n);
    Com<ID3D11PixelShader> p;
    // Length 0 passes an explicit null, since data() of an empty vector may or may not be null.
    ASSERT_TRUE(FAILED(device->CreatePixelShader(cut.empty() ? nullptr : cut.data(), n, nullptr, p.out()))) << n;
    ASSERT_FALSE(p);
  }
}

TEST_F(ShaderTest, CorruptHeadersAreRejected) {
  auto blob = Blob(VNSH(basic_vert));
  const VnshHeader good = HeaderOf(blob);
  // Each lambda spoils one field of a good header. The huge sizes target 32-bit sums: headerSize +
  // 0xfffffffc wraps to headerSize - 4, which looks small enough to fit. That value is also a
  // multiple of four, so a check for whole words does not catch it. Taking 2 off spirvSize does
  // the opposite: it still fits the blob but is no longer whole words.
  struct Case { const char* what; void (*corrupt)(VnshHeader&); } cases[] = {
      {"magic", [](VnshHeader& h) { h.magic[0] = 'X'; }},
      {"version", [](VnshHeader& h) { h.version = 2; }},
      {"stage", [](VnshHeader& h) { h.stage = 7; }},
      {"header size too large", [](VnshHeader& h) { h.headerSize = 0xfffffff0u; }},
      {"header size off by four", [](VnshHeader& h) { h.headerSize += 4; }},
      {"SPIR-V size too large", [](VnshHeader& h) { h.spirvSize = 0xfffffffcu; }},
      {"SPIR-V size not of words", [](VnshHeader& h) { h.spirvSize -= 2; }},
      {"SPIR-V size zero", [](VnshHeader& h) { h.spirvSize = 0; }},
      {"input count huge", [](VnshHeader& h) { h.inputCount = 0xffff; }},
      {"sampler count huge", [](VnshHeader& h) { h.samplerCount = 0xffff; }},
      {"constant buffer count over 14", [](VnshHeader& h) { h.constantBufferCount = 15; }},
  };
  for (const Case& c : cases) {
    VnshHeader h = good;
    c.corrupt(h);
    std::vector<uint8_t> bad = blob;
    // Puts the changed header over a fresh copy; the entries and SPIR-V behind it stay valid.
    std::memcpy(bad.data(), &h, sizeof h);
    Com<ID3D11VertexShader> v;
    EXPECT_TRUE(FAILED(device->CreateVertexShader(bad.data(), bad.size(), nullptr, v.out()))) << c.what;
    EXPECT_FALSE(v) << c.what;
    Com<ID3D11InputLayout> il;
    const D3D11_INPUT_ELEMENT_DESC e = {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    EXPECT_TRUE(FAILED(device->CreateInputLayout(&e, 1, bad.data(), bad.size(), il.out()))) << c.what;
  }
  // Entries: an unterminated semantic, a location past the attributes, a
  // sampler unit outside its stage.
  auto entry = [&](size_t offset, const void* bytes, size_t n) {
    // Starts from the good blob on each call, so one patch never carries over into the next.
    std::vector<uint8_t> bad = blob;
    std::memcpy(bad.data() + offset, bytes, n);
    Com<ID3D11VertexShader> v;
    return device->CreateVertexShader(bad.data(), bad.size(), nullptr, v.out());
  };
  // Fills all 24 bytes of the semantic field and leaves no terminator, so reading it as a C string
  // would run on into the fields behind it.
  const char name[24] = {'P', 'O', 'S', 'I', 'T', 'I', 'O', 'N', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X',
                         'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
  EXPECT_TRUE(FAILED(entry(sizeof(VnshHeader), name, sizeof name)));
  // The location sits 28 bytes into an input entry, and 16 is the first value after 0 to 15.
  const uint32_t location = 16;
  EXPECT_TRUE(FAILED(entry(sizeof(VnshHeader) + 28, &location, 4)));
  auto ps = Blob(VNSH(textured_frag));
  const uint32_t unit = kVnshVertex * kVnshTextureUnitsPerStage;  // a pixel shader's sampler in the vertex range
  std::memcpy(ps.data() + sizeof(VnshHeader), &unit, 4);
  Com<ID3D11PixelShader> p;
  EXPECT_TRUE(FAILED(device->CreatePixelShader(ps.data(), ps.size(), nullptr, p.out())));
}

TEST_F(ShaderTest, RandomBytesNeverCreateAShader) {
  // The fixed seed gives the same byte sequence on each run, so a failure can be reproduced.
  std::mt19937 random(12345);
  auto blob = Blob(VNSH(tint_frag));
  for (int i = 0; i < 300; ++i) {
    // Offsets run from 4 to headerSize - 1, and the XOR value is 1 to 255, so a single flip always
    // changes its byte. The damage may still leave a usable container, which is why success is
    // allowed below, provided that the result and the returned object agree.
    std::vector<uint8_t> bad = blob;
    // Flip a few bytes of the header and entries, keep the magic.
    for (int k = 0; k < 3; ++k) bad[4 + random() % (HeaderOf(blob).headerSize - 4)] ^= uint8_t(1 + random() % 255);
    Com<ID3D11PixelShader> p;
    HRESULT hr = device->CreatePixelShader(bad.data(), bad.size(), nullptr, p.out());
    EXPECT_EQ(SUCCEEDED(hr), bool(p));
  }
  for (int i = 0; i < 100; ++i) {
    // Sizes are 0 to 511 bytes. Noise of four bytes or more gets the magic, so that it reaches the
    // checks behind the magic test.
    std::vector<uint8_t> noise(size_t(random() % 512));
    for (uint8_t& b : noise) b = uint8_t(random());
    if (noise.size() >= 4) std::memcpy(noise.data(), "VNSH", 4);
    Com<ID3D11PixelShader> p;
    EXPECT_TRUE(FAILED(device->CreatePixelShader(noise.data(), noise.size(), nullptr, p.out())));
  }
}

TEST_F(ShaderTest, SpirvTheDriverRejectsFails) {
  auto blob = Blob(VNSH(color_frag));
  const VnshHeader h = HeaderOf(blob);
  // A SPIR-V module opens with five words, 20 bytes. Keeping them and overwriting the instructions
  // leaves the container and its sizes valid, so the rejection has to come from the driver's look
  // at the code.
  for (size_t i = h.headerSize + 20; i < blob.size(); ++i) blob[i] = 0xff;
  Com<ID3D11PixelShader> p;
  EXPECT_TRUE(FAILED(device->CreatePixelShader(blob.data(), blob.size(), nullptr, p.out())));
  EXPECT_FALSE(p);
}

TEST_F(ShaderTest, InputLayoutsMatchTheSignature) {
  // The vertex shader reads POSITION0, COLOR0 and TEXCOORD0, and a layout must supply all three.
  // Appended offsets count per slot: in the second case Color lands at 12 and NORMAL at 16 in slot
  // 0, while TEXCOORD sits in slot 1. COLOR1 does not stand in for COLOR0, and slot 32 is one past
  // the last D3D11 slot, 31.
  struct Case { const char* what; std::vector<D3D11_INPUT_ELEMENT_DESC> elements; bool ok; } cases[] = {
      {"exact", {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
                 {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
                 {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}}, true},
      {"any case, appended offsets, extra elements",
       {{"position", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"Color", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 1, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0}}, true},
      {"missing input", {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
                         {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}}, false},
      {"wrong semantic index", {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
                                {"COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
                                {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}}, false},
      {"duplicate element", {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
                             {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
                             {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
                             {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}}, false},
      {"not a vertex format", {{"POSITION", 0, DXGI_FORMAT_BC1_UNORM, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
                               {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
                               {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}}, false},
      {"slot out of range", {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 32, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
                             {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
                             {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}}, false},
  };
  for (const Case& c : cases) {
    Com<ID3D11InputLayout> il;
    HRESULT hr = device->CreateInputLayout(c.elements.data(), UINT(c.elements.size()), VNSH(basic_vert), il.out());
    EXPECT_EQ(SUCCEEDED(hr), c.ok) << c.what;
    EXPECT_EQ(bool(il), c.ok) << c.what;
  }
  // The signature must come from a vertex shader.
  const D3D11_INPUT_ELEMENT_DESC e = {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  Com<ID3D11InputLayout> il;
  // color_frag is a well-formed container, so this fails on its stage.
  EXPECT_TRUE(FAILED(device->CreateInputLayout(&e, 1, VNSH(color_frag), il.out())));
}

}  // namespace
}  // namespace d3dtest
