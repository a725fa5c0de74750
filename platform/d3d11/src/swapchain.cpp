// Swap chains: an off-screen back buffer per window, as headless and on
// X11 alike; on X11 Present reads the frame back into an image the server
// shares (MIT-SHM) and puts it into the window, so no EGL window surface and
// no context switch is involved. The presented frame is what the window
// stand-in's screenshots read.
#include <cstdlib>
#include <cstring>
#include <deque>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <vn_dxgi_native.h>

#include "internal.h"
#include "window_link.h"
#include "x11_present.h"

using namespace vngl;

namespace vn::d3d {

namespace {

// R, G, B, A pixels to B, G, R, A ones (`from` may be `to`): a loop the
// compiler vectorises, or one byte shuffle per four pixels with SSSE3.
void SwapRedAndBluePortable(const unsigned char* from, unsigned char* to, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t p;
    std::memcpy(&p, from + i * 4, 4);
    p = (p & 0xff00ff00u) | ((p & 0xffu) << 16) | ((p >> 16) & 0xffu);
    std::memcpy(to + i * 4, &p, 4);
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void SwapRedAndBlueSsse3(const unsigned char* from, unsigned char* to, size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), _mm_shuffle_epi8(p, order));
  }
  SwapRedAndBluePortable(from + i * 4, to + i * 4, pixels - i);
}
#endif

void SwapRedAndBlue(const unsigned char* from, unsigned char* to, size_t pixels) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return SwapRedAndBlueSsse3(from, to, pixels);
#endif
  SwapRedAndBluePortable(from, to, pixels);
}

bool SwapChainFormatValid(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R8G8B8A8_UNORM: case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: case DXGI_FORMAT_R16G16B16A16_FLOAT: case DXGI_FORMAT_R10G10B10A2_UNORM:
      return true;
    default:
      return false;
  }
}

class SwapChain final : public IDXGISwapChain1, public RefCounted {
 public:
  SwapChain(IUnknown* factory, Device* device, HWND hwnd) : factory_(factory), device_(device), hwnd_(hwnd) {
    factory_->AddRef();
    device_->AddRefInternal();
  }
  ~SwapChain() override {
    if (!queuedFrames_.empty() && device_->MakeCurrent()) ForgetQueuedFrames();
    ReleaseBuffers();
    DestroyX11Presenter(presenter_);
    device_->ReleaseInternal();
    factory_->Release();
  }

  HRESULT Initialize(const DXGI_SWAP_CHAIN_DESC1& desc, BOOL windowed, UINT refreshNumerator, UINT refreshDenominator) {
    desc_ = desc;
    full_ = {{refreshNumerator, refreshDenominator}, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
             DXGI_MODE_SCALING_UNSPECIFIED, windowed};
    RECT client{};
    if (GetClientRect(hwnd_, &client)) {
      if (desc_.Width == 0) desc_.Width = UINT(std::max<LONG>(1, client.right - client.left));
      if (desc_.Height == 0) desc_.Height = UINT(std::max<LONG>(1, client.bottom - client.top));
    }
    if (desc_.Width == 0 || desc_.Height == 0) return DXGI_ERROR_INVALID_CALL;
    HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY);
    refreshRate_ = monitor ? VnWin32MonitorRefreshRate(monitor) : 60;
    if (HRESULT hr = CreateBuffers(); FAILED(hr)) return hr;
    // X11 windows get the frame through an image; headless windows only keep it.
    if (unsigned long xWindow = VnWin32X11Window(hwnd_)) {
      presenter_ = CreateX11Presenter(VnWin32X11Display(), xWindow);
      if (!presenter_) return DXGI_ERROR_UNSUPPORTED;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    for (const GUID* g : {&IID_IUnknown, &IID_IDXGIObject, &IID_IDXGIDeviceSubObject, &IID_IDXGISwapChain,
                          &IID_IDXGISwapChain1})
      if (riid == *g) {
        *ppv = static_cast<IDXGISwapChain1*>(this);
        AddRef();
        return S_OK;
      }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  VN_REFCOUNT_METHODS
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override { return factory_->QueryInterface(riid, ppParent); }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) override {
    return static_cast<ID3D11Device*>(device_)->QueryInterface(riid, ppDevice);
  }

  HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) override {
    if (syncInterval > 4) return DXGI_ERROR_INVALID_CALL;
    if (!IsWindow(hwnd_)) return DXGI_ERROR_INVALID_CALL;  // the window is gone
    if (device_->lost()) return DXGI_ERROR_DEVICE_REMOVED;
    if (flags & DXGI_PRESENT_TEST) return S_OK;
    if (!device_->MakeCurrent()) return DXGI_ERROR_DEVICE_REMOVED;
    DrainGlErrors();
    const GLint w = GLint(desc_.Width), h = GLint(desc_.Height);
    Context* context = device_->immediate();
    // The presented frame stays in the back buffer until the application
    // draws there again; a copy apart from it is made only when asked for
    // (or when a multisampled buffer needs resolving anyway), not every frame.
    if (backBuffer_->samples > 1) {
      glDisable(GL_SCISSOR_TEST);
      glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glBlitNamedFramebuffer(backFbo_, presentedFbo_, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      presentedApart_ = true;
    } else if (keepPresented_) {
      context->SettleDeferredCopy(backBuffer_);
      glCopyImageSubData(backBuffer_->glName, GL_TEXTURE_2D, 0, 0, 0, 0, presented_, GL_TEXTURE_2D, 0, 0, 0, 0, w, h, 1);
      presentedApart_ = true;
    } else {
      presentedApart_ = false;
    }
    if (syncInterval > 0 && !VsyncDisabled()) {
      const int64_t period = 1000000000 / std::max(1, refreshRate_);
      const int64_t now = MonotonicNanoseconds();
      lastTick_ = WaitForTick(refreshRate_, std::max(now, lastTick_ + int64_t(syncInterval) * period));
    }
    HRESULT result = S_OK;
    if (presenter_) {
      // A frame held only in one of the presenter's images goes back into
      // the buffer before the images are written again.
      if (context->DeferredCopyHeldIn(backBuffer_, nullptr)) context->SettleDeferredCopy();
      // Texture rows are stored top first, as an XImage's are: reading the
      // texture back is the flip. The bytes go as they are (no sRGB encoding).
      // A whole copy into the back buffer that was only recorded is read
      // from its source; the image then holds the buffer's content.
      unsigned char* frame = X11PresenterFrame(presenter_, w, h);
      Resource* source = presentedApart_ ? nullptr : context->DeferredCopySource(backBuffer_);
      if (!frame) {
        result = DXGI_ERROR_DEVICE_REMOVED;
      } else {
        ReadFrameBgra(source ? source->glName : FrameTexture(), w, h, frame);
        if (glGetError() != GL_NO_ERROR || !X11PresenterPut(presenter_))
          result = DXGI_ERROR_DEVICE_REMOVED;
        else if (source)
          context->HoldDeferredCopyIn(backBuffer_, frame);
      }
    } else {
      // Nothing here waits for the frame: the fences keep the frames queued
      // in the driver to the device's frame latency.
      LimitQueuedFrames();
      glFlush();
    }
    DrainGlErrors();
    device_->immediate()->InvalidateGlState();
    ++presentCount_;
    VnWin32FrameSource source{this, &SwapChain::ReadPixelsThunk};
    VnWin32NotifyPresent(hwnd_, &source);
    return result;
  }

  HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** out) override {
    if (!out) return DXGI_ERROR_INVALID_CALL;
    *out = nullptr;
    const bool flip = desc_.SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL || desc_.SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD;
    // Discard chains expose only buffer 0; flip chains every buffer, each
    // being the back buffer in turn.
    if (flip ? index >= desc_.BufferCount : index != 0) return DXGI_ERROR_INVALID_CALL;
    return static_cast<ID3D11Texture2D*>(backBuffer_)->QueryInterface(riid, out);
  }

  HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullscreen, IDXGIOutput*) override {
    // No exclusive mode: the window covers the display instead, so this
    // only records the state.
    full_.Windowed = !fullscreen;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override {
    if (fullscreen) *fullscreen = !full_.Windowed;
    if (target) *target = nullptr;
    if (target && !full_.Windowed) GetContainingOutput(target);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* d) override {
    if (!d) return E_INVALIDARG;
    d->BufferDesc = {desc_.Width, desc_.Height, full_.RefreshRate, desc_.Format, full_.ScanlineOrdering, full_.Scaling};
    d->SampleDesc = desc_.SampleDesc;
    d->BufferUsage = desc_.BufferUsage;
    d->BufferCount = desc_.BufferCount;
    d->OutputWindow = hwnd_;
    d->Windowed = full_.Windowed;
    d->SwapEffect = desc_.SwapEffect;
    d->Flags = desc_.Flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* d) override {
    if (!d) return E_INVALIDARG;
    *d = desc_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* d) override {
    if (!d) return E_INVALIDARG;
    *d = full_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHwnd(HWND* hwnd) override {
    if (!hwnd) return E_INVALIDARG;
    *hwnd = hwnd_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override {
    if (!IsWindow(hwnd_)) return DXGI_ERROR_INVALID_CALL;
    if (format != DXGI_FORMAT_UNKNOWN && !SwapChainFormatValid(format)) return DXGI_ERROR_INVALID_CALL;
    if (count > 16) return DXGI_ERROR_INVALID_CALL;
    // Every reference to the buffers, views included, must be gone first
    // (a deferred copy into the back buffer is not one).
    if (device_->MakeCurrent()) device_->immediate()->SettleDeferredCopy(backBuffer_);
    if (backBuffer_->publicRefCount() != 1 || backBuffer_->internalRefCount() != 0) return DXGI_ERROR_INVALID_CALL;
    RECT client{};
    if ((width == 0 || height == 0) && GetClientRect(hwnd_, &client)) {
      if (width == 0) width = UINT(std::max<LONG>(1, client.right - client.left));
      if (height == 0) height = UINT(std::max<LONG>(1, client.bottom - client.top));
    }
    if (width == 0 || height == 0) return DXGI_ERROR_INVALID_CALL;
    DXGI_SWAP_CHAIN_DESC1 previous = desc_;
    if (count) desc_.BufferCount = count;
    if (format != DXGI_FORMAT_UNKNOWN) desc_.Format = format;
    desc_.Width = width;
    desc_.Height = height;
    desc_.Flags = flags;
    ReleaseBuffers();
    if (HRESULT hr = CreateBuffers(); FAILED(hr)) {
      desc_ = previous;
      CreateBuffers();
      return hr;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!IsWindow(hwnd_)) return DXGI_ERROR_INVALID_CALL;
    HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
    IDXGIAdapter* adapter = nullptr;
    if (FAILED(device_->GetAdapter(&adapter))) return DXGI_ERROR_INVALID_CALL;
    std::vector<Output*> outputs = EnumerateOutputs(static_cast<Adapter*>(static_cast<IDXGIAdapter4*>(adapter)));
    adapter->Release();
    HRESULT hr = DXGI_ERROR_NOT_FOUND;
    for (Output* o : outputs) {
      DXGI_OUTPUT_DESC d;
      o->GetDesc(&d);
      if (!*out && d.Monitor == monitor) {
        *out = o;
        hr = S_OK;
      } else {
        o->Release();
      }
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) override {
    if (!stats) return E_INVALIDARG;
    *stats = {};
    stats->PresentCount = presentCount_;
    stats->SyncQPCTime.QuadPart = lastTick_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = presentCount_;
    return S_OK;
  }

  // The frame last presented, top row first, as opaque RGBA8.
  int ReadPixels(int* width, int* height, unsigned char** rgba) {
    if (!width || !height || !rgba) return -1;
    *rgba = nullptr;
    if (!presented_ || !backBuffer_ || !device_->MakeCurrent()) return -1;
    const size_t bytes = size_t(desc_.Width) * desc_.Height * 4;
    auto* pixels = static_cast<unsigned char*>(std::malloc(bytes));
    if (!pixels) return -1;
    DrainGlErrors();
    // A frame copied into the back buffer only on record is read from the
    // copy's source: the same bytes, and the copy stays unmade.
    Context* context = device_->immediate();
    Resource* source = presentedApart_ ? nullptr : context->DeferredCopySource(backBuffer_);
    if (!source) context->SettleDeferredCopy(backBuffer_);
    glGetTextureSubImage(source ? source->glName : FrameTexture(), 0, 0, 0, 0, desc_.Width, desc_.Height, 1, GL_RGBA,
                         GL_UNSIGNED_BYTE, GLsizei(bytes), pixels);
    const bool failed = glGetError() != GL_NO_ERROR;
    DrainGlErrors();
    if (failed) {
      std::free(pixels);
      return -1;
    }
    // A window shows the frame opaque whatever its alpha channel holds.
    for (size_t i = 3; i < bytes; i += 4) pixels[i] = 255;
    *width = int(desc_.Width);
    *height = int(desc_.Height);
    *rgba = pixels;
    return 0;
  }

  void KeepPresentedFrames(bool keep) { keepPresented_ = keep; }
  void FrameFills(unsigned* copies, unsigned* exchanges) const {
    if (copies) *copies = backBuffer_ ? backBuffer_->deferredCopiesMade : 0;
    if (exchanges) *exchanges = backBuffer_ ? backBuffer_->storageExchanges : 0;
  }
  bool UsesSharedMemory() const { return X11PresenterUsesShm(presenter_); }

 private:
  // The frame as B, G, R, A bytes. 8-bit storage is read as it is stored and
  // swapped here: the driver's own conversion to B, G, R, A goes pixel by
  // pixel (0.8 ms against 0.2 ms + the swap at 1280 x 720 on llvmpipe). It is
  // read in bands small enough to stay in the cache and swapped on the way
  // into the image, so the image is written once and never read.
  void ReadFrameBgra(GLuint texture, GLint w, GLint h, unsigned char* frame) {
    const size_t rowBytes = size_t(w) * 4;
    const GLenum storage = backBuffer_->glInternal;
    if (storage != GL_RGBA8 && storage != GL_SRGB8_ALPHA8) {
      glGetTextureSubImage(texture, 0, 0, 0, 0, w, h, 1, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(rowBytes * h), frame);
      return;
    }
    constexpr size_t kBandBytes = 128 * 1024;
    const GLint bandRows = GLint(std::max<size_t>(1, kBandBytes / rowBytes));
    band_.resize(rowBytes * size_t(std::min(bandRows, h)));
    for (GLint y = 0; y < h; y += bandRows) {
      const GLint rows = std::min(bandRows, h - y);
      glGetTextureSubImage(texture, 0, 0, y, 0, w, rows, 1, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(rowBytes * rows),
                           band_.data());
      SwapRedAndBlue(band_.data(), frame + rowBytes * y, size_t(w) * rows);
    }
  }

  // Present waits, as DXGI does, while more frames than the device's frame
  // latency are queued and unfinished.
  void LimitQueuedFrames() {
    queuedFrames_.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    while (queuedFrames_.size() > std::max<size_t>(1, device_->maxFrameLatency())) {
      glClientWaitSync(queuedFrames_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
      glDeleteSync(queuedFrames_.front());
      queuedFrames_.pop_front();
    }
  }
  void ForgetQueuedFrames() {
    for (GLsync fence : queuedFrames_) glDeleteSync(fence);
    queuedFrames_.clear();
  }

  // Where the last presented frame is: apart, or still in the back buffer.
  GLuint FrameTexture() const { return presentedApart_ ? presented_ : backBuffer_->glName; }

  static int ReadPixelsThunk(void* user, int* width, int* height, unsigned char** rgba) {
    return static_cast<SwapChain*>(user)->ReadPixels(width, height, rgba);
  }

  HRESULT CreateBuffers() {
    if (!SwapChainFormatValid(desc_.Format) || desc_.BufferCount < 1 || desc_.BufferCount > 16)
      return DXGI_ERROR_INVALID_CALL;
    const bool flip = desc_.SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL || desc_.SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD;
    if (flip && (desc_.BufferCount < 2 || desc_.SampleDesc.Count != 1)) return DXGI_ERROR_INVALID_CALL;
    D3D11_TEXTURE2D_DESC t{desc_.Width, desc_.Height, 1, 1, desc_.Format, desc_.SampleDesc, D3D11_USAGE_DEFAULT,
                           D3D11_BIND_RENDER_TARGET | (desc_.SampleDesc.Count > 1 ? 0u : UINT(D3D11_BIND_SHADER_RESOURCE)),
                           0, 0};
    HRESULT hr = device_->CreateTexture2DInternal(&t, nullptr, &backBuffer_);
    if (FAILED(hr)) return DXGI_ERROR_INVALID_CALL;
    backBuffer_->swapChainBuffer = true;
    if (!device_->MakeCurrent()) return DXGI_ERROR_DEVICE_REMOVED;
    const FormatInfo* f = FindFormat(desc_.Format);
    glCreateTextures(GL_TEXTURE_2D, 1, &presented_);
    glTextureStorage2D(presented_, 1, f->internalFormat, desc_.Width, desc_.Height);
    glCreateFramebuffers(1, &presentedFbo_);
    glNamedFramebufferTexture(presentedFbo_, GL_COLOR_ATTACHMENT0, presented_, 0);
    glNamedFramebufferReadBuffer(presentedFbo_, GL_COLOR_ATTACHMENT0);
    const GLenum attachment = GL_COLOR_ATTACHMENT0;
    glNamedFramebufferDrawBuffers(presentedFbo_, 1, &attachment);
    // Only a multisampled buffer is resolved through a framebuffer of its own;
    // a single-sampled one may trade its storage with the frame's source.
    if (backBuffer_->samples > 1) {
      glCreateFramebuffers(1, &backFbo_);
      glNamedFramebufferTexture(backFbo_, GL_COLOR_ATTACHMENT0, backBuffer_->glName, 0);
      glNamedFramebufferReadBuffer(backFbo_, GL_COLOR_ATTACHMENT0);
    }
    // The first screenshot before any Present shows black, not garbage.
    const float black[4] = {0, 0, 0, 1};
    glClearNamedFramebufferfv(presentedFbo_, GL_COLOR, 0, black);
    const bool failed = glGetError() != GL_NO_ERROR;
    DrainGlErrors();
    device_->immediate()->InvalidateGlState();
    return failed ? E_OUTOFMEMORY : S_OK;
  }

  void ReleaseBuffers() {
    // The buffer may outlive the chain: it keeps its frame.
    if (backBuffer_ && device_->MakeCurrent()) device_->immediate()->SettleDeferredCopy(backBuffer_);
    if (presented_ || presentedFbo_ || backFbo_) {
      device_->MakeCurrent();
      if (presentedFbo_) glDeleteFramebuffers(1, &presentedFbo_);
      if (backFbo_) glDeleteFramebuffers(1, &backFbo_);
      if (presented_) glDeleteTextures(1, &presented_);
      DrainGlErrors();
      device_->immediate()->InvalidateGlState();
    }
    presented_ = presentedFbo_ = backFbo_ = 0;
    presentedApart_ = true;
    if (backBuffer_) static_cast<ID3D11Texture2D*>(backBuffer_)->Release();
    backBuffer_ = nullptr;
  }

  IUnknown* factory_;
  Device* device_;
  HWND hwnd_;
  DXGI_SWAP_CHAIN_DESC1 desc_{};
  DXGI_SWAP_CHAIN_FULLSCREEN_DESC full_{};
  Texture2D* backBuffer_ = nullptr;
  GLuint presented_ = 0, presentedFbo_ = 0, backFbo_ = 0;
  X11Presenter* presenter_ = nullptr;
  bool keepPresented_ = false;
  bool presentedApart_ = true;  // the black frame shown before the first Present
  int refreshRate_ = 60;
  int64_t lastTick_ = 0;
  UINT presentCount_ = 0;
  std::deque<GLsync> queuedFrames_;  // one fence per present not known finished
  std::vector<unsigned char> band_;  // rows of a frame on their way into an X11 image
};

}  // namespace

HRESULT CreateSwapChainForWindow(IUnknown* factory, IUnknown* deviceUnknown, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1& desc,
                                 BOOL windowed, UINT refreshNumerator, UINT refreshDenominator, IDXGISwapChain1** out) {
  *out = nullptr;
  ID3D11Device* d3d = nullptr;
  if (FAILED(deviceUnknown->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&d3d))))
    return DXGI_ERROR_INVALID_CALL;
  auto* device = static_cast<Device*>(d3d);
  if (!hwnd || !IsWindow(hwnd)) {
    d3d->Release();
    return DXGI_ERROR_INVALID_CALL;
  }
  auto* chain = new SwapChain(factory, device, hwnd);
  d3d->Release();
  HRESULT hr = chain->Initialize(desc, windowed, refreshNumerator, refreshDenominator);
  if (FAILED(hr)) {
    chain->Release();
    return hr;
  }
  *out = chain;
  return S_OK;
}

}  // namespace vn::d3d

