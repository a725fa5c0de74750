// The Direct3D 11 device and its surroundings: the DXGI factory, the
// adapter list and the adapter choice, device creation with its feature
// levels, and the capabilities that follow from the level.
#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "base/VnWinAPI.h"

// Brings up a Direct3D 11 device on the adapter that shows the window and takes it down again,
// with every step reading and filling the shared record D3D11. A factory is made first, by the
// newest entry point that works, and the adapter list comes from it or from a temporary one.
// CreateD3D11Device then picks an adapter by the window's rectangle and creates the device and
// contexts. SetupD3D11Capabilities reads the level obtained, so it must follow. A failed device
// creation drops its own interfaces but leaves the factory and the modules loaded.
D3D11DeviceRecord D3D11;
// The values follow the field order: default feature levels, hardware device, single-threaded, no
// BGRA flag, 1 sample at quality 0, discard swap effect, 16-bit depth, resources not kept. A field
// inserted in the middle would shift them.
D3D11SettingsRecord D3D11Settings = {0, 0, 0, 0, 1, 0, 0, 16, 0};

namespace {

// The entry points are looked up at run time, so a system whose dxgi.dll lacks the newer ones can
// still fall back. CreateDXGIFactory1 and CreateDXGIFactory share the second signature.
typedef HRESULT(WINAPI* CreateFactory2Function)(UINT, REFIID, void**);
typedef HRESULT(WINAPI* CreateFactoryFunction)(REFIID, void**);

void LogResult(bool success) { LogText(success ? u"成功\n" : u"失敗\n"); }

// An export of a loaded module as an untyped address, for the caller's cast.
void* LookUp(HMODULE module, const char* name, const char16_t* logText) {
  // Written before the module is tested, so the attempt is logged even for a null module; the
  // caller ends the line with LogResult.
  LogText(logText);
  return module ? reinterpret_cast<void*>(WinAPI.GetProcAddress(module, name)) : nullptr;
}

// Clearing the pointer lets clean-up run on a half-filled record or more than once. It leaves the
// object counters alone, as the interfaces handled here are not among the counted kinds.
template <typename T>
void ReleaseInterface(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Each of these came from its own enumeration or QueryInterface call and holds its own reference,
// unlike factory1 and factory2.
void ReleaseAdapterInterfaces() {
  ReleaseInterface(D3D11.adapter);
  ReleaseInterface(D3D11.adapter1);
  ReleaseInterface(D3D11.adapter2);
  ReleaseInterface(D3D11.adapter3);
  ReleaseInterface(D3D11.adapter4);
}

// Listing and device creation both come through here because an index means something only within
// one ordering: with factory6 the high-performance adapters come first, otherwise the order is
// that of EnumAdapters. An index past the end fails, which ends the listing loop.
HRESULT EnumerateAdapter(UINT index, IDXGIAdapter** adapter) {
  *adapter = nullptr;
  if (D3D11.factory6)
    return D3D11.factory6->EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                      IID_PPV_ARGS(adapter));
  return D3D11.factory->EnumAdapters(index, adapter);
}

// Area shared by two rectangles in pixels. A screen (0,0)-(1920,1080) and a window
// (1800,100)-(2600,700) share 120 by 600, so 72000.
int Overlap(const RECT& a, const RECT& b) {
  const LONG left = a.left > b.left ? a.left : b.left, right = a.right < b.right ? a.right : b.right;
  const LONG top = a.top > b.top ? a.top : b.top, bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  // Without this test, rectangles apart in both directions would multiply two negative lengths
  // into a positive area. Touching edges give 0.
  if (right <= left || bottom <= top) return 0;
  return int((right - left) * (bottom - top));
}

// Shared edges count as inside, but a window reaching one pixel past the screen is not contained
// and is left to the overlap score.
bool Contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// The feature levels to ask for, in order, and how many.
int FeatureLevelList(D3D_FEATURE_LEVEL* levels) {
  // Highest first, because device creation takes the first level in the list that is supported.
  // The caller's array needs room for all seven.
  static const D3D_FEATURE_LEVEL kAll[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                           D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
                                           D3D_FEATURE_LEVEL_9_1};
  int minimum = D3D11Settings.minimumFeatureLevel;
  // The software device with no minimum set gets the four levels from 11_1 down to 10_0 instead of
  // the two default ones.
  if (D3D11Settings.useWarp && minimum == 0) minimum = D3D_FEATURE_LEVEL_10_0;
  if (minimum == 0) {
    LogText(u"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
    levels[0] = D3D_FEATURE_LEVEL_11_1;
    levels[1] = D3D_FEATURE_LEVEL_11_0;
    return 2;
  }
  LogText(u"指定の Direct3D 11 FeatureLevel 以上を対象とします\n");
  int count = 0;
  // The enum values rise with the level, so a plain comparison filters them: a minimum of 9_3
  // keeps five entries.
  for (D3D_FEATURE_LEVEL level : kAll)
    if (level >= minimum) levels[count++] = level;
  return count;
}

// Ends the log line the failed step left open, so callers must not log the result themselves.
// Fields not yet filled are null and skipped, which lets every failure after the adapter lookup
// use it.
void FailDeviceCreation() {
  LogText(u"失敗\n");
  ReleaseInterface(D3D11.deferredContext);
  ReleaseInterface(D3D11.context);
  ReleaseInterface(D3D11.device);
  ReleaseAdapterInterfaces();
  ReleaseInterface(D3D11.dxgiDevice1);
}

}  // namespace

int CreateD3D11Factory() {
  ReleaseD3D11Factory();
  HMODULE dxgi = D3D11.dxgiModule;
  auto create2 = reinterpret_cast<CreateFactory2Function>(LookUp(dxgi, "CreateDXGIFactory2",
                       u"API CreateDXGIFactory2 のアドレスを取得します.... "));
  LogResult(create2 != nullptr);
  if (create2) {
    LogText(u"IDXGIFactory2 を作成します.... ");
    IDXGIFactory2* factory = nullptr;
    const bool ok = SUCCEEDED(create2(0, IID_PPV_ARGS(&factory))) && factory;
    LogResult(ok);
    if (ok) {
      // The newer interfaces derive from the older ones, so these assignments add no reference.
      D3D11.factory = factory;
      D3D11.factory1 = factory;
      D3D11.factory2 = factory;
    }
  }
  // Reached both when the newer export is absent and when its call failed. Only the last fallback,
  // CreateDXGIFactory, turns a failure into -1.
  if (!D3D11.factory) {
    auto create1 = reinterpret_cast<CreateFactoryFunction>(LookUp(dxgi, "CreateDXGIFactory1",
                       u"API CreateDXGIFactory1 のアドレスを取得します.... "));
    LogResult(create1 != nullptr);
    if (create1) {
      LogText(u"IDXGIFactory1 を作成します.... ");
      IDXGIFactory1* factory = nullptr;
      const bool ok = SUCCEEDED(create1(IID_PPV_ARGS(&factory))) && factory;
      LogResult(ok);
      if (ok) {
        D3D11.factory = factory;
        D3D11.factory1 = factory;
      }
    }
  }
  if (!D3D11.factory) {
    auto create = reinterpret_cast<CreateFactoryFunction>(LookUp(dxgi, "CreateDXGIFactory",
                       u"API CreateDXGIFactory のアドレスを取得します.... "));
    LogResult(create != nullptr);
    if (!create) return -1;
    LogText(u"IDXGIFactory を作成します.... ");
    IDXGIFactory* factory = nullptr;
    const bool ok = SUCCEEDED(create(IID_PPV_ARGS(&factory))) && factory;
    LogResult(ok);
    if (!ok) return -1;
    D3D11.factory = factory;
  }
  LogText(u"API CreateDXGIFactory6 のアドレスを取得します.... ");
  IDXGIFactory6* factory6 = nullptr;
  // This interface is asked of the existing factory and adds a reference of its own. Its absence
  // is no error; adapters are then listed in the plain order.
  const bool has6 = SUCCEEDED(D3D11.factory->QueryInterface(IID_PPV_ARGS(&factory6))) && factory6;
  LogResult(has6);
  D3D11.factory6 = has6 ? factory6 : nullptr;
  return 0;
}

void ReleaseD3D11Factory() {
  ReleaseInterface(D3D11.factory6);
  ReleaseInterface(D3D11.factory);
  // These only name the object released through factory, so they are cleared without a Release of
  // their own.
  D3D11.factory1 = nullptr;
  D3D11.factory2 = nullptr;
}

int EnumerateD3D11Adapters() {
  // The list outlives the device: releasing the device objects does not reset this flag, so a
  // later creation reuses the same list.
  if (D3D11.adaptersEnumerated) return 0;
  // Enumeration may come before the device exists: then dxgi.dll and a
  // factory are made for it and freed again.
  const bool temporary = D3D11.factory == nullptr;
  if (temporary) {
    if (!D3D11.dxgiModule) D3D11.dxgiModule = WinAPI.LoadLibraryW(AsWCHAR(u"dxgi.dll"));
    if (!D3D11.dxgiModule || CreateD3D11Factory() != 0) {
      if (D3D11.dxgiModule) WinAPI.FreeLibrary(D3D11.dxgiModule);
      D3D11.dxgiModule = nullptr;
      return -1;
    }
  }
  LogText(u"IDXGIAdapter を列挙\n");
  D3D11.adapterCount = 0;
  for (UINT index = 0; index < D3D11_MAX_ADAPTERS; ++index) {
    IDXGIAdapter* adapter = nullptr;
    if (FAILED(EnumerateAdapter(index, &adapter)) || !adapter) break;
    D3D11AdapterInfo& info = D3D11.adapters[index];
    // Cleared first so that an adapter without a display keeps an output count of 0; such an
    // adapter can be chosen only as the current index.
    info = {};
    adapter->GetDesc(&info.desc);
    // The shift to megabytes comes before the cast, as the byte count may not fit an int:
    // 8589934592 bytes become 8192.
    LogFormat(u"\tAdapter No.%d Desc:%s  VRAM:%dMB", int(index), info.desc.Description,
              int(info.desc.DedicatedVideoMemory >> 20));
    for (UINT o = 0; o < D3D11_MAX_ADAPTER_OUTPUTS; ++o) {
      IDXGIOutput* output = nullptr;
      if (FAILED(adapter->EnumOutputs(o, &output)) || !output) break;
      DXGI_OUTPUT_DESC& desc = info.outputs[o];
      output->GetDesc(&desc);
      output->Release();
      info.outputCount = int(o) + 1;
      const RECT& r = desc.DesktopCoordinates;
      LogFormat(u"\t\tOutput Device No.%d Name:%s ( %d, %d )-( %d, %d )", int(o), desc.DeviceName, int(r.left),
                int(r.top), int(r.right), int(r.bottom));
    }
    adapter->Release();
    D3D11.adapterCount = int(index) + 1;
  }
  // Set only once the loop has run, so a failure to get a factory leaves it clear and the next
  // call tries again.
  D3D11.adaptersEnumerated = 1;
  if (temporary) {
    ReleaseD3D11Factory();
    WinAPI.FreeLibrary(D3D11.dxgiModule);
    D3D11.dxgiModule = nullptr;
  }
  return 0;
}

int ChooseD3D11Adapter(const D3D11AdapterOutputs* adapters, int adapterCount, int currentIndex, const RECT& window) {
  auto containsWindow = [&](int index) {
    for (int o = 0; o < adapters[index].outputCount; ++o)
      if (Contains(adapters[index].outputs[o].DesktopCoordinates, window)) return true;
    return false;
  };
  // The range test comes first because the index is used to read the array. Keeping the current
  // adapter avoids a switch when another one also contains the window.
  if (currentIndex >= 0 && currentIndex < adapterCount && containsWindow(currentIndex)) return currentIndex;
  for (int i = 0; i < adapterCount; ++i)
    if (containsWindow(i)) return i;
  int best = currentIndex, bestScore = 0;
  for (int i = 0; i < adapterCount; ++i) {
    const DXGI_OUTPUT_DESC* last = nullptr;
    // Later attached outputs replace earlier ones, so a single output stands for the adapter in
    // the score.
    for (int o = 0; o < adapters[i].outputCount; ++o)
      if (adapters[i].outputs[o].AttachedToDesktop) last = &adapters[i].outputs[o];
    const int score = last ? Overlap(last->DesktopCoordinates, window) : 0;
    // Strictly greater, so a tie keeps the earlier adapter and a score of 0 never replaces the
    // current index. For a window (1800,100)-(2600,700) across two 1920-wide screens side by side,
    // the scores are 72000 and 408000, and the second wins.
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

int CreateD3D11Device() {
  if (D3D11LinkWindowMode() || D3D11LinkFitMode() == 0) D3D11LinkApplyWindowStyle();

  auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(LookUp(D3D11.d3d11Module, "D3D11CreateDevice",
                                                                 u"API D3D11CreateDevice のアドレスを取得します.... "));
  LogResult(create != nullptr);
  if (!create) return -1;

  LogText(u"IDXGIAdapter を取得します.... ");
  RECT window{};
  D3D11LinkMainWindowRect(&window);
  D3D11AdapterOutputs outputs[D3D11_MAX_ADAPTERS];
  // The entries point into the shared adapter list instead of copying it; those past adapterCount
  // stay unset and are not read.
  for (int i = 0; i < D3D11.adapterCount; ++i) outputs[i] = {D3D11.adapters[i].outputCount, D3D11.adapters[i].outputs};
  D3D11.adapterIndex = ChooseD3D11Adapter(outputs, D3D11.adapterCount, D3D11.adapterIndex, window);
  // The listing released its adapters, so the chosen one is fetched again by index. This needs a
  // live factory, so CreateD3D11Factory must have succeeded before.
  if (FAILED(EnumerateAdapter(UINT(D3D11.adapterIndex), &D3D11.adapter)) || !D3D11.adapter) {
    FailDeviceCreation();
    return -1;
  }
  LogResult(true);
  // Each newer adapter interface only when the one before it was there.
  LogText(u"IDXGIAdapter1 を取得します.... ");
  LogResult(SUCCEEDED(D3D11.adapter->QueryInterface(IID_PPV_ARGS(&D3D11.adapter1))));
  if (D3D11.adapter1) {
    LogText(u"IDXGIAdapter2 を取得します.... ");
    LogResult(SUCCEEDED(D3D11.adapter1->QueryInterface(IID_PPV_ARGS(&D3D11.adapter2))));
  }
  if (D3D11.adapter2) {
    LogText(u"IDXGIAdapter3 を取得します.... ");
    LogResult(SUCCEEDED(D3D11.adapter2->QueryInterface(IID_PPV_ARGS(&D3D11.adapter3))));
  }
  if (D3D11.adapter3) {
    LogText(u"IDXGIAdapter4 を取得します.... ");
    LogResult(SUCCEEDED(D3D11.adapter3->QueryInterface(IID_PPV_ARGS(&D3D11.adapter4))));
  }

  D3D_FEATURE_LEVEL levels[7];
  const int levelCount = FeatureLevelList(levels);
  LogText(u"ID3D11Device オブジェクトを取得します.... ");
  // The single-threaded flag removes the runtime's locking, so the device must then not be used
  // from several threads at once. It also rules out deferred contexts, which is why one is made
  // only under the multi-threaded setting.
  UINT flags = D3D11Settings.multiThreaded ? 0u : UINT(D3D11_CREATE_DEVICE_SINGLETHREADED);
  if (D3D11Settings.bgraSupport) flags |= D3D11_CREATE_DEVICE_BGRA_SUPPORT;
  D3D_FEATURE_LEVEL obtained{};
  // Direct3D accepts an explicit adapter only with the unknown driver type, and the WARP type only
  // without an adapter, so both arguments switch together.
  HRESULT hr = create(D3D11Settings.useWarp ? nullptr : D3D11.adapter,
                      D3D11Settings.useWarp ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, levels,
                      UINT(levelCount), D3D11_SDK_VERSION, &D3D11.device, &obtained, &D3D11.context);
  if (FAILED(hr) || !D3D11.device || !D3D11.context) {
    FailDeviceCreation();
    return -1;
  }
  D3D11.featureLevel = int(obtained);
  LogResult(true);

  if (D3D11Settings.multiThreaded) {
    LogText(u"ID3D11DeviceContext( DeferredContext ) オブジェクトを取得します.... ");
    if (FAILED(D3D11.device->CreateDeferredContext(0, &D3D11.deferredContext)) || !D3D11.deferredContext) {
      FailDeviceCreation();
      return -1;
    }
    LogResult(true);
  }

  LogText(u"IDXGIDevice1 を取得します.... ");
  const bool hasDevice1 = SUCCEEDED(D3D11.device->QueryInterface(IID_PPV_ARGS(&D3D11.dxgiDevice1)));
  LogResult(hasDevice1);
  if (hasDevice1 && D3D11.dxgiDevice1) {
    // Lets one frame queue up instead of the usual three, which shortens the delay from input to
    // screen but makes the CPU wait for the GPU sooner. Without this interface the default stays
    // and creation still succeeds.
    D3D11.dxgiDevice1->SetMaximumFrameLatency(1);
    LogText(u"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
  }
  return 0;
}

void ReleaseD3D11DeviceObjects() {
  if (D3D11.deferredContext) {
    D3D11.deferredContext->ClearState();
    D3D11.deferredContext->Flush();
  }
  ReleaseInterface(D3D11.deferredContext);
  if (D3D11.context) {
    // Unbinding drops the references the pipeline holds, and the flush lets the runtime carry out
    // destruction it has put off; both need the context, so they come before its release.
    D3D11.context->ClearState();
    D3D11.context->Flush();
  }
  ReleaseInterface(D3D11.context);
  ReleaseInterface(D3D11.dxgiDevice1);
  ReleaseInterface(D3D11.device);
  ReleaseAdapterInterfaces();
  ReleaseD3D11Factory();
  // The adapter list and the chosen index stay for the next creation.
  D3D11.featureLevel = 0;
}

int SetupD3D11Capabilities() {
  const int level = D3D11.featureLevel;
  // The limits go by threshold: 10_1 falls in the 8192 group, 9_3 gets 4096 and 4 targets, 9_2 and
  // 9_1 get 2048 and 1. A level of 0, with no device, would also land in the lowest group.
  if (level >= D3D_FEATURE_LEVEL_11_0) {
    D3D11.maxTextureWidth = D3D11.maxTextureHeight = 16384;
    D3D11.renderTargetCount = 8;
  } else if (level >= D3D_FEATURE_LEVEL_10_0) {
    D3D11.maxTextureWidth = D3D11.maxTextureHeight = 8192;
    D3D11.renderTargetCount = 8;
  } else {
    D3D11.maxTextureWidth = D3D11.maxTextureHeight = level == D3D_FEATURE_LEVEL_9_3 ? 4096 : 2048;
    D3D11.renderTargetCount = level == D3D_FEATURE_LEVEL_9_3 ? 4 : 1;
  }
  if (D3D11.renderTargetCount > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT)
    D3D11.renderTargetCount = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
  // From 10_0 up the packed colour's own byte order is fed to the layouts.
  D3D11.vertexColorBgra = level >= D3D_FEATURE_LEVEL_10_0;

  // With an empty list the index 0 is not below the count 0, and the name is empty. Otherwise it
  // points into the shared adapter list, not to a copy.
  const char16_t* name =
      D3D11.adapterIndex < D3D11.adapterCount ? AsChar16(D3D11.adapters[D3D11.adapterIndex].desc.Description) : u"";
  LogFormat(u"Graphics Device:%s", name);
  D3D11LinkPublishDeviceName(name);
  return 0;
}

// Takes an int because the record stores the level as one. A level of 0, as after release, gives
// UNKNOWN, and the strings are literals that nobody frees.
const char16_t* D3D11FeatureLevelName(int level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1: return u"D3D_FEATURE_LEVEL_9_1";
    case D3D_FEATURE_LEVEL_9_2: return u"D3D_FEATURE_LEVEL_9_2";
    case D3D_FEATURE_LEVEL_9_3: return u"D3D_FEATURE_LEVEL_9_3";
    case D3D_FEATURE_LEVEL_10_0: return u"D3D_FEATURE_LEVEL_10_0";
    case D3D_FEATURE_LEVEL_10_1: return u"D3D_FEATURE_LEVEL_10_1";
    case D3D_FEATURE_LEVEL_11_0: return u"D3D_FEATURE_LEVEL_11_0";
    case D3D_FEATURE_LEVEL_11_1: return u"D3D_FEATURE_LEVEL_11_1";
    default: return u"UNKNOWN";
  }
}
