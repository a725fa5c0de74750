// The group layout of the shader packages, in storage order. The package
// generator reads these tables as well, so this file holds nothing else.
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"

const D3D11PackageGroup kD3D11BaseShaderGroups[D3D11_BASE_SHADER_GROUP_COUNT] = {
    {D3D11_STANDARD_VS_COUNT, D3D11_SHADER_VERTEX},    // standard vertex shaders
    {D3D11_UNTEXTURED_PS_COUNT, D3D11_SHADER_PIXEL},   // fixed-function compatible, no texture
    {D3D11_TEXTURED_PS_COUNT, D3D11_SHADER_PIXEL},     // fixed-function compatible, with texture
    {1, D3D11_SHADER_PIXEL},                           // mask
    {1, D3D11_SHADER_PIXEL},                           // inverted-effect mask
    {D3D11_MASK_PS_GROUP_COUNT, D3D11_SHADER_PIXEL},   // masks
    {D3D11_MASK_PS_GROUP_COUNT, D3D11_SHADER_PIXEL},   // inverted-effect masks
    {1, D3D11_SHADER_VERTEX},                          // simple copy
    {1, D3D11_SHADER_VERTEX},                          // simple copy, 8 texture coordinates
    {1, D3D11_SHADER_PIXEL},                           // simple copy
};

const D3D11PackageGroup kD3D11Shader3DGroups[D3D11_3D_SHADER_GROUP_COUNT] = {
    {8, D3D11_SHADER_VERTEX}, {2352, D3D11_SHADER_PIXEL}, {2, D3D11_SHADER_VERTEX}, {4, D3D11_SHADER_VERTEX},
    {160, D3D11_SHADER_VERTEX}, {2, D3D11_SHADER_PIXEL}, {14, D3D11_SHADER_PIXEL}, {280, D3D11_SHADER_PIXEL},
};

// The model renderer's groups alternate vertex and pixel shaders.
const D3D11PackageGroup kD3D11ModelShaderGroups[D3D11_MODEL_SHADER_GROUP_COUNT] = {
    {2, D3D11_SHADER_VERTEX},   {48, D3D11_SHADER_PIXEL},   {192, D3D11_SHADER_VERTEX}, {72, D3D11_SHADER_PIXEL},
    {240, D3D11_SHADER_VERTEX}, {18, D3D11_SHADER_PIXEL},   {6, D3D11_SHADER_VERTEX},   {24, D3D11_SHADER_PIXEL},
    {6, D3D11_SHADER_VERTEX},   {24, D3D11_SHADER_PIXEL},   {960, D3D11_SHADER_VERTEX}, {24, D3D11_SHADER_PIXEL},
    {2, D3D11_SHADER_VERTEX},   {8, D3D11_SHADER_PIXEL},    {10, D3D11_SHADER_VERTEX},  {320, D3D11_SHADER_PIXEL},
    {120, D3D11_SHADER_VERTEX}, {400, D3D11_SHADER_PIXEL},
};
