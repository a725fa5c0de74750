// VNSH shaders (SPIR-V through glShaderBinary + glSpecializeShader) and
// input layouts matched against a vertex shader's signature.
#include <cstring>

#include "internal.h"

using namespace vngl;

namespace vn::d3d {

// Reads the fixed header, then walks the input, constant buffer and sampler tables that follow it,
// and copies the SPIR-V last. Results build up in a local ShaderInfo that moves into *out only
// after the last check, so a false return leaves *out untouched.
bool ParseVnsh(const void* bytes, size_t length, ShaderInfo* out) {
  if (!bytes || length < sizeof(VnshHeader)) return false;
  VnshHeader h;
  // Copied rather than cast, so the caller's bytes need no particular alignment.
  std::memcpy(&h, bytes, sizeof h);
  if (std::memcmp(h.magic, "VNSH", 4) != 0 || h.version != kVnshVersion) return false;
  if (h.stage > kVnshGeometry) return false;
  if (h.inputCount > kVnshMaxInputs || h.constantBufferCount > kVnshMaxConstantBuffers ||
      h.samplerCount > kVnshMaxSamplers)
    return false;
  if (h.stage != kVnshVertex && h.inputCount != 0) return false;
  // Sizes are bounded above, so none of these sums can overflow.
  const size_t entries = sizeof(VnshHeader) + size_t(h.inputCount) * sizeof(VnshInput) +
                         size_t(h.constantBufferCount) * sizeof(VnshConstantBuffer) +
                         size_t(h.samplerCount) * sizeof(VnshSampler);
  // The header size must equal the header plus its three tables exactly. Checking it against
  // length here also keeps the unsigned subtraction on the next line from wrapping.
  if (h.headerSize != entries || h.headerSize > length) return false;
  // 20 bytes is the five-word SPIR-V module header, so reading spirv[0] below is in range. SPIR-V
  // is a stream of 32-bit words, hence the multiple of 4.
  if (h.spirvSize < 20 || h.spirvSize % 4 || h.spirvSize > length - h.headerSize) return false;
  const uint8_t* p = static_cast<const uint8_t*>(bytes) + sizeof(VnshHeader);
  ShaderInfo info;
  info.stage = VnshStage(h.stage);
  info.inputs.resize(h.inputCount);
  if (h.inputCount) std::memcpy(info.inputs.data(), p, h.inputCount * sizeof(VnshInput));
  p += h.inputCount * sizeof(VnshInput);
  info.constantBuffers.resize(h.constantBufferCount);
  if (h.constantBufferCount) std::memcpy(info.constantBuffers.data(), p, h.constantBufferCount * sizeof(VnshConstantBuffer));
  p += h.constantBufferCount * sizeof(VnshConstantBuffer);
  info.samplers.resize(h.samplerCount);
  if (h.samplerCount) std::memcpy(info.samplers.data(), p, h.samplerCount * sizeof(VnshSampler));
  for (const VnshInput& in : info.inputs) {
    // The semantic must hold a terminator inside its array, because SameSemantic later walks it as
    // a C string.
    if (std::memchr(in.semantic, 0, sizeof in.semantic) == nullptr || in.semantic[0] == 0) return false;
    if (in.location >= 16) return false;
  }
  // Each stage owns its own range of uniform bindings. For stage value 1 and slot 3, the binding
  // must be kVnshUniformBindingsPerStage + 3.
  const uint32_t uniformBase = h.stage * kVnshUniformBindingsPerStage;
  for (const VnshConstantBuffer& cb : info.constantBuffers)
    if (cb.slot >= kVnshMaxConstantBuffers || cb.binding != uniformBase + cb.slot) return false;
  const uint32_t unitBase = h.stage * kVnshTextureUnitsPerStage;
  for (const VnshSampler& s : info.samplers)
    if (s.binding < unitBase || s.binding >= unitBase + kVnshTextureUnitsPerStage ||
        s.textureSlot >= kVnshTextureUnitsPerStage || s.samplerSlot >= D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT)
      return false;
  info.spirv.resize(h.spirvSize / 4);
  std::memcpy(info.spirv.data(), static_cast<const uint8_t*>(bytes) + h.headerSize, h.spirvSize);
  // The SPIR-V magic number, compared as a host-order word, so a module of the opposite byte order
  // is rejected.
  if (info.spirv[0] != 0x07230203u) return false;
  *out = std::move(info);
  return true;
}

ShaderBase::~ShaderBase() {
  // A context is entered only when a GL object is left to delete. Program() zeroes shader once it
  // has consumed it, so neither name is deleted twice.
  if (program_ || shader) {
    GlScope scope(device());
    if (program_) glDeleteProgram(program_);
    if (shader) glDeleteShader(shader);
  }
}

// Called with the device's context current.
GLuint ShaderBase::Program() {
  // Linking is tried once. The flag is set before the attempt, so a failed link is remembered as
  // program 0 and later calls return 0 without linking again.
  if (linked_) return program_;
  linked_ = true;
  GLuint program = glCreateProgram();
  // Must be set before glLinkProgram to take effect; it lets the single-stage program be combined
  // with others in a program pipeline.
  glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
  glAttachShader(program, shader);
  glLinkProgram(program);
  // Once detached, the shader object can really be freed by the delete below; the linked program
  // keeps its own executable.
  glDetachShader(program, shader);
  glDeleteShader(shader);
  shader = 0;
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    glDeleteProgram(program);
    program = 0;
  }
  program_ = program;
  return program_;
}

