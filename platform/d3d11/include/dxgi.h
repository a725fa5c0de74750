// DXGI: factories, adapters, outputs, the DXGI device and swap chains.
#pragma once

#include <dxgitype.h>

// Usage, window-association and present flags: dxgi.h keeps them, as in the SDK.
#define DXGI_USAGE_SHADER_INPUT 0x00000010u
// The usage values are separate bits, so they combine with OR: SHADER_INPUT with
// RENDER_TARGET_OUTPUT is 0x10 | 0x20 = 0x30. Test for one with a mask, not with ==.
#define DXGI_USAGE_RENDER_TARGET_OUTPUT 0x00000020u
#define DXGI_USAGE_BACK_BUFFER 0x00000040u
#define DXGI_USAGE_SHARED 0x00000080u
#define DXGI_USAGE_READ_ONLY 0x00000100u
#define DXGI_USAGE_DISCARD_ON_PRESENT 0x00000200u
#define DXGI_USAGE_UNORDERED_ACCESS 0x00000400u
typedef UINT DXGI_USAGE;

// These are bits for the Flags argument of MakeWindowAssociation, so 0x1 | 0x2 = 0x3 turns off
// both window change monitoring and the Alt+Enter switch.
#define DXGI_MWA_NO_WINDOW_CHANGES 0x1u
#define DXGI_MWA_NO_ALT_ENTER 0x2u
#define DXGI_MWA_NO_PRINT_SCREEN 0x4u

#define DXGI_PRESENT_TEST 0x00000001u
#define DXGI_PRESENT_DO_NOT_SEQUENCE 0x00000002u
#define DXGI_PRESENT_RESTART 0x00000004u
#define DXGI_PRESENT_DO_NOT_WAIT 0x00000008u
// DXGI accepts this bit only with a SyncInterval of 0, on a swap chain created with
// DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING. The two constants differ (0x200 here, 2048 there) and can't
// stand in for each other.
#define DXGI_PRESENT_ALLOW_TEARING 0x00000200u

// Unlike the flag sets, these are exclusive choices. The numbers are part of the interface and
// skip 2, so set them explicitly. In DXGI the two flip effects need at least two buffers and a
// sample count of 1.
typedef enum DXGI_SWAP_EFFECT : int {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4
} DXGI_SWAP_EFFECT;

// Values are bits for the UINT Flags fields, for example 64 | 2048 = 2112. ORing two enumerators
// yields an int, which converts to UINT without a cast but not back to the enum.
typedef enum DXGI_SWAP_CHAIN_FLAG : int {
  DXGI_SWAP_CHAIN_FLAG_NONPREROTATED = 1,
  DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 2,
  DXGI_SWAP_CHAIN_FLAG_GDI_COMPATIBLE = 4,
  DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT = 64,
  DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 2048
} DXGI_SWAP_CHAIN_FLAG;

typedef struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  DXGI_USAGE BufferUsage;
  UINT BufferCount;
  HWND OutputWindow;
  BOOL Windowed;
  DXGI_SWAP_EFFECT SwapEffect;
  UINT Flags;
} DXGI_SWAP_CHAIN_DESC;

#define DXGI_ADAPTER_FLAG_NONE 0u
#define DXGI_ADAPTER_FLAG_REMOTE 1u
#define DXGI_ADAPTER_FLAG_SOFTWARE 2u

typedef struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
} DXGI_ADAPTER_DESC;

// Repeats DXGI_ADAPTER_DESC field for field and appends Flags. It doesn't derive from it, so a
// pointer to one doesn't convert to the other, and a change to the shared fields must be made in
// both.
typedef struct DXGI_ADAPTER_DESC1 {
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
} DXGI_ADAPTER_DESC1;

typedef struct DXGI_OUTPUT_DESC {
  WCHAR DeviceName[32];
  // Position and size in desktop space: a second monitor with left 1920 and right 3840 is 1920
  // wide, so take right minus left and don't treat right as the width.
  RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
} DXGI_OUTPUT_DESC;

typedef struct DXGI_FRAME_STATISTICS {
  UINT PresentCount;
  UINT PresentRefreshCount;
  UINT SyncRefreshCount;
  // A performance counter reading, not a time unit. Divide a difference by the counter frequency:
  // 166,667 ticks at 10,000,000 per second is about 16.7 ms.
  LARGE_INTEGER SyncQPCTime;
  LARGE_INTEGER SyncGPUTime;
} DXGI_FRAME_STATISTICS;

