// "d3d11.dll" and "dxgi.dll" for the built-in module registry.
#include <d3d11.h>
#include <dxgi1_3.h>

namespace {
// Addresses are kept as void*, so a caller must cast one back to the named function's exact
// signature before calling it.
const VnWin32Export kD3D11Exports[] = {
    {"D3D11CreateDevice", reinterpret_cast<void*>(&D3D11CreateDevice)},
};
const VnWin32Export kDxgiExports[] = {
    {"CreateDXGIFactory", reinterpret_cast<void*>(&CreateDXGIFactory)},
    {"CreateDXGIFactory1", reinterpret_cast<void*>(&CreateDXGIFactory1)},
    {"CreateDXGIFactory2", reinterpret_cast<void*>(&CreateDXGIFactory2)},
};
}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes it visible to
// other sources.
extern const VnWin32Module kD3D11Module = {u"d3d11.dll", kD3D11Exports, sizeof kD3D11Exports / sizeof *kD3D11Exports};
extern const VnWin32Module kDxgiModule = {u"dxgi.dll", kDxgiExports, sizeof kDxgiExports / sizeof *kDxgiExports};