template <typename Iface>
HRESULT Shader<Iface>::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // VnInterfaceIid supplies the one IID that differs between the shader types, so a single body
  // serves all three.
  if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == VnInterfaceIid<Iface>::value) {
    *ppv = static_cast<Iface*>(this);
    this->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

template <typename Iface>
void Shader<Iface>::GetDevice(ID3D11Device** out) {
  if (!out) return;
  device()->AddRef();
  *out = device();
}

// The template's members are defined in this source file, so each interface needs an explicit
// instantiation here for other translation units to link against.
template class Shader<ID3D11VertexShader>;
template class Shader<ID3D11PixelShader>;
template class Shader<ID3D11GeometryShader>;

namespace {

// Specializes the SPIR-V (which checks the module against the driver); 0
// when the driver rejects it. The program is linked at the first draw.
GLuint SpecializeModule(const ShaderInfo& info) {
  static const GLenum kStages[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER};
  // Clears errors left by earlier calls, so the glGetError below reports on creating the shader
  // and loading the binary alone.
  DrainGlErrors();
  GLuint shader = glCreateShader(kStages[info.stage]);
  if (!shader) return 0;
  glShaderBinary(1, &shader, GL_SHADER_BINARY_FORMAT_SPIR_V, info.spirv.data(), GLsizei(info.spirv.size() * 4));
  GLint compiled = GL_FALSE;
  // Specialization runs only if the binary loaded. Otherwise compiled stays GL_FALSE and the
  // shader is deleted below.
  if (glGetError() == GL_NO_ERROR) {
    glSpecializeShader(shader, "main", 0, nullptr, nullptr);
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  }
  if (compiled != GL_TRUE) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Shared body of the three Create calls. Parsing and the stage check come before any GL work, and
// a module the driver rejects gives E_INVALIDARG, like a malformed container. Link errors don't
// show here, since Program() links later.
template <typename Impl, typename Iface>
HRESULT CreateShader(Device* device, VnshStage stage, const void* code, SIZE_T length, Iface** out) {
  if (out) *out = nullptr;
  ShaderInfo info;
  if (!ParseVnsh(code, length, &info) || info.stage != stage) return E_INVALIDARG;
  GlScope scope(device);
  if (!scope.ok()) return E_FAIL;
  GLuint module = SpecializeModule(info);
  if (!module) return E_INVALIDARG;
  // Moves info away, so SpecializeModule has to run before this. The new object then owns the
  // module and deletes it in its destructor or in Program().
  auto* shader = new Impl(device, std::move(info));
  shader->shader = module;
  // With no out pointer the call only validates: the object is dropped and S_FALSE reports
  // success.
  if (!out) {
    shader->Release();
    return S_FALSE;
  }
  *out = shader;
  return S_OK;
}

bool SameSemantic(const char* a, const char* b) {
  // Semantics match without regard to case, as in Direct3D.
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  // Equal only if both strings ended together: "POS" against "POSITION" stops at the terminator
  // and 'I', so it fails.
  return *a == *b;
}

}  // namespace

HRESULT Device::CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11VertexShader** out) {
  return CreateShader<VertexShader>(this, kVnshVertex, code, length, out);
}
HRESULT Device::CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11PixelShader** out) {
  return CreateShader<PixelShader>(this, kVnshPixel, code, length, out);
}
HRESULT Device::CreateGeometryShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11GeometryShader** out) {
  return CreateShader<GeometryShader>(this, kVnshGeometry, code, length, out);
}

