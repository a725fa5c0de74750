// DXGI 1.3: CreateDXGIFactory2 and the next factory and output interfaces.
#pragma once

#include <dxgi1_2.h>

// Lets a caller pass flags when creating a factory and read them back through IDXGIFactory3, while
// extending the factory and output chains.
#define DXGI_CREATE_FACTORY_DEBUG 0x1u

VN_DECLARE_INTERFACE_IID(IDXGIFactory3, 0x25483823, 0xcd46, 0x4c7d, 0x86, 0xca, 0x47, 0xaa, 0x95, 0xb8, 0x37, 0xbd)
VN_DECLARE_INTERFACE_IID(IDXGIOutput2, 0x595e39d1, 0x2724, 0x4663, 0x99, 0xb1, 0xda, 0x96, 0x9d, 0xe2, 0x83, 0x64)
VN_DECLARE_INTERFACE_IID(IDXGIOutput3, 0x8a6bb301, 0x7e7e, 0x41f4, 0xa8, 0xe0, 0x5b, 0x32, 0xf7, 0xf9, 0x9b, 0x18)

struct IDXGIFactory3 : IDXGIFactory2 {
  // Returns the flags directly, so there is no HRESULT to check and 0 simply means no flags.
  virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
};
struct IDXGIOutput2 : IDXGIOutput1 {};
struct IDXGIOutput3 : IDXGIOutput2 {};

extern "C" HRESULT WINAPI CreateDXGIFactory2(UINT Flags, REFIID riid, void** ppFactory);
