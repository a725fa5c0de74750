// Shutdown of the Direct3D 11 backend, in the reverse of its start: the
// objects that use the device first, then the targets and swap chains,
// the contexts, the device, the adapter and the factory, the libraries.
#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "base/VnWinAPI.h"

namespace {

void RunPart(void (*part)()) {
  if (part) part();
}

}  // namespace

int EndD3D11Backend() {
  EnsureSystemApi();
  RunPart(D3D11BackendParts.releaseModelResources);
  ReleaseCopyPass();
  RunPart(D3D11BackendParts.releaseUploadMemory);
  ReleasePipelineStateObjects();
  RunPart(D3D11BackendParts.releasePrimitiveBuffers);
  RunPart(D3D11BackendParts.releaseInputLayouts);
  RunPart(D3D11BackendParts.releaseShaders);
  RunPart(D3D11BackendParts.releaseConstantBuffers);
  LeaveMainFullScreen();
  ReleaseDepthBuffer();
  ReleaseSubBackBuffer();
  ReleaseBrightVolumeTexture();
  ReleaseAllOutputWindows();
  ReleaseD3D11DeviceObjects();
  if (D3D11.d3d11Module) {
    LogFormat(u"d3d11.dll の解放 %d", int(WinAPI.FreeLibrary(D3D11.d3d11Module)));
    D3D11.d3d11Module = nullptr;
  }
  if (D3D11.dxgiModule) {
    LogFormat(u"dxgi.dll の解放 %d", int(WinAPI.FreeLibrary(D3D11.dxgiModule)));
    D3D11.dxgiModule = nullptr;
  }
  LogD3D11ObjectCounts();
  ForgetPipelineState();
  D3D11.hardwareActive = 0;
  return 0;
}
