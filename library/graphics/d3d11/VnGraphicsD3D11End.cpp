// Shutdown of the Direct3D 11 backend, in the reverse of its start: the
// objects that use the device first, then the targets and swap chains,
// the contexts, the device, the adapter and the factory, the libraries.
#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "base/VnWinAPI.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"

namespace {

void EndPart(GraphicsBackendPartId id) {
  void (*end)() = GraphicsDispatch.parts[id].end;
  if (end != nullptr) end();
}

}  // namespace

int Graphics_D3D11_EndBackend() {
  EnsureSystemApi();
  EndPart(VN_BACKEND_PART_MODEL_RESOURCES);
  ReleaseCopyPass();
  EndPart(VN_BACKEND_PART_UPLOAD_MEMORY);
  ReleasePipelineStateObjects();
  EndPart(VN_BACKEND_PART_PRIMITIVE_BUFFERS);
  EndPart(VN_BACKEND_PART_INPUT_LAYOUTS);
  EndPart(VN_BACKEND_PART_SHADERS);
  EndPart(VN_BACKEND_PART_CONSTANT_BUFFERS);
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
