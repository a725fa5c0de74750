// DXGI 1.6: adapters by GPU preference, the newest adapter and output interfaces.
#pragma once

#include <dxgi1_5.h>

// Extends the DXGI interfaces with adapter lookup by GPU preference and a fuller adapter
// description. Each interface is forward declared and tied to its IID ahead of its definition, so
// that the IID macros resolve for it.
typedef enum DXGI_GPU_PREFERENCE : int {
  DXGI_GPU_PREFERENCE_UNSPECIFIED = 0,
  DXGI_GPU_PREFERENCE_MINIMUM_POWER = 1,
  DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE = 2
} DXGI_GPU_PREFERENCE;

typedef struct DXGI_ADAPTER_DESC3 {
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
  DXGI_GRAPHICS_PREEMPTION_GRANULARITY GraphicsPreemptionGranularity;
  DXGI_COMPUTE_PREEMPTION_GRANULARITY ComputePreemptionGranularity;
} DXGI_ADAPTER_DESC3;

// A wrong digit here still compiles, but a QueryInterface comparing against the real IID then
// finds no match.
VN_DECLARE_INTERFACE_IID(IDXGIFactory6, 0xc1b6694f, 0xff09, 0x44a9, 0xb0, 0x3c, 0x77, 0x90, 0x0a, 0x0a, 0x1d, 0x17)
VN_DECLARE_INTERFACE_IID(IDXGIAdapter4, 0x3c8d99d1, 0x4fbf, 0x4181, 0xa8, 0x2c, 0xaf, 0x66, 0xbf, 0x7b, 0xd2, 0x4e)
VN_DECLARE_INTERFACE_IID(IDXGIOutput6, 0x068346e8, 0xaaec, 0x4b84, 0xad, 0xd7, 0x13, 0x7f, 0x51, 0x3f, 0x77, 0xa1)

struct IDXGIFactory6 : IDXGIFactory5 {
  // Virtuals here follow the inherited ones in the vtable, so reordering them breaks callers
  // already built.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT Adapter, DXGI_GPU_PREFERENCE GpuPreference,
                                                               REFIID riid, void** ppvAdapter) = 0;
};
struct IDXGIAdapter4 : IDXGIAdapter3 {
  virtual HRESULT STDMETHODCALLTYPE GetDesc3(DXGI_ADAPTER_DESC3* pDesc) = 0;
};
// Adds no virtuals: a type and IID of its own over the vtable of IDXGIOutput5.
struct IDXGIOutput6 : IDXGIOutput5 {};
