// DXGI 1.2: swap chains for windows, newer adapter and output interfaces.
#pragma once

#include <dxgi.h>

// Extends the base interfaces with a window swap chain path that splits the older single
// description in two. A caller fills DXGI_SWAP_CHAIN_DESC1 for the buffers and, if wanted,
// DXGI_SWAP_CHAIN_FULLSCREEN_DESC for the display mode, then passes both with the window to
// IDXGIFactory2. The resulting IDXGISwapChain1 reports each part back through its own getter.
// Adapters gain a description that also tells how finely the GPU can interrupt work.
typedef enum DXGI_SCALING : int { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1, DXGI_SCALING_ASPECT_RATIO_STRETCH = 2 } DXGI_SCALING;

typedef enum DXGI_ALPHA_MODE : int {
  DXGI_ALPHA_MODE_UNSPECIFIED = 0,
  DXGI_ALPHA_MODE_PREMULTIPLIED = 1,
  DXGI_ALPHA_MODE_STRAIGHT = 2,
  DXGI_ALPHA_MODE_IGNORE = 3
} DXGI_ALPHA_MODE;

// Has no window, refresh rate or windowed field; those come from the call's hWnd argument and the
// fullscreen description. A Width or Height of 0 takes the size from the window's client area.
typedef struct DXGI_SWAP_CHAIN_DESC1 {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  BOOL Stereo;
  DXGI_SAMPLE_DESC SampleDesc;
  DXGI_USAGE BufferUsage;
  UINT BufferCount;
  DXGI_SCALING Scaling;
  DXGI_SWAP_EFFECT SwapEffect;
  DXGI_ALPHA_MODE AlphaMode;
  UINT Flags;
} DXGI_SWAP_CHAIN_DESC1;

typedef struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC {
  DXGI_RATIONAL RefreshRate;
  DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
  DXGI_MODE_SCALING Scaling;
  BOOL Windowed;
} DXGI_SWAP_CHAIN_FULLSCREEN_DESC;

// Values run from coarse to fine, so a larger number means work can be interrupted at a smaller
// unit: PIXEL (3) is finer than PRIMITIVE (1). Keep the order so comparisons hold.
typedef enum DXGI_GRAPHICS_PREEMPTION_GRANULARITY : int {
  DXGI_GRAPHICS_PREEMPTION_DMA_BUFFER_BOUNDARY = 0,
  DXGI_GRAPHICS_PREEMPTION_PRIMITIVE_BOUNDARY = 1,
  DXGI_GRAPHICS_PREEMPTION_TRIANGLE_BOUNDARY = 2,
  DXGI_GRAPHICS_PREEMPTION_PIXEL_BOUNDARY = 3,
  DXGI_GRAPHICS_PREEMPTION_INSTRUCTION_BOUNDARY = 4
} DXGI_GRAPHICS_PREEMPTION_GRANULARITY;

typedef enum DXGI_COMPUTE_PREEMPTION_GRANULARITY : int {
  DXGI_COMPUTE_PREEMPTION_DMA_BUFFER_BOUNDARY = 0,
  DXGI_COMPUTE_PREEMPTION_DISPATCH_BOUNDARY = 1,
  DXGI_COMPUTE_PREEMPTION_THREAD_GROUP_BOUNDARY = 2,
  DXGI_COMPUTE_PREEMPTION_THREAD_BOUNDARY = 3,
  DXGI_COMPUTE_PREEMPTION_INSTRUCTION_BOUNDARY = 4
} DXGI_COMPUTE_PREEMPTION_GRANULARITY;

typedef struct DXGI_ADAPTER_DESC2 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
  // The fields above match DXGI_ADAPTER_DESC1 in order and type; only the two preemption fields
  // are new.
  DXGI_GRAPHICS_PREEMPTION_GRANULARITY GraphicsPreemptionGranularity;
  DXGI_COMPUTE_PREEMPTION_GRANULARITY ComputePreemptionGranularity;
} DXGI_ADAPTER_DESC2;

VN_DECLARE_INTERFACE_IID(IDXGISwapChain1, 0x790a45f7, 0x0d42, 0x4876, 0x98, 0x3a, 0x0a, 0x55, 0xcf, 0xe6, 0xf4, 0xaa)
VN_DECLARE_INTERFACE_IID(IDXGIFactory2, 0x50c83a1c, 0xe072, 0x4c48, 0x87, 0xb0, 0x36, 0x30, 0xfa, 0x36, 0xa6, 0xd0)
VN_DECLARE_INTERFACE_IID(IDXGIAdapter2, 0x0aa1ae0a, 0xfa0e, 0x4b84, 0x86, 0x44, 0xe0, 0x5f, 0xf8, 0xe5, 0xac, 0xb5)
VN_DECLARE_INTERFACE_IID(IDXGIOutput1, 0x00cddea8, 0x939b, 0x4b83, 0xa3, 0x40, 0xa6, 0x85, 0x22, 0x66, 0x66, 0xcc)

struct IDXGISwapChain1 : IDXGISwapChain {
  // These slots come after those inherited from IDXGISwapChain, so a pointer to this interface
  // also works wherever the base is expected.
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHwnd(HWND* pHwnd) = 0;
};

struct IDXGIFactory2 : IDXGIFactory1 {
  // A null pFullscreenDesc creates a windowed swap chain, and a null pRestrictToOutput leaves the
  // content free to show on any output. Both descriptions are const, so read the values actually
  // in use back from the swap chain.
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* pDevice, HWND hWnd,
                                                           const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                           const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pFullscreenDesc,
                                                           IDXGIOutput* pRestrictToOutput,
                                                           IDXGISwapChain1** ppSwapChain) = 0;
};

struct IDXGIAdapter2 : IDXGIAdapter1 {
  virtual HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2* pDesc) = 0;
};

// Adds no methods, so its vtable has the same slots as IDXGIOutput; only its IID sets it apart in
// QueryInterface.
struct IDXGIOutput1 : IDXGIOutput {};
