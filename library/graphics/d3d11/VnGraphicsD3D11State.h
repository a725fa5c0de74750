// The pipeline state cache of the Direct3D 11 backend. Setters record the
// wanted sampler, rasterizer, depth-stencil and blend descriptions and mark
// them dirty; ApplyPipelineState, right before a draw, turns the dirty kinds
// into state objects, looked up in fixed tables for the common descriptions
// and created on demand for the others. The bound-object record keeps what
// the rest of the pipeline has bound (targets, shaders, buffers, views), so
// that rebinding the same object costs a comparison and ReapplyAllState can
// issue everything again. Also the simple-copy pass, which stretches one
// texture onto a render target with its own fixed states.
#pragma once

#include <d3d11.h>

#define D3D11_SAMPLER_STAGES 16
#define D3D11_SAMPLER_CACHE_SIZE 11664  // 18 filters x 6 x 6 x 6 address modes x 3 anisotropies
#define D3D11_RASTERIZER_CACHE_SIZE 64
#define D3D11_DEPTH_STENCIL_CACHE_SIZE 36
#define D3D11_BLEND_TABLE_ROWS 38
#define D3D11_BLEND_MODE_CUSTOM_DESC (-1)  // the custom description as given
#define D3D11_BLEND_MODE_CUSTOM_PARAMS 32  // built from the custom parameters
#define D3D11_BOUND_RESOURCE_SLOTS 16
#define D3D11_BOUND_CONSTANT_SLOTS 4

struct D3D11SamplerBlock {
  D3D11_SAMPLER_DESC desc[D3D11_SAMPLER_STAGES];
  int dirty[D3D11_SAMPLER_STAGES];
  ID3D11SamplerState* bound[D3D11_SAMPLER_STAGES];
  int owned[D3D11_SAMPLER_STAGES];
  ID3D11SamplerState* cache[D3D11_SAMPLER_CACHE_SIZE];
};

struct D3D11RasterizerBlock {
  D3D11_RASTERIZER_DESC desc;
  int dirty;
  ID3D11RasterizerState* bound;
  int owned;
  ID3D11RasterizerState* cache[D3D11_RASTERIZER_CACHE_SIZE];
};

struct D3D11DepthStencilBlock {
  D3D11_DEPTH_STENCIL_DESC desc;
  int dirty;
  ID3D11DepthStencilState* bound;
  int owned;
  ID3D11DepthStencilState* cache[D3D11_DEPTH_STENCIL_CACHE_SIZE];
};

// The library's custom blend numbers: factors 0-11 (zero, one, source
// colour, inverse source colour, source alpha, inverse source alpha,
// destination colour, inverse destination colour, destination alpha, inverse
// destination alpha, source alpha saturated, nothing), operations 0-5 (add,
// subtract, reverse subtract, min, max, nothing).
struct D3D11CustomBlendParams {
  int enable;
  int colorSource, colorDestination, colorOperation;
  int alphaSource, alphaDestination, alphaOperation;
};

struct D3D11BlendBlock {
  int mode;  // -1 custom description, 0-37 table rows, 32 custom parameters
  int keepDestinationAlpha;
  D3D11_BLEND_DESC customDesc;
  D3D11CustomBlendParams customParams;
  int dirty;
  ID3D11BlendState* bound;
  int owned;
  ID3D11BlendState* cache[D3D11_BLEND_TABLE_ROWS][2];
};

// What the pipeline has bound, as the backend last told the device.
struct D3D11BoundObjects {
  D3D11_PRIMITIVE_TOPOLOGY topology;
  ID3D11InputLayout* inputLayout;
  ID3D11VertexShader* vertexShader;
  ID3D11PixelShader* pixelShader;
  ID3D11GeometryShader* geometryShader;
  ID3D11Buffer* vertexBuffer;
  UINT vertexStride;
  UINT vertexOffset;
  ID3D11Buffer* indexBuffer;
  DXGI_FORMAT indexFormat;
  int renderTargetCount;
  ID3D11RenderTargetView* renderTargets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
  ID3D11DepthStencilView* depthStencil;
  D3D11_VIEWPORT viewport;
  int viewportSet;
  D3D11_RECT scissor;
  int scissorSet;
  ID3D11ShaderResourceView* pixelResources[D3D11_BOUND_RESOURCE_SLOTS];
  ID3D11Buffer* vertexConstants[D3D11_BOUND_CONSTANT_SLOTS];
  ID3D11Buffer* pixelConstants[D3D11_BOUND_CONSTANT_SLOTS];
};

