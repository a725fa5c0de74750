// VNSH: this stand-in's shader "bytecode". A small header describing what
// Direct3D reads from a shader's signature (input semantics, constant-buffer
// and texture/sampler slots) followed by the SPIR-V module for OpenGL.
// Written by tools/vnsh at build time, read by CreateVertexShader & co.
// All fields little-endian; layout described in platform/d3d11/README.md.
#pragma once

#include <cstdint>

enum VnshStage : uint16_t { kVnshVertex = 0, kVnshPixel = 1, kVnshGeometry = 2 };

struct VnshHeader {
  char magic[4];                 // "VNSH"
  uint16_t version;              // kVnshVersion
  uint16_t stage;                // VnshStage
  uint32_t headerSize;           // bytes before the SPIR-V, entries included
  uint32_t spirvSize;            // bytes of SPIR-V, a multiple of 4
  uint16_t inputCount;           // VnshInput entries (vertex shaders)
  uint16_t constantBufferCount;  // VnshConstantBuffer entries
  uint16_t samplerCount;         // VnshSampler entries
  uint16_t reserved0;
  uint32_t reserved1[2];
};

// One vertex input: semantic name and index as Direct3D matches them
// against input-layout elements, and the GLSL location it is read from.
struct VnshInput {
  char semantic[24];  // NUL-terminated ASCII
  uint32_t semanticIndex;
  uint32_t location;
};

// A constant buffer: the Direct3D slot it is bound to and the GL uniform
// block binding the SPIR-V declares for it.
struct VnshConstantBuffer {
  uint32_t slot;
  uint32_t binding;
};

// A combined image sampler: the GL texture unit the SPIR-V declares, and
// the shader-resource and sampler slots whose objects feed it.
struct VnshSampler {
  uint32_t binding;
  uint16_t textureSlot;
  uint16_t samplerSlot;
};

constexpr uint16_t kVnshVersion = 1;
constexpr uint32_t kVnshMaxInputs = 32;
constexpr uint32_t kVnshMaxConstantBuffers = 14;
constexpr uint32_t kVnshMaxSamplers = 32;
// GL binding spaces are shared by all stages, so each stage gets its own range.
constexpr uint32_t kVnshUniformBindingsPerStage = 14;
constexpr uint32_t kVnshTextureUnitsPerStage = 32;

static_assert(sizeof(VnshHeader) == 32 && sizeof(VnshInput) == 32 && sizeof(VnshConstantBuffer) == 8 &&
              sizeof(VnshSampler) == 8, "VNSH layout");
