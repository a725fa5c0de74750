// The Direct3D 11 backend's records: the device with its factory and
// adapters, the settings read at creation, the format table, the output
// windows with their swap chains, the depth buffer, the sub back buffer and
// the colour-to-full-brightness volume texture. Shared by the backend's
// files; the screen layer uses VnGraphicsD3D11.h.
#pragma once

#include <d3d11.h>
#include <dxgi1_6.h>

#define D3D11_MAX_ADAPTERS 16
#define D3D11_MAX_ADAPTER_OUTPUTS 32
#define D3D11_MAX_OUTPUT_WINDOWS 256

struct D3D11AdapterInfo {
  DXGI_ADAPTER_DESC desc;
  int outputCount;
  DXGI_OUTPUT_DESC outputs[D3D11_MAX_ADAPTER_OUTPUTS];
};

struct D3D11DeviceRecord {
  HMODULE d3d11Module;
  HMODULE dxgiModule;
  // One reference to the factory at the highest level obtained; factory1 and
  // factory2 name the same object when that level was reached.
  IDXGIFactory* factory;
  IDXGIFactory1* factory1;
  IDXGIFactory2* factory2;
  IDXGIFactory6* factory6;  // its own reference
  IDXGIAdapter* adapter;
  IDXGIAdapter1* adapter1;
  IDXGIAdapter2* adapter2;
  IDXGIAdapter3* adapter3;
  IDXGIAdapter4* adapter4;
  IDXGIDevice1* dxgiDevice1;
  ID3D11Device* device;
  int featureLevel;  // e.g. 0xB000 for 11_0
  ID3D11DeviceContext* context;
  ID3D11DeviceContext* deferredContext;  // only with the multi-threaded setting
  int adaptersEnumerated;  // once per process run
  int adapterCount;
  D3D11AdapterInfo adapters[D3D11_MAX_ADAPTERS];
  int adapterIndex;
  // Capabilities derived from the feature level.
  int maxTextureWidth;
  int maxTextureHeight;
  int renderTargetCount;
  int vertexColorBgra;  // colours are fed in B8G8R8A8 order (10_0 and up)
  int hardwareActive;
};
extern D3D11DeviceRecord D3D11;

// Read at device creation; no operation of the library changes them.
struct D3D11SettingsRecord {
  int minimumFeatureLevel;  // 0 = the default list
  int useWarp;
  int multiThreaded;
  int bgraSupport;
  int multiSampleCount;
  int multiSampleQuality;
  int swapEffectOverride;   // 0 = discard, else the DXGI swap effect + 1
  int depthBufferBits;      // 16, 24 or 32
  int keepResourcesOnModeChange;
};
extern D3D11SettingsRecord D3D11Settings;

// DXGI formats chosen at start-up per role; 0 = no usable format.
enum D3D11TextureRole {
  D3D11_TEX_COLOR16,
  D3D11_TEX_COLOR32,
  D3D11_TEX_ALPHA16,
  D3D11_TEX_ALPHA32,
  D3D11_TEX_ALPHATEST16,
  D3D11_TEX_ALPHATEST32,
  D3D11_TEX_DXT1,
  D3D11_TEX_DXT2,
  D3D11_TEX_DXT3,
  D3D11_TEX_DXT4,
  D3D11_TEX_DXT5,
  D3D11_TEX_BC7,
  D3D11_TEX_BC7_SRGB,
  D3D11_TEX_RGBA16I,
  D3D11_TEX_RGBA16F,
  D3D11_TEX_RGBA32F,
  D3D11_TEX_R8I,
  D3D11_TEX_R16I,
  D3D11_TEX_R16F,
  D3D11_TEX_R32F,
  D3D11_TEX_RG8I,
  D3D11_TEX_RG16I,
  D3D11_TEX_RG16F,
  D3D11_TEX_RG32F,
  D3D11_TEXTURE_ROLE_COUNT
};

enum D3D11RenderTargetRole {
  D3D11_RT_COLOR16,
  D3D11_RT_COLOR32,
  D3D11_RT_ALPHA32,
  D3D11_RT_RGBA16I,
  D3D11_RT_RGBA16F,
  D3D11_RT_RGBA32F,
  D3D11_RT_R8I,
  D3D11_RT_R16I,
  D3D11_RT_R16F,
  D3D11_RT_R32F,
  D3D11_RT_RG8I,
  D3D11_RT_RG16I,
  D3D11_RT_RG16F,
  D3D11_RT_RG32F,
  D3D11_RENDER_TARGET_ROLE_COUNT
};

