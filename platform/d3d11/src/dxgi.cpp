// DXGI: EGL displays, the factory, the adapter (the machine's OpenGL), its
// outputs (the window stand-in's monitors) and their vertical-blank clock.
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <vn_dxgi_native.h>

#include "internal.h"
#include "window_link.h"

using namespace vngl;

namespace vn::d3d {

// ---- EGL displays -------------------------------------------------------------

namespace {
// Every display is initialized for its first user and terminated when the
// last one lets it go: a terminated display gives back the driver's threads
// and files.
struct DisplayEntry {
  EGLenum platform;
  void* native;
  EGLDisplay display;
  int users;
};
std::mutex gDisplayMutex;
std::vector<DisplayEntry> gDisplays;

EGLDisplay AcquireDisplayLocked(EGLenum platform, void* native) {
  for (DisplayEntry& entry : gDisplays) {
    if (entry.platform == platform && entry.native == native) {
      entry.users++;
      return entry.display;
    }
  }
  EGLDisplay display = eglGetPlatformDisplay(platform, native, nullptr);
  if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return EGL_NO_DISPLAY;
  gDisplays.push_back({platform, native, display, 1});
  return display;
}
}  // namespace

EGLDisplay AcquireSurfacelessDisplay() {
  SettleDriverStart();
  std::lock_guard<std::mutex> lock(gDisplayMutex);
  return AcquireDisplayLocked(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
}

void ReleaseDisplay(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY) return;
  std::lock_guard<std::mutex> lock(gDisplayMutex);
  for (size_t i = 0; i < gDisplays.size(); ++i) {
    if (gDisplays[i].display != display || --gDisplays[i].users > 0) continue;
    gDisplays.erase(gDisplays.begin() + static_cast<std::ptrdiff_t>(i));
    eglTerminate(display);
    // The calling thread's EGL state (its current API, its last error)
    // goes too, once no display of this process is left.
    if (gDisplays.empty()) eglReleaseThread();
    return;
  }
}

namespace {
// The probe's display and context, parked for the first device to adopt:
// initializing the driver twice is most of a device's start-up. Released with
// the last factory when no device took it.
std::mutex gSpareMutex;
EGLDisplay gSpareDisplay = EGL_NO_DISPLAY;
EGLContext gSpareContext = EGL_NO_CONTEXT;
std::atomic<int> gFactories{0};

void ReleaseSpareContext() {
  EGLDisplay display;
  EGLContext context;
  {
    std::lock_guard<std::mutex> lock(gSpareMutex);
    display = gSpareDisplay, context = gSpareContext;
    gSpareDisplay = EGL_NO_DISPLAY, gSpareContext = EGL_NO_CONTEXT;
  }
  if (context == EGL_NO_CONTEXT) return;
  eglDestroyContext(display, context);
  ReleaseDisplay(display);
}
}  // namespace

EGLContext TakeSpareContext(EGLDisplay display) {
  EGLContext context = EGL_NO_CONTEXT;
  {
    std::lock_guard<std::mutex> lock(gSpareMutex);
    if (gSpareDisplay != display || gSpareContext == EGL_NO_CONTEXT) return EGL_NO_CONTEXT;
    context = gSpareContext;
    gSpareDisplay = EGL_NO_DISPLAY, gSpareContext = EGL_NO_CONTEXT;
  }
  // The caller holds the display itself; the spare's hold goes.
  ReleaseDisplay(display);
  return context;
}

EGLContext CreateCoreContext(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return EGL_NO_CONTEXT;
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  // Configless, so that one context serves every buffer and window.
  return eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
}

// ---- the driver's start ahead of the first device -------------------------------

namespace {
// Loading the OpenGL driver is most of a first device's cost: tens of
// milliseconds, the better part of it the dynamic linker relocating LLVM. A
// process that asks for the screen's device context is about to draw, so the
// driver is loaded then, on a thread of its own, while the process goes on;
// the first device or adapter probe waits for it and adopts its display and
// context as the spare. Once per process, and not while a device holds the
// display.
struct DriverStart {
  std::mutex lock;  // held across the join, so that every waiter sees the result
  int state = 0;  // 0 not begun, 1 begun and not taken yet, 2 taken or never begun
  std::thread thread;
  // Written by the thread, read after the join.
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  std::string renderer;
};
DriverStart gDriverStart;

void LoadDriver() {
  EGLDisplay display;
  {
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    display = AcquireDisplayLocked(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
  }
  EGLContext context = CreateCoreContext(display);
  // The first make-current readies the context; the name is the probe's.
  if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    if (LoadGlFunctions())
      if (const GLubyte* r = glGetString(GL_RENDERER)) gDriverStart.renderer = reinterpret_cast<const char*>(r);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (context == EGL_NO_CONTEXT) {
    ReleaseDisplay(display);
    display = EGL_NO_DISPLAY;
  }
  gDriverStart.display = display;
  gDriverStart.context = context;
  eglReleaseThread();
}

void JoinDriverStart() {
  std::lock_guard<std::mutex> lock(gDriverStart.lock);
  if (gDriverStart.thread.joinable()) gDriverStart.thread.join();
}

struct DriverStartGuard {
  ~DriverStartGuard() { JoinDriverStart(); }
};

void BeginDriverStart() {
  std::lock_guard<std::mutex> lock(gDriverStart.lock);
  if (gDriverStart.state != 0) return;
  gDriverStart.state = 2;
  {
    std::lock_guard<std::mutex> displays(gDisplayMutex);
    for (const DisplayEntry& entry : gDisplays)
      if (entry.platform == EGL_PLATFORM_SURFACELESS_MESA) return;
  }
  // A process that ends before it draws must wait for the driver: the
  // driver registers exit handlers of its own while it loads, and they must
  // not run under it. Exit runs the exiting thread's thread_local
  // destructors before any exit handler, so a guard on this thread (the one
  // that usually ends the process) waits first; the exit handler serves an
  // exit from another thread that comes before the driver registered any.
  // Both are registered before the thread starts: registering takes the
  // dynamic linker's lock, which the driver's load holds for its length.
  static thread_local DriverStartGuard guard;
  (void)guard;
  std::atexit(JoinDriverStart);
  gDriverStart.state = 1;
  gDriverStart.thread = std::thread(LoadDriver);
}

[[maybe_unused]] const bool kDriverStartHooked = (VnWin32SetScreenDcHook(BeginDriverStart), true);
}  // namespace

void SettleDriverStart() {
  std::lock_guard<std::mutex> lock(gDriverStart.lock);
  if (!gDriverStart.thread.joinable()) return;
  gDriverStart.thread.join();
  gDriverStart.state = 2;
  if (gDriverStart.context == EGL_NO_CONTEXT) return;
  EGLDisplay display = gDriverStart.display;
  EGLContext context = gDriverStart.context;
  gDriverStart.display = EGL_NO_DISPLAY;
  gDriverStart.context = EGL_NO_CONTEXT;
  {
    std::lock_guard<std::mutex> spare(gSpareMutex);
    if (gSpareContext == EGL_NO_CONTEXT) {
      gSpareDisplay = display;
      gSpareContext = context;
      return;
    }
  }
  eglDestroyContext(display, context);
  ReleaseDisplay(display);
}

int DriverStartState() {
  std::lock_guard<std::mutex> lock(gDriverStart.lock);
  return gDriverStart.state;
}

const std::string& RendererName() {
  SettleDriverStart();
  static const std::string name = [] {
    {
      std::lock_guard<std::mutex> lock(gDriverStart.lock);
      if (!gDriverStart.renderer.empty()) return gDriverStart.renderer;
    }
    std::string result = "OpenGL";
    EGLDisplay display = AcquireSurfacelessDisplay();
    EGLContext context = CreateCoreContext(display);
    if (context == EGL_NO_CONTEXT) {
      ReleaseDisplay(display);
      return result;
    }
    EGLDisplay previousDisplay = eglGetCurrentDisplay();
    EGLContext previous = eglGetCurrentContext();
    EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW), previousRead = eglGetCurrentSurface(EGL_READ);
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) && LoadGlFunctions()) {
      if (const GLubyte* r = glGetString(GL_RENDERER)) result = reinterpret_cast<const char*>(r);
    }
    if (previous != EGL_NO_CONTEXT)
      eglMakeCurrent(previousDisplay, previousDraw, previousRead, previous);
    else
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    std::lock_guard<std::mutex> lock(gSpareMutex);
    if (gSpareContext == EGL_NO_CONTEXT && gFactories.load() > 0) {
      gSpareDisplay = display;
      gSpareContext = context;
    } else {
      eglDestroyContext(display, context);
      ReleaseDisplay(display);
    }
    return result;
  }();
  return name;
}

