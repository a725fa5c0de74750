// The embedded shader packages: expansion of a package text (with the LZ
// forms a package relies on), the base shaders, constant buffers and input
// layouts the backend start creates, the lazily expanded 3D package, the
// light-combination tables.
#include "D3D11BackendTestSupport.h"
#include "Encoders.h"
#include "core/VnMemory.h"
#include "file/VnCodec.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"

namespace d3d11test {
namespace {

// ---- Expansion of a package text

struct ExpandedPackage {
  void* image = nullptr;
  int64_t size = -1;
  ~ExpandedPackage() {
    if (image) VN_FREE(image);
  }
};

// A hand-made LZ stream (header, then body) as the embedded text.
std::string PackageText(const std::vector<uint8_t>& decoded, uint8_t escape, const std::vector<uint8_t>& body) {
  const uint32_t total = uint32_t(VN_LZ_HEADER_SIZE + body.size()), size = uint32_t(decoded.size());
  std::vector<uint8_t> stream = {uint8_t(size),  uint8_t(size >> 8),  uint8_t(size >> 16),  uint8_t(size >> 24),
                                 uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24),
                                 escape};
  stream.insert(stream.end(), body.begin(), body.end());
  return EmbeddedEncodeStream(stream.data(), stream.size());
}

TEST(ShaderPackageExpand, DistanceOneRepeatsAndADoubledEscapeIsOneLiteral) {
  // Size table (5, 1, 0), then "AAAAA" and the escape byte itself.
  const uint8_t E = 0xEE;
  const std::vector<uint8_t> decoded = {5, 0, 1, 0, 0, 0, 'A', 'A', 'A', 'A', 'A', E};
  // 'A', a match of length 4 from 1 byte back (code 0, one distance byte 0),
  // then the escape twice.
  const std::vector<uint8_t> body = {5, 0, 1, 0, 0, 0, 'A', E, 0, 0, E, E};
  const std::string text = PackageText(decoded, E, body);
  ExpandedPackage p;
  p.size = DecodeShaderPackageText(text.c_str(), &p.image);
  ASSERT_EQ(p.size, int64_t(decoded.size()));
  EXPECT_EQ(std::memcmp(p.image, decoded.data(), decoded.size()), 0);

  D3D11ShaderEntry entries[3];
  ASSERT_EQ(FillShaderEntries(p.image, p.size, 3, entries), 0);
  const uint8_t* bytes = static_cast<const uint8_t*>(p.image);
  EXPECT_EQ(entries[0].code, bytes + 6);
  EXPECT_EQ(entries[0].size, 5);
  EXPECT_EQ(entries[1].code, bytes + 11);
  EXPECT_EQ(*static_cast<const uint8_t*>(entries[1].code), E);
  // A size of 0 is an absent variant: no bytecode at all.
  EXPECT_EQ(entries[2].code, nullptr);
  EXPECT_EQ(entries[2].size, 0);
}

TEST(ShaderPackageExpand, RefusesTablesAndTextsThatDoNotHold) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    int count;
  };
  const Case cases[] = {
      {"size table cut short", {4, 0, 1}, 2},
      {"an entry runs past the block", {3, 0, 'x', 'y'}, 1},
      {"the last entry runs past by one", {1, 0, 2, 0, 'a', 'b'}, 2},
  };
  for (const Case& c : cases) {
    D3D11ShaderEntry entries[2] = {};
    EXPECT_EQ(FillShaderEntries(c.image.data(), int64_t(c.image.size()), c.count, entries), -1) << c.what;
    // Nothing of a refused table stays behind, not even the entries before the fault.
    EXPECT_EQ(entries[0].code, nullptr) << c.what;
  }
  void* image = reinterpret_cast<void*>(1);
  EXPECT_EQ(DecodeShaderPackageText("AB", &image), -1);  // shorter than the size prefix
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(DecodeShaderPackageText("AAAA!!", &image), -1);  // outside the alphabet
}

// ---- What the backend start makes

class ShaderPackages : public Backend {};