struct D3D11DepthFormat {
  DXGI_FORMAT texture;
  DXGI_FORMAT shaderView;
  DXGI_FORMAT depthView;
};

struct D3D11FormatTable {
  DXGI_FORMAT screen;
  D3D11DepthFormat depth16, depth24, depth32;
  DXGI_FORMAT texture[D3D11_TEXTURE_ROLE_COUNT];
  DXGI_FORMAT renderTarget[D3D11_RENDER_TARGET_ROLE_COUNT];
  DXGI_FORMAT screenRenderTarget;  // the 32-bit one for 32-bit screens, else the 16-bit one
};
extern D3D11FormatTable D3D11Formats;

struct D3D11OutputWindow {
  int inUse;
  HWND window;
  int mainTarget;
  int fullScreen;
  IDXGISwapChain* swapChain;
  IDXGISwapChain1* swapChain1;  // with factory 2
  DXGI_SWAP_CHAIN_DESC swapChainDesc;
  IDXGIOutput* output;
  IDXGIOutput1* output1;
  ID3D11Texture2D* backBuffer;  // from the swap chain, not counted
  D3D11_TEXTURE2D_DESC backBufferDesc;
  ID3D11RenderTargetView* backBufferTarget;
  ID3D11ShaderResourceView* backBufferView;  // none on a multisampled chain
  int bufferWidth;
  int bufferHeight;
};

struct D3D11OutputWindowTable {
  D3D11OutputWindow records[D3D11_MAX_OUTPUT_WINDOWS];
  int current;  // the record present and the screen targets use
};
extern D3D11OutputWindowTable D3D11Outputs;

struct D3D11SubBackBufferRecord {
  ID3D11Texture2D* texture;
  ID3D11Texture2D* multiSampleTexture;
  ID3D11RenderTargetView* target;  // on the multisample texture when it exists
  ID3D11ShaderResourceView* view;  // on the single-sample texture
  int width;
  int height;
  DXGI_FORMAT format;
  void* staging;  // upload memory of an application frame buffer
};
extern D3D11SubBackBufferRecord D3D11SubBackBuffer;

struct D3D11DepthBufferRecord {
  ID3D11Texture2D* texture;
  ID3D11DepthStencilView* view;
  int width;
  int height;
  int bits;
};
extern D3D11DepthBufferRecord D3D11DepthBuffer;

struct D3D11VolumeTextureRecord {
  ID3D11Texture3D* texture;
  ID3D11ShaderResourceView* view;
  // The staging block being filled on a thread of its own while the device
  // is created (BeginBrightVolumeFill); the texture takes it over.
  unsigned char* staging;
  HANDLE fillThread;
  int stagingTried;  // the block was asked for (a failure is reported at the texture)
};
extern D3D11VolumeTextureRecord D3D11BrightVolume;

// Device set-up steps of Graphics_D3D11_StartBackend.
int CreateD3D11Factory();
void ReleaseD3D11Factory();
int EnumerateD3D11Adapters();
int CreateD3D11Device();
void ReleaseD3D11DeviceObjects();
int SetupD3D11Capabilities();
int SetupD3D11Formats();
void BeginBrightVolumeFill();
int CreateBrightVolumeTexture();
void ReleaseBrightVolumeTexture();
void ReleaseDepthBuffer();
void ReleaseAllOutputWindows();
void LeaveMainFullScreen();

// One adapter output's description as the adapter choice needs it.
struct D3D11AdapterOutputs {
  int outputCount;
  const DXGI_OUTPUT_DESC* outputs;
};
// The adapter that shows the window: the current one if one of its outputs
// contains the window, else the first that has such an output, else the one
// whose last attached output overlaps the window most; the current index
// when nothing overlaps.
int ChooseD3D11Adapter(const D3D11AdapterOutputs* adapters, int adapterCount, int currentIndex, const RECT& window);

// Multisample count and quality usable for the colour format and D16 depth.
void AdjustMultiSample(DXGI_FORMAT format, int* count, int* quality);

// Names for the log.
const char16_t* D3D11FormatName(DXGI_FORMAT format);
const char16_t* D3D11FeatureLevelName(int level);

// Texel (x, y, z) of the colour-to-full-brightness volume: the input colour
// blue 2x, green 2y, red 2z at full brightness, as R, G, B, A bytes.
void BrightVolumeTexel(int x, int y, int z, unsigned char rgba[4]);