// Device calls and creations the cache made, and the flushes its setters
// asked for; for tests and diagnostics.
struct D3D11StateCounters {
  int deviceCalls;       // every context call of this file's functions
  int samplerBinds;      // PSSetSamplers
  int rasterizerBinds;   // RSSetState
  int depthStencilBinds; // OMSetDepthStencilState
  int blendBinds;        // OMSetBlendState
  int samplerCreates;
  int rasterizerCreates;
  int depthStencilCreates;
  int blendCreates;
  int flushes;
};

struct D3D11StateRecord {
  D3D11SamplerBlock sampler;
  D3D11RasterizerBlock rasterizer;
  D3D11DepthStencilBlock depthStencil;
  D3D11BlendBlock blend;
  D3D11BoundObjects bound;
  int reapplyAll;       // setters and binds compare nothing while it is on
  int pipelineChanged;  // the primitive path re-chooses its shaders
  // Uploads and binds the constant buffers; installed by the constant-buffer code.
  void (*reapplyConstants)();
  D3D11StateCounters counters;
};
extern D3D11StateRecord D3D11State;

// ---- State setters: 0, or -1 for an invalid argument (nothing changes).
// An unchanged value returns at once; a change first flushes the pending
// batched draws, then records the value and marks the kind dirty.
int SetDepthEnable(int enable);
int SetDepthWrite(int enable);
int SetDepthFunction(int comparison);  // D3D11_COMPARISON_* (1-8)
int SetDepthBias(int bias);
int SetFillMode(int fillMode);         // D3D11_FILL_*
int SetCullMode(int cullMode);         // D3D11_CULL_*
int SetSamplerState(int stage, const D3D11_SAMPLER_DESC& desc);
const D3D11_SAMPLER_DESC* GetSamplerState(int stage);
int SetBlendRow(int mode);             // -1, or a blend table row 0-37 (32: custom parameters)
int SetKeepDestinationAlpha(int keep);
int SetCustomBlendDesc(const D3D11_BLEND_DESC& desc);
int SetCustomBlendParams(const D3D11CustomBlendParams& params);

// Turns the dirty kinds into bound state objects (samplers, rasterizer,
// depth-stencil, blend). -1 when a creation failed; the kind then has no
// object and the next change tries again.
int ApplyPipelineState();
// Issues every recorded state to the device again: after device creation,
// after present, after a mode change.
int ReapplyAllState();

// The descriptions a fresh device starts with.
void ResetPipelineState();
// Releases every bound, owned and cached state object (backend end).
void ReleasePipelineStateObjects();
// Forgets every recorded value and bound-object pointer.
void ForgetPipelineState();
// Drops an object that is being released from the bound-object record.
void ForgetBoundObject(const void* object);

// ---- Binds of the rest of the pipeline: the device call is made only when
// the object differs from the bound one.
void BindPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
void BindInputLayout(ID3D11InputLayout* layout);
void BindVertexShader(ID3D11VertexShader* shader);
void BindPixelShader(ID3D11PixelShader* shader);
void BindGeometryShader(ID3D11GeometryShader* shader);
void BindVertexBuffer(ID3D11Buffer* buffer, UINT stride, UINT offset);
void BindIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format);
void BindRenderTargets(int count, ID3D11RenderTargetView* const* targets, ID3D11DepthStencilView* depth);
void BindViewport(const D3D11_VIEWPORT& viewport);
void BindScissorRect(const D3D11_RECT& rect);
void BindPixelShaderResource(int slot, ID3D11ShaderResourceView* view);
void BindConstantBuffers(int vertexStage, int slot, ID3D11Buffer* buffer);
// Slots 0-3 of a stage in one call when any of them differs.
void BindConstantBufferSlots(int vertexStage, ID3D11Buffer* const buffers[D3D11_BOUND_CONSTANT_SLOTS]);