// ---- vertical-blank clock -------------------------------------------------------

int64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t WaitForTick(int refreshRate, int64_t notBefore) {
  // All outputs tick on one grid from the first use, so that waits of
  // different callers agree on where the blanks are.
  static const int64_t epoch = MonotonicNanoseconds();
  const int64_t period = 1000000000 / (refreshRate > 0 ? refreshRate : 60);
  const int64_t since = notBefore - epoch;
  const int64_t ticks = since <= 0 ? 1 : (since + period - 1) / period;
  const int64_t target = epoch + ticks * period;
  timespec ts{time_t(target / 1000000000), long(target % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
  return target;
}

bool VsyncDisabled() {
  const char* v = std::getenv("VN_VSYNC");
  return v && (std::strcmp(v, "off") == 0 || std::strcmp(v, "0") == 0);
}

// ---- outputs -----------------------------------------------------------------

Output::Output(Adapter* adapter, HMONITOR monitor, const DXGI_OUTPUT_DESC& desc, int refreshRate)
    : adapter_(adapter), monitor_(monitor), desc_(desc), refreshRate_(refreshRate) {
  adapter_->AddRefInternal();
}
Output::~Output() { adapter_->ReleaseInternal(); }

HRESULT Output::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  for (const GUID* g : {&IID_IUnknown, &IID_IDXGIObject, &IID_IDXGIOutput, &IID_IDXGIOutput1, &IID_IDXGIOutput2,
                        &IID_IDXGIOutput3, &IID_IDXGIOutput4, &IID_IDXGIOutput5, &IID_IDXGIOutput6})
    if (riid == *g) {
      *ppv = static_cast<IDXGIOutput6*>(this);
      AddRef();
      return S_OK;
    }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT Output::GetParent(REFIID riid, void** ppParent) { return adapter_->QueryInterface(riid, ppParent); }

HRESULT Output::GetDesc(DXGI_OUTPUT_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = desc_;
  return S_OK;
}

HRESULT Output::GetDisplayModeList(DXGI_FORMAT format, UINT flags, UINT* count, DXGI_MODE_DESC* modes) {
  if (!count) return E_INVALIDARG;
  if (format != DXGI_FORMAT_R8G8B8A8_UNORM && format != DXGI_FORMAT_B8G8R8A8_UNORM &&
      format != DXGI_FORMAT_R8G8B8A8_UNORM_SRGB && format != DXGI_FORMAT_B8G8R8A8_UNORM_SRGB) {
    *count = 0;
    return S_OK;
  }
  std::vector<DXGI_MODE_DESC> list;
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  for (DWORD i = 0; EnumDisplaySettingsW(desc_.DeviceName, i, &mode); ++i) {
    if (mode.dmBitsPerPel != 32) continue;
    list.push_back({mode.dmPelsWidth, mode.dmPelsHeight, {mode.dmDisplayFrequency, 1}, format,
                    DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE, DXGI_MODE_SCALING_UNSPECIFIED});
  }
  if (!modes) {
    *count = UINT(list.size());
    return S_OK;
  }
  const UINT n = std::min<UINT>(*count, UINT(list.size()));
  for (UINT i = 0; i < n; ++i) modes[i] = list[i];
  *count = n;
  return n < list.size() ? DXGI_ERROR_MORE_DATA : S_OK;
}

HRESULT Output::WaitForVBlank() {
  if (!VsyncDisabled()) WaitForTick(refreshRate_, MonotonicNanoseconds());
  return S_OK;
}

std::vector<Output*> EnumerateOutputs(Adapter* adapter) {
  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  std::vector<Output*> outputs;
  for (HMONITOR monitor : monitors) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) continue;
    DXGI_OUTPUT_DESC desc{};
    std::memcpy(desc.DeviceName, info.szDevice, sizeof desc.DeviceName);
    desc.DeviceName[31] = 0;
    desc.DesktopCoordinates = info.rcMonitor;
    desc.AttachedToDesktop = TRUE;
    desc.Rotation = DXGI_MODE_ROTATION_IDENTITY;
    desc.Monitor = monitor;
    outputs.push_back(new Output(adapter, monitor, desc, VnWin32MonitorRefreshRate(monitor)));
  }
  return outputs;
}