int VnDxgiReadLastPresent(IDXGISwapChain* swapChain, int* width, int* height, unsigned char** rgba8TopDown) {
  if (!swapChain) return -1;
  // Only this stand-in's swap chains exist in the process.
  return static_cast<vn::d3d::SwapChain*>(static_cast<IDXGISwapChain1*>(swapChain))->ReadPixels(width, height, rgba8TopDown);
}

int VnDxgiWriteLastPresentPng(IDXGISwapChain* swapChain, const char* path) {
  int w = 0, h = 0;
  unsigned char* pixels = nullptr;
  if (VnDxgiReadLastPresent(swapChain, &w, &h, &pixels) != 0) return -1;
  int result = VnWin32WritePng(path, w, h, pixels);
  std::free(pixels);
  return result;
}

int VnDxgiKeepPresentedFrames(IDXGISwapChain* swapChain, int keep) {
  if (!swapChain) return -1;
  static_cast<vn::d3d::SwapChain*>(static_cast<IDXGISwapChain1*>(swapChain))->KeepPresentedFrames(keep != 0);
  return 0;
}

int VnDxgiPresentsThroughSharedMemory(IDXGISwapChain* swapChain) {
  if (!swapChain) return -1;
  return static_cast<vn::d3d::SwapChain*>(static_cast<IDXGISwapChain1*>(swapChain))->UsesSharedMemory() ? 1 : 0;
}

int VnDxgiDeferredFrameCopies(IDXGISwapChain* swapChain, unsigned* copies, unsigned* exchanges) {
  if (!swapChain) return -1;
  static_cast<vn::d3d::SwapChain*>(static_cast<IDXGISwapChain1*>(swapChain))->FrameFills(copies, exchanges);
  return 0;
}