InputLayout::~InputLayout() {
  if (vao) {
    GlScope scope(device());
    glDeleteVertexArrays(1, &vao);
  }
}

HRESULT InputLayout::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11InputLayout) {
    *ppv = static_cast<ID3D11InputLayout*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

void InputLayout::GetDevice(ID3D11Device** out) {
  if (!out) return;
  device()->AddRef();
  *out = device();
}

// Matches the element descriptions to the vertex shader's inputs by semantic name and index, then
// records the result in a vertex array object. All validation finishes before the context is
// entered or anything is allocated.
HRESULT Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                  SIZE_T length, ID3D11InputLayout** out) {
  if (out) *out = nullptr;
  if (count > D3D11_IA_VERTEX_INPUT_STRUCTURE_ELEMENT_COUNT || (count && !elements)) return E_INVALIDARG;
  ShaderInfo info;
  if (!ParseVnsh(code, length, &info) || info.stage != kVnshVertex) return E_INVALIDARG;
  std::vector<VertexAttribute> attributes;
  UINT nextOffset[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  uint32_t slotMask = 0;
  for (UINT i = 0; i < count; ++i) {
    const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
    const FormatInfo* f = FindFormat(e.Format);
    if (!e.SemanticName || !f || !(f->flags & kFmtVertex)) return E_INVALIDARG;
    if (e.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT) return E_INVALIDARG;
    if (e.InputSlotClass != D3D11_INPUT_PER_VERTEX_DATA && e.InputSlotClass != D3D11_INPUT_PER_INSTANCE_DATA)
      return E_INVALIDARG;
    // Rejects two elements with the same semantic name and index, which would make the match with
    // an input ambiguous.
    for (UINT j = 0; j < i; ++j)
      if (elements[j].SemanticIndex == e.SemanticIndex && SameSemantic(elements[j].SemanticName, e.SemanticName))
        return E_INVALIDARG;
    // Appended elements continue from the end of the previous element in the same slot. Two
    // appended 12-byte elements in slot 0 land at offsets 0 and 12; an explicit offset restarts
    // the count from there.
    const UINT offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? nextOffset[e.InputSlot] : e.AlignedByteOffset;
    // Advanced before matching, so an element the shader ignores still takes up its space in the
    // vertex.
    nextOffset[e.InputSlot] = offset + f->bytes;
    // Elements the shader does not read are allowed and ignored.
    for (const VnshInput& in : info.inputs) {
      if (in.semanticIndex != e.SemanticIndex || !SameSemantic(in.semantic, e.SemanticName)) continue;
      attributes.push_back({in.location, e.InputSlot, offset, f, e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA,
                            e.InstanceDataStepRate});
      // One bit per slot that feeds the shader: slots 0 and 3 give 0x9. The slot check above keeps
      // the shift within 32 bits.
      slotMask |= 1u << e.InputSlot;
    }
  }
  // Every input of the signature needs an element.
  for (const VnshInput& in : info.inputs) {
    bool found = false;
    for (const VertexAttribute& a : attributes) found |= a.location == in.location;
    if (!found) return E_INVALIDARG;
  }
  GlScope scope(this);
  if (!scope.ok()) return E_FAIL;
  auto* layout = new InputLayout(this);
  layout->attributes = std::move(attributes);
  layout->slotMask = slotMask;
  glCreateVertexArrays(1, &layout->vao);
  for (const VertexAttribute& a : layout->attributes) {
    const FormatInfo& f = *a.format;
    glEnableVertexArrayAttrib(layout->vao, a.location);
    if (f.kind == kUint || f.kind == kSint)
      glVertexArrayAttribIFormat(layout->vao, a.location, f.vertexSize, f.vertexType, a.offset);
    else
      glVertexArrayAttribFormat(layout->vao, a.location, f.vertexSize, f.vertexType, f.vertexNormalized, a.offset);
    // The input slot number doubles as the GL binding index, so vertex buffers must be bound at
    // the index of their slot.
    glVertexArrayAttribBinding(layout->vao, a.location, a.slot);
    // In GL a divisor of 0 means per-vertex stepping, so a per-instance step rate of 0 is raised
    // to 1 to keep the data advancing by instance.
    glVertexArrayBindingDivisor(layout->vao, a.slot, a.perInstance ? std::max(1u, a.stepRate) : 0);
  }
  if (!out) {
    layout->Release();
    return S_FALSE;
  }
  *out = layout;
  return S_OK;
}

}  // namespace vn::d3d