// ---- adapter -----------------------------------------------------------------

Adapter::Adapter(IUnknown* factory) : factory_(factory) { factory_->AddRef(); }
Adapter::~Adapter() { factory_->Release(); }

HRESULT Adapter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  for (const GUID* g : {&IID_IUnknown, &IID_IDXGIObject, &IID_IDXGIAdapter, &IID_IDXGIAdapter1, &IID_IDXGIAdapter2,
                        &IID_IDXGIAdapter3, &IID_IDXGIAdapter4})
    if (riid == *g) {
      *ppv = static_cast<IDXGIAdapter4*>(this);
      AddRef();
      return S_OK;
    }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT Adapter::GetParent(REFIID riid, void** ppParent) { return factory_->QueryInterface(riid, ppParent); }

HRESULT Adapter::EnumOutputs(UINT index, IDXGIOutput** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::vector<Output*> outputs = EnumerateOutputs(this);
  HRESULT hr = DXGI_ERROR_NOT_FOUND;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (i == index) {
      *out = outputs[i];
      hr = S_OK;
    } else {
      outputs[i]->Release();
    }
  }
  return hr;
}

HRESULT Adapter::GetDesc3(DXGI_ADAPTER_DESC3* d) {
  if (!d) return E_INVALIDARG;
  *d = {};
  // The renderer string is ASCII; UTF-16 by widening.
  const std::string& name = RendererName();
  for (size_t i = 0; i < name.size() && i < 127; ++i) d->Description[i] = char16_t(static_cast<unsigned char>(name[i]));
  // A software rasterizer has no memory of its own; it shares half of the
  // system's, as Windows reports for its software adapter.
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  d->SharedSystemMemory = pages > 0 && pageSize > 0 ? SIZE_T(pages) * SIZE_T(pageSize) / 2 : 0;
  d->AdapterLuid = {1, 0};
  if (name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos)
    d->Flags = DXGI_ADAPTER_FLAG_SOFTWARE;
  d->GraphicsPreemptionGranularity = DXGI_GRAPHICS_PREEMPTION_DMA_BUFFER_BOUNDARY;
  d->ComputePreemptionGranularity = DXGI_COMPUTE_PREEMPTION_DMA_BUFFER_BOUNDARY;
  return S_OK;
}