TEST_F(ShaderPackages, EveryBaseShaderIsPresentAndCreatedAtStart) {
  int created = 0;
  for (int g = 0; g < D3D11_BASE_SHADER_GROUP_COUNT; ++g) {
    const D3D11ShaderGroup* group = Graphics_D3D11_BaseShaderGroup(g);
    ASSERT_EQ(group->count, kD3D11BaseShaderGroups[g].count);
    for (int i = 0; i < group->count; ++i) {
      EXPECT_NE(group->entries[i].code, nullptr) << "group " << g << " entry " << i;
      EXPECT_GT(group->entries[i].size, 32) << "group " << g << " entry " << i;
      const void* object = group->stage == D3D11_SHADER_VERTEX ? static_cast<const void*>(group->vertexShaders[i])
                                                               : static_cast<const void*>(group->pixelShaders[i]);
      EXPECT_NE(object, nullptr) << "group " << g << " entry " << i;
      created += object != nullptr;
    }
  }
  EXPECT_EQ(created, D3D11_BASE_SHADER_COUNT);
  // The base package is all the device shaders there are after the start.
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_VERTEX_SHADER] + D3D11Objects.live[D3D11_OBJECT_PIXEL_SHADER],
            D3D11_BASE_SHADER_COUNT);
  EXPECT_NE(Graphics_D3D11_NamedShaderArchive(), nullptr);
  // No filter shader is drawn yet: the whole filter package is absent.
  const D3D11ShaderGroup* filter = Graphics_D3D11_FilterShaderGroup();
  ASSERT_EQ(filter->count, D3D11_FILTER_SHADER_COUNT);
  for (int i = 0; i < filter->count; ++i) EXPECT_EQ(filter->entries[i].code, nullptr);
}

TEST_F(ShaderPackages, TheStartLogsEachStepAndTheEndLeavesNoObject) {
  Stop();
  const size_t mark = LogMark();
  ASSERT_EQ(Start(kWidth, kHeight), 0);
  const std::vector<std::string> log = LogSince(mark);
  EXPECT_TRUE(HasLine(log, "シェーダーコード関係の初期化.... 成功"));
  EXPECT_TRUE(HasLine(log, "各種シェーダー用定数バッファの作成.... 成功"));
  EXPECT_TRUE(HasLine(log, "各種 ID3D11InputLayout の作成.... 成功"));
  EXPECT_EQ(Graphics_D3D11_ConstantBufferCount(), D3D11_CONST_BUFFER_COUNT);
  Stop();
  EXPECT_EQ(D3D11ObjectTotal(), 0);
  EXPECT_EQ(Graphics_D3D11_ConstantBufferCount(), 0);
  EXPECT_EQ(Graphics_D3D11_StandardVertexShader(0), nullptr);
  EXPECT_EQ(Graphics_D3D11_NamedShaderArchive(), nullptr);
}

TEST_F(ShaderPackages, AllocationFailuresDuringTheShaderStepsFailTheStartCleanly) {
  Stop();
  // Each run fails the nth allocation after the device exists: the package
  // blocks, the named archive, the constant-buffer records.
  // The hook before the shader steps arms the failure after doing its own work.
  static int failAt = 0;
  static int (*previous)() = nullptr;
  Graphics_D3D11_FillDispatch(&GraphicsDispatch);
  previous = GraphicsDispatch.parts[VN_BACKEND_PART_PRIMITIVE_BUFFERS].start;
  GraphicsDispatch.parts[VN_BACKEND_PART_PRIMITIVE_BUFFERS].start = [] {
    const int result = previous ? previous() : 0;
    TrackedFailNthAlloc(failAt);
    return result;
  };
  bool sawExpansionMessage = false, sawBufferMessage = false;
  for (failAt = 1; failAt <= 16; ++failAt) {
    const size_t mark = LogMark();
    const int blocks = TrackedCount();
    SetScreenMode(kWidth, kHeight, 32, 60);
    OpenMainWindow(kWidth, kHeight);
    const int result = Graphics_D3D11_StartBackend();
    TrackedFailNthAlloc(0);
    if (result == 0) Graphics_D3D11_EndBackend();
    CloseMainWindow();
    EXPECT_EQ(D3D11ObjectTotal(), 0) << "failing allocation " << failAt;
    EXPECT_EQ(TrackedCount(), blocks) << "failing allocation " << failAt;
    const std::vector<std::string> log = LogSince(mark);
    // The heap's exhaustion report comes between the step's line and its message.
    if (HasLine(log, "シェーダーコードを展開するメモリ領域の確保に失敗しました")) {
      EXPECT_EQ(result, -1);
      sawExpansionMessage = true;
    }
    if (HasLine(log, "定数バッファ情報を格納するメモリ領域の確保に失敗しました")) {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(HasLine(log, "失敗"));
      sawBufferMessage = true;
    }
  }
  GraphicsDispatch.parts[VN_BACKEND_PART_PRIMITIVE_BUFFERS].start = previous;
  EXPECT_TRUE(sawExpansionMessage);
  EXPECT_TRUE(sawBufferMessage);
}