// ---- The blend table
struct D3D11BlendTableRow {
  int shaderClass;  // the shader blend class the 2D pixel shaders are chosen by
  int enable;
  D3D11_BLEND colorSource, colorDestination;
  D3D11_BLEND_OP colorOperation;
  D3D11_BLEND alphaSource, alphaDestination;
  D3D11_BLEND_OP alphaOperation;
  int flag;  // read by the 2D pixel-shader choice
};
const D3D11BlendTableRow* GetBlendTableRow(int row);
// The description of a table row for all 8 render targets.
void BuildBlendRowDesc(int row, int keepDestinationAlpha, D3D11_BLEND_DESC* desc);
// The description of the custom parameters; -1 for numbers outside the tables.
int BuildCustomBlendDesc(const D3D11CustomBlendParams& params, D3D11_BLEND_DESC* desc);

// Cache lookups (create on first use); each sets *owned when the object is
// not the cache's and must be released with the next change.
ID3D11SamplerState* LookupSamplerState(const D3D11_SAMPLER_DESC& desc, int* owned);
ID3D11RasterizerState* LookupRasterizerState(const D3D11_RASTERIZER_DESC& desc, int* owned);
ID3D11DepthStencilState* LookupDepthStencilState(const D3D11_DEPTH_STENCIL_DESC& desc, int* owned);
ID3D11BlendState* LookupBlendState(const D3D11BlendBlock& block, int* owned);
// Cache indices, -1 for descriptions the cache does not index.
int SamplerCacheIndex(const D3D11_SAMPLER_DESC& desc);
int RasterizerCacheIndex(const D3D11_RASTERIZER_DESC& desc);
int DepthStencilCacheIndex(const D3D11_DEPTH_STENCIL_DESC& desc);

// ---- Simple-copy pass
struct D3D11CopyPassRecord {
  int initialised;
  ID3D11BlendState* copyBlend;       // one/zero on all targets
  ID3D11BlendState* alphaBlend;      // source alpha over, target 0
  ID3D11SamplerState* pointSampler;
  ID3D11SamplerState* linearSampler;
  ID3D11SamplerState* pointWrapSampler;
  ID3D11RasterizerState* rasterizer;
  ID3D11DepthStencilState* depthStencil;
  // The shader package's copy shaders and layout, not owned by the pass.
  ID3D11VertexShader* vertexShader;
  ID3D11PixelShader* pixelShader;
  ID3D11InputLayout* inputLayout;
  ID3D11Buffer* vertexBuffer;  // 4 vertices of 6 floats, written with discard
};
extern D3D11CopyPassRecord D3D11CopyPass;

// Optional further sources of a copy: the second with its own rectangle
// (texture coordinate set 1), the third sampled with wrap addressing.
struct D3D11CopySources {
  ID3D11ShaderResourceView* second;
  const RECT* secondRect;
  ID3D11ShaderResourceView* third;
};

int InitializeCopyPass();
void ReleaseCopyPass();
// Stretches sourceRect of source onto destinationRect of destination (null
// rectangles: the whole texture), point or bilinear sampling, overwriting or
// blending with source alpha; the given pixel shader or the plain copy. The
// pipeline is restored afterwards. 0, or -1.
int CopyTextureStretched(ID3D11ShaderResourceView* source, ID3D11RenderTargetView* destination, const RECT* sourceRect,
                         const RECT* destinationRect, int bilinear, int alphaBlend,
                         const D3D11CopySources* more = nullptr, ID3D11PixelShader* pixelShader = nullptr);