HRESULT Adapter::GetDesc2(DXGI_ADAPTER_DESC2* d) {
  if (!d) return E_INVALIDARG;
  DXGI_ADAPTER_DESC3 full;
  GetDesc3(&full);
  static_assert(sizeof(DXGI_ADAPTER_DESC2) == sizeof(DXGI_ADAPTER_DESC3));
  std::memcpy(d, &full, sizeof *d);
  return S_OK;
}

HRESULT Adapter::GetDesc1(DXGI_ADAPTER_DESC1* d) {
  if (!d) return E_INVALIDARG;
  DXGI_ADAPTER_DESC3 full;
  GetDesc3(&full);
  std::memcpy(d, &full, sizeof *d);  // the leading fields are the same
  return S_OK;
}

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* d) {
  if (!d) return E_INVALIDARG;
  DXGI_ADAPTER_DESC3 full;
  GetDesc3(&full);
  std::memcpy(d, &full, sizeof *d);
  return S_OK;
}

// ---- factory -----------------------------------------------------------------

namespace {

class Factory final : public IDXGIFactory6, public RefCounted {
 public:
  explicit Factory(UINT flags) : flags_(flags) { ++gFactories; }
  ~Factory() override {
    if (--gFactories == 0) ReleaseSpareContext();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    for (const GUID* g : {&IID_IUnknown, &IID_IDXGIObject, &IID_IDXGIFactory, &IID_IDXGIFactory1, &IID_IDXGIFactory2,
                          &IID_IDXGIFactory3, &IID_IDXGIFactory4, &IID_IDXGIFactory5, &IID_IDXGIFactory6})
      if (riid == *g) {
        *ppv = static_cast<IDXGIFactory6*>(this);
        AddRef();
        return S_OK;
      }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  VN_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** ppParent) override {
    if (ppParent) *ppParent = nullptr;
    return E_NOINTERFACE;
  }
  // One adapter: the machine's OpenGL. Its index is 0 in every order.
  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index > 0) return DXGI_ERROR_NOT_FOUND;
    *out = new Adapter(static_cast<IDXGIFactory6*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
    return EnumAdapters(index, reinterpret_cast<IDXGIAdapter**>(out));
  }
  HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                                       void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (preference < DXGI_GPU_PREFERENCE_UNSPECIFIED || preference > DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE)
      return E_INVALIDARG;
    IDXGIAdapter* adapter = nullptr;
    HRESULT hr = EnumAdapters(index, &adapter);
    if (FAILED(hr)) return hr;
    hr = adapter->QueryInterface(riid, out);
    adapter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND hwnd, UINT flags) override {
    if (flags & ~UINT(DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER | DXGI_MWA_NO_PRINT_SCREEN))
      return DXGI_ERROR_INVALID_CALL;
    // There is no Alt+Enter handling to turn off; the association is only kept.
    associated_ = hwnd;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* hwnd) override {
    if (!hwnd) return DXGI_ERROR_INVALID_CALL;
    *hwnd = associated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* d, IDXGISwapChain** out) override {
    if (!out) return DXGI_ERROR_INVALID_CALL;
    *out = nullptr;
    if (!d || !device) return DXGI_ERROR_INVALID_CALL;
    DXGI_SWAP_CHAIN_DESC1 desc1{d->BufferDesc.Width, d->BufferDesc.Height, d->BufferDesc.Format, FALSE,
                                d->SampleDesc, d->BufferUsage, d->BufferCount, DXGI_SCALING_STRETCH,
                                d->SwapEffect, DXGI_ALPHA_MODE_UNSPECIFIED, d->Flags};
    IDXGISwapChain1* chain = nullptr;
    HRESULT hr = CreateSwapChainForWindow(static_cast<IDXGIFactory6*>(this), device, d->OutputWindow, desc1,
                                          d->Windowed, d->BufferDesc.RefreshRate.Numerator,
                                          d->BufferDesc.RefreshRate.Denominator, &chain);
    *out = chain;
    return hr;
  }
  BOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1* d,
                                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* full, IDXGIOutput*,
                                                   IDXGISwapChain1** out) override {
    if (!out) return DXGI_ERROR_INVALID_CALL;
    *out = nullptr;
    if (!d || !device) return DXGI_ERROR_INVALID_CALL;
    return CreateSwapChainForWindow(static_cast<IDXGIFactory6*>(this), device, hwnd, *d, full ? full->Windowed : TRUE,
                                    full ? full->RefreshRate.Numerator : 0, full ? full->RefreshRate.Denominator : 0,
                                    out);
  }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }

 private:
  UINT flags_;
  HWND associated_ = nullptr;
};

}  // namespace