TEST_F(ShaderPackages, ConstantBufferSizesMustBeMultiplesOfSixteen) {
  const size_t mark = LogMark();
  EXPECT_EQ(CreateConstantBuffer(100), nullptr);
  EXPECT_TRUE(HasLine(LogSince(mark), "定数バッファのサイズは１６の倍数である必要があります"));
  EXPECT_EQ(Graphics_D3D11_ConstantBufferCount(), D3D11_CONST_BUFFER_COUNT);

  const int sizes[D3D11_CONST_BUFFER_COUNT] = {864, 256, 288, 2592, 80, 96, 1280};
  for (int id = 0; id < D3D11_CONST_BUFFER_COUNT; ++id) {
    ASSERT_NE(Graphics_D3D11_ConstantBuffer(id), nullptr);
    EXPECT_EQ(Graphics_D3D11_ConstantBuffer(id)->size, sizes[id]);
  }
  D3D11ConstantBuffer* buffer = CreateConstantBuffer(112);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->cpu, static_cast<void*>(buffer + 1));
  EXPECT_EQ(Graphics_D3D11_ConstantBufferCount(), D3D11_CONST_BUFFER_COUNT + 1);
  ReleaseConstantBuffer(buffer);
  EXPECT_EQ(Graphics_D3D11_ConstantBufferCount(), D3D11_CONST_BUFFER_COUNT);
}