// QueryInterface and the riid parameters below identify an interface by these values, so a changed
// byte makes lookups fail between modules built with different values. The structs are defined
// further down, so the macro has to work before the type is complete.
VN_DECLARE_INTERFACE_IID(IDXGIObject, 0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e)
VN_DECLARE_INTERFACE_IID(IDXGIDeviceSubObject, 0x3d3e0379, 0xf9de, 0x4d58, 0xbb, 0x6c, 0x18, 0xd6, 0x29, 0x92, 0xf1, 0xa6)
VN_DECLARE_INTERFACE_IID(IDXGIResource, 0x035f3ab4, 0x482e, 0x4e50, 0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b)
VN_DECLARE_INTERFACE_IID(IDXGIOutput, 0xae02eedb, 0xc735, 0x4690, 0x8d, 0x52, 0x5a, 0x8d, 0xc2, 0x02, 0x13, 0xaa)
VN_DECLARE_INTERFACE_IID(IDXGIAdapter, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0)
VN_DECLARE_INTERFACE_IID(IDXGISwapChain, 0x310d36a0, 0xd2e7, 0x4c0a, 0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a)
VN_DECLARE_INTERFACE_IID(IDXGIFactory, 0x7b7166ec, 0x21c7, 0x44ae, 0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69)
VN_DECLARE_INTERFACE_IID(IDXGIDevice, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c)
VN_DECLARE_INTERFACE_IID(IDXGIFactory1, 0x770aae78, 0xf26f, 0x4dba, 0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87)
VN_DECLARE_INTERFACE_IID(IDXGIAdapter1, 0x29038f61, 0x3839, 0x4626, 0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05)
VN_DECLARE_INTERFACE_IID(IDXGIDevice1, 0x77db970f, 0x6276, 0x48ba, 0xba, 0x28, 0x07, 0x01, 0x43, 0xb4, 0x39, 0x2c)

struct IDXGIObject : IUnknown {
  // The vtable slots of the interfaces below follow this one. Adding, removing or reordering a
  // method here shifts them, so implementers and callers must be rebuilt together.
  virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) = 0;
};

struct IDXGIDeviceSubObject : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) = 0;
};

struct IDXGIResource : IDXGIDeviceSubObject {
  virtual HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE* pUsage) = 0;
};

struct IDXGIOutput : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* pDesc) = 0;
  // Meant to be called twice: a null pDesc yields the count in pNumModes, then a second call fills
  // an array of that size. The mode list can change in between, so the second call can still fail
  // and need a retry.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayModeList(DXGI_FORMAT EnumFormat, UINT Flags, UINT* pNumModes,
                                                       DXGI_MODE_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForVBlank() = 0;
};

struct IDXGIAdapter : IDXGIObject {
  // Callers count up from 0 until DXGI_ERROR_NOT_FOUND. With two outputs, indexes 0 and 1 succeed
  // and 2 ends the loop. Each output returned carries a reference the caller must release.
  virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;
};

struct IDXGISwapChain : IDXGIDeviceSubObject {
  // SyncInterval counts vertical blanks: 2 on a 60 Hz display gives at most 30 frames a second,
  // and 0 doesn't wait. Success codes other than S_OK, such as DXGI_STATUS_OCCLUDED, carry
  // information too.
  virtual HRESULT STDMETHODCALLTYPE Present(UINT SyncInterval, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT Buffer, REFIID riid, void** ppSurface) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL Fullscreen, IDXGIOutput* pTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* pFullscreen, IDXGIOutput** ppTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* pDesc) = 0;
  // References to the back buffers, including views made on them, must be released first or DXGI
  // rejects the call. Zero for BufferCount keeps the current count, and zero Width or Height takes
  // the window's client size.
  virtual HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT BufferCount, UINT Width, UINT Height,
                                                  DXGI_FORMAT NewFormat, UINT SwapChainFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** ppOutput) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* pStats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* pLastPresentCount) = 0;
};

struct IDXGIFactory : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND WindowHandle, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* pWindowHandle) = 0;
  // pDevice is a plain IUnknown, so this header needs no Direct3D types; the implementation has to
  // query it for the interface it needs.
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* pDevice, DXGI_SWAP_CHAIN_DESC* pDesc,
                                                    IDXGISwapChain** ppSwapChain) = 0;
};

struct IDXGIDevice : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** pAdapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(int Priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(int* pPriority) = 0;
};

struct IDXGIFactory1 : IDXGIFactory {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
  // Returns a BOOL, not an HRESULT. FALSE is 0, the same as S_OK, so SUCCEEDED() would read a
  // stale factory as success. On FALSE, create a new factory to see the current adapters.
  virtual BOOL STDMETHODCALLTYPE IsCurrent() = 0;
};

struct IDXGIAdapter1 : IDXGIAdapter {
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) = 0;
};

struct IDXGIDevice1 : IDXGIDevice {
  virtual HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT MaxLatency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* pMaxLatency) = 0;
};

extern "C" {
// C linkage keeps the names unmangled, so they can be resolved by plain name. The result is
// returned through void**, so riid must match the pointer type passed.
HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** ppFactory);
HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);
}