HRESULT CreateFactoryWithFlags(UINT flags, REFIID riid, void** ppFactory) {
  if (!ppFactory) return E_INVALIDARG;
  *ppFactory = nullptr;
  if (flags & ~UINT(DXGI_CREATE_FACTORY_DEBUG)) return E_INVALIDARG;
  auto* factory = new Factory(flags);
  HRESULT hr = factory->QueryInterface(riid, ppFactory);
  factory->Release();
  return hr;
}

HRESULT CreateFactory(REFIID riid, void** ppFactory) { return CreateFactoryWithFlags(0, riid, ppFactory); }

Adapter* CreateDefaultAdapter() {
  IDXGIFactory* factory = nullptr;
  if (FAILED(CreateFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)))) return nullptr;
  auto* adapter = new Adapter(factory);
  factory->Release();
  return adapter;
}

}  // namespace vn::d3d

extern "C" HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** ppFactory) {
  return vn::d3d::CreateFactory(riid, ppFactory);
}
extern "C" HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory) {
  return vn::d3d::CreateFactory(riid, ppFactory);
}
extern "C" HRESULT WINAPI CreateDXGIFactory2(UINT flags, REFIID riid, void** ppFactory) {
  return vn::d3d::CreateFactoryWithFlags(flags, riid, ppFactory);
}

int VnDxgiDriverStartState() { return vn::d3d::DriverStartState(); }
