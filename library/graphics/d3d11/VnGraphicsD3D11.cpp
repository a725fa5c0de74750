// Start-up of the Direct3D 11 backend: the system libraries, the device
// and its surroundings, the main window's swap chain, the backend's fixed
// resources and the screen targets.
#include "graphics/d3d11/VnGraphicsD3D11.h"

#include <initializer_list>

#include "core/VnLog.h"
#include "base/VnWinAPI.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"

namespace {

// Lets a failing start-up step clean up and report in one statement: whatever was built so far
// goes through the full shutdown before -1 is returned.
int Fail() {
  Graphics_D3D11_EndBackend();
  return -1;
}

HMODULE LoadSystemLibrary(const char16_t* name, const char16_t* logText) {
  LogText(logText);
  HMODULE module = WinAPI.LoadLibraryW(AsWCHAR(name));
  LogText(module ? u"成功\n" : u"失敗\n");
  return module;
}

// The table's parts that other backend files contribute; a missing part
// creates nothing.
int StartPart(GraphicsBackendPartId id) {
  // An empty slot counts as success, so the caller's loop stops only when an installed part
  // returns non-zero.
  int (*start)() = GraphicsDispatch.parts[id].start;
  return start != nullptr ? start() : 0;
}

}  // namespace

int Graphics_D3D11_StartBackend() {
  EnsureSystemApi();
  // The setting alone is not enough: without a device, as on a first start, the full path below
  // runs.
  const bool keepResources = D3D11Settings.keepResourcesOnModeChange && D3D11.device != nullptr;
  if (keepResources) {
    ReleaseSubBackBuffer();
  } else {
    BeginBrightVolumeFill();
    D3D11.d3d11Module = LoadSystemLibrary(u"d3d11.dll", u"d3d11.dll の読み込み.... ");
    if (!D3D11.d3d11Module) return Fail();
    D3D11.dxgiModule = LoadSystemLibrary(u"dxgi.dll", u"dxgi.dll の読み込み.... ");
    if (!D3D11.dxgiModule) {
      // Unloaded and cleared here so that the shutdown inside Fail() finds no stale handle.
      WinAPI.FreeLibrary(D3D11.d3d11Module);
      D3D11.d3d11Module = nullptr;
      return Fail();
    }

    ReleaseD3D11DeviceObjects();
    if (CreateD3D11Factory() != 0) return Fail();
    if (EnumerateD3D11Adapters() != 0) return Fail();
    if (CreateD3D11Device() != 0) return Fail();
    ResetPipelineState();
    SetupD3D11Capabilities();
    SetupD3D11Formats();
    if (D3D11LinkExclusiveFullScreen()) {
      RECT monitor{};
      D3D11LinkUsedDisplayRect(&monitor);
      D3D11LinkRecordMonitorRect(monitor);
    }
    D3D11Outputs.current = 0;
    if (CreateOutputWindow(D3D11LinkMainWindow()) != 0) return Fail();
    ReapplyAllState();

    // Order matters: Direct3D 11 checks an input layout against vertex shader bytecode, so shaders
    // precede layouts.
    for (GraphicsBackendPartId part : {VN_BACKEND_PART_PRIMITIVE_BUFFERS, VN_BACKEND_PART_SHADERS,
                                       VN_BACKEND_PART_CONSTANT_BUFFERS, VN_BACKEND_PART_INPUT_LAYOUTS}) {
      if (StartPart(part) != 0) return Fail();
    }
    if (CreateBrightVolumeTexture() != 0) return Fail();
    if (InitializeCopyPass() != 0) return Fail();
  }

  Graphics_D3D11_BindScreenTarget();
  if (CreateDepthBuffer() != 0) return Fail();
  if (D3D11LinkExclusiveFullScreen() && CreateSubBackBuffer() != 0) return Fail();
  // Bound a second time because the first bind came before the depth buffer and, in exclusive full
  // screen, the sub back buffer existed; that one now takes precedence over the swap chain's back
  // buffer.
  Graphics_D3D11_BindScreenTarget();
  // Reached only when no step has failed.
  D3D11.hardwareActive = 1;
  return 0;
}

// Stricter than Graphics_D3D11_HasDevice, which already answers 1 during a first start, once the
// device is created.
int Graphics_D3D11_IsRunning() { return D3D11.hardwareActive && D3D11.device != nullptr; }

int Graphics_D3D11_HasDevice() { return D3D11.device != nullptr; }

int Graphics_D3D11_RenderTargetCount() { return D3D11.renderTargetCount; }