TEST_F(ShaderPackages, AnUpdateUploadsTheCopyOnlyWhenItChanged) {
  D3D11ConstantBuffer* buffer = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_PS_BASE);
  ASSERT_NE(buffer, nullptr);
  D3D11_BUFFER_DESC d{UINT(buffer->size), D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  ID3D11Buffer* staging = nullptr;
  ASSERT_EQ(D3D11.device->CreateBuffer(&d, nullptr, &staging), S_OK);
  auto deviceFloat = [&](int index) {
    D3D11.context->CopyResource(staging, buffer->buffer);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(D3D11.context->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
    const float value = m.pData ? static_cast<const float*>(m.pData)[index] : -1.0f;
    D3D11.context->Unmap(staging, 0);
    return value;
  };
  auto* constants = static_cast<D3D11PixelBaseConstants*>(buffer->cpu);
  constants->AlphaTestRef = 0.5f;
  EXPECT_EQ(UpdateConstantBuffer(buffer), 0);
  EXPECT_EQ(deviceFloat(5), 0.0f);  // not flagged: nothing went up
  buffer->changed = 1;
  EXPECT_EQ(Graphics_D3D11_UpdateConstantBuffers(), 0);
  EXPECT_EQ(buffer->changed, 0);
  EXPECT_EQ(deviceFloat(5), 0.5f);
  staging->Release();
}

TEST_F(ShaderPackages, TheTenInputLayoutsExistWithTheirVertexSizes) {
  const int sizes[D3D11_STANDARD_LAYOUT_COUNT] = {20, 28, 40, 16, 24, 48, 88, 40};
  for (int layout = 0; layout < D3D11_STANDARD_LAYOUT_COUNT; ++layout) {
    EXPECT_NE(Graphics_D3D11_StandardInputLayout(layout), nullptr) << layout;
    EXPECT_NE(Graphics_D3D11_StandardVertexShader(layout), nullptr) << layout;
    EXPECT_EQ(Graphics_D3D11_StandardVertexSize(layout), sizes[layout]);
  }
  EXPECT_NE(Graphics_D3D11_CopyInputLayout(0), nullptr);
  EXPECT_NE(Graphics_D3D11_CopyInputLayout(1), nullptr);
  EXPECT_EQ(D3D11Objects.live[D3D11_OBJECT_INPUT_LAYOUT], 10);
  EXPECT_EQ(Graphics_D3D11_StandardInputLayout(8), nullptr);
  // The copy pass draws with the package's shaders and layout.
  EXPECT_EQ(D3D11CopyPass.vertexShader, Graphics_D3D11_CopyVertexShader(0));
  EXPECT_EQ(D3D11CopyPass.pixelShader, Graphics_D3D11_CopyPixelShader());
  EXPECT_EQ(D3D11CopyPass.inputLayout, Graphics_D3D11_CopyInputLayout(0));
}

TEST_F(ShaderPackages, The3DPackageExpandsOnFirstUseAndAnAbsentVariantSkipsTheDraw) {
  EXPECT_EQ(Graphics_D3D11_3DShaderGroup(0)->entries, nullptr);
  const size_t mark = LogMark();
  EXPECT_EQ(Graphics_D3D11_3DVertexShader(0, 0), nullptr);
  EXPECT_EQ(Graphics_D3D11_3DPixelShader(1, 5), nullptr);
  const std::vector<std::string> log = LogSince(mark);
  EXPECT_TRUE(HasLine(log, "Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました"));
  EXPECT_TRUE(HasLine(log, "Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました"));
  int total = 0;
  for (int g = 0; g < D3D11_3D_SHADER_GROUP_COUNT; ++g) {
    ASSERT_NE(Graphics_D3D11_3DShaderGroup(g)->entries, nullptr);
    total += Graphics_D3D11_3DShaderGroup(g)->count;
  }
  EXPECT_EQ(total, D3D11_3D_SHADER_COUNT);
  EXPECT_EQ(Expand3DShaderPackage(), 0);  // a second call finds it done
  EXPECT_EQ(ExpandModelShaderPackage(), 0);
  total = 0;
  for (int g = 0; g < D3D11_MODEL_SHADER_GROUP_COUNT; ++g) total += Graphics_D3D11_ModelShaderGroup(g)->count;
  EXPECT_EQ(total, D3D11_MODEL_SHADER_COUNT);
  // The rigid-list and four-bone skinned vertex shaders of the per-pixel path
  // (group 2, entries 0 and 2) are present; the shadow pass after them is not yet.
  EXPECT_NE(Graphics_D3D11_LazyVertexShader(Graphics_D3D11_ModelShaderGroup(2), 0), nullptr);
  EXPECT_NE(Graphics_D3D11_LazyVertexShader(Graphics_D3D11_ModelShaderGroup(2), 2), nullptr);
  EXPECT_EQ(Graphics_D3D11_LazyVertexShader(Graphics_D3D11_ModelShaderGroup(2), 16), nullptr);
}

TEST(ShaderLightTables, CombinationsRoundTripAndOrderIsEnforced) {
  int seen = 0;
  for (int index = 0; index < D3D11_LIGHT_COMBINATIONS_3; ++index) {
    int t[3];
    ASSERT_EQ(Graphics_D3D11_LightTypes3(index, t), 0);
    EXPECT_TRUE(t[0] >= t[1] && t[1] >= t[2]);
    EXPECT_EQ(Graphics_D3D11_LightIndex3(t[0], t[1], t[2]), index);
    ++seen;
  }
  EXPECT_EQ(seen, 20);
  EXPECT_EQ(Graphics_D3D11_LightIndex3(1, 2, 0), -1);  // increasing
  EXPECT_EQ(Graphics_D3D11_LightIndex3(4, 0, 0), -1);
  EXPECT_EQ(Graphics_D3D11_LightTypes3(20, nullptr), -1);
  for (int index = 0; index < D3D11_LIGHT_COMBINATIONS_2; ++index) {
    int t[2];
    ASSERT_EQ(Graphics_D3D11_LightTypes2(index, t), 0);
    EXPECT_EQ(Graphics_D3D11_LightIndex2(t[0], t[1]), index);
  }
  // Without spot lights a 2 is taken as 3.
  EXPECT_EQ(Graphics_D3D11_LightIndex3NoSpot(2, 1, 0), Graphics_D3D11_LightIndex3NoSpot(3, 1, 0));
  EXPECT_EQ(Graphics_D3D11_LightIndex3NoSpot(3, 2, 2), Graphics_D3D11_LightIndex3NoSpot(3, 3, 3));
  EXPECT_EQ(Graphics_D3D11_LightIndex3NoSpot(1, 3, 0), -1);
  for (int index = 0; index < D3D11_LIGHT_COMBINATIONS_3_NO_SPOT; ++index) {
    int t[3];
    ASSERT_EQ(Graphics_D3D11_LightTypes3NoSpot(index, t), 0);
    for (int slot : t) EXPECT_NE(slot, 2);
    EXPECT_EQ(Graphics_D3D11_LightIndex3NoSpot(t[0], t[1], t[2]), index);
  }
}

}  // namespace
}  // namespace d3d11test
