// Output windows: one record per window the backend presents to, each with
// its swap chain, containing output and back-buffer views; resizing and
// recreating the swap chain.
#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "base/VnWinAPI.h"

// Manages a fixed table of output windows whose index serves as the handle. CreateOutputWindow
// claims a free record, CreateSwapChain builds the chain in it and CreateBackBufferViews adds the
// views. Resizing and recreating follow one path: find the slot where the back buffer is bound,
// unbind it, release the views, change the chain, make new views and bind them to the same slot.
// The order matters because DXGI won't resize buffers that are still referenced. The bindings are
// read from D3D11State, shared with the rest of the backend.
D3D11OutputWindowTable D3D11Outputs;

namespace {

// For interfaces obtained straight from DXGI; the views made through the D3D11Device_ functions go
// through D3D11Release instead. Clearing the pointer makes a second call harmless.
template <typename T>
void ReleaseInterface(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// A record under construction is not valid yet, as inUse is set last.
bool ValidIndex(int index) {
  return index >= 0 && index < D3D11_MAX_OUTPUT_WINDOWS && D3D11Outputs.records[index].inUse;
}

// The render-target slot the record's back buffer is bound to, or -1.
int BoundSlot(const D3D11OutputWindow& record) {
  // Without this test a record with no target would match an empty slot, since both are null.
  if (!record.backBufferTarget) return -1;
  for (int i = 0; i < D3D11State.bound.renderTargetCount; ++i)
    if (D3D11State.bound.renderTargets[i] == record.backBufferTarget) return i;
  return -1;
}

// Binding replaces the whole set, so the other targets and the depth buffer are passed again
// unchanged. The slot must come from BoundSlot, which keeps it below the count.
void Unbind(int slot) {
  ID3D11RenderTargetView* targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
  const int count = D3D11State.bound.renderTargetCount;
  for (int i = 0; i < count; ++i) targets[i] = D3D11State.bound.renderTargets[i];
  targets[slot] = nullptr;
  BindRenderTargets(count, targets, D3D11State.bound.depthStencil);
}

void Rebind(int slot, ID3D11RenderTargetView* view) {
  ID3D11RenderTargetView* targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  int count = D3D11State.bound.renderTargetCount;
  for (int i = 0; i < count; ++i) targets[i] = D3D11State.bound.renderTargets[i];
  // The bound count may have dropped since the slot was noted. With count 1 and slot 2 it grows to
  // 3, and slot 1 stays null thanks to the zeroed array.
  if (slot >= count) count = slot + 1;
  targets[slot] = view;
  BindRenderTargets(count, targets, D3D11State.bound.depthStencil);
}

void ReleaseBackBufferViews(D3D11OutputWindow& record) {
  D3D11Release(record.backBufferTarget);
  D3D11Release(record.backBufferView);
  ReleaseInterface(record.backBuffer);
}

// Needs a swap chain and an already released set of views. After a failure, whatever was made so
// far remains in the record.
int CreateBackBufferViews(D3D11OutputWindow& record) {
  if (FAILED(record.swapChain->GetBuffer(0, IID_PPV_ARGS(&record.backBuffer))) || !record.backBuffer) {
    LogText(u"スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n");
    return -1;
  }
  record.backBuffer->GetDesc(&record.backBufferDesc);
  // The size is taken from the real buffer, and RecreateSwapChain later builds from these values.
  record.bufferWidth = int(record.backBufferDesc.Width);
  record.bufferHeight = int(record.backBufferDesc.Height);
  // This stand-in gives a multisampled back buffer no shader binding; the
  // copy into the sub back buffer then has nothing to read from.
  if (record.backBufferDesc.SampleDesc.Count <= 1 &&
      FAILED(D3D11Device_CreateShaderResourceView(record.backBuffer, nullptr, &record.backBufferView))) {
    LogText(u"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n");
    return -1;
  }
  if (FAILED(D3D11Device_CreateRenderTargetView(record.backBuffer, nullptr, &record.backBufferTarget))) {
    LogText(u"スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n");
    return -1;
  }
  return 0;
}

void ReleaseRecordObjects(D3D11OutputWindow& record) {
  ReleaseBackBufferViews(record);
  // DXGI does not allow a swap chain to be released while in full screen, so it goes back to
  // windowed first. The window and mainTarget fields are kept, which lets CreateSwapChain reuse
  // the record.
  if (record.swapChain && record.fullScreen) record.swapChain->SetFullscreenState(FALSE, nullptr);
  ReleaseInterface(record.output1);
  ReleaseInterface(record.output);
  ReleaseInterface(record.swapChain1);
  ReleaseInterface(record.swapChain);
  record.fullScreen = 0;
}

// Creates the record's swap chain for width x height and its views.
int CreateSwapChain(D3D11OutputWindow& record, int width, int height) {
  // Only the main window can take exclusive full screen; any other window gets a windowed chain.
  const bool exclusive = record.mainTarget && D3D11LinkExclusiveFullScreen();
  const int refresh = D3D11LinkRefreshRate() > 0 ? D3D11LinkRefreshRate() : 60;

  int count = D3D11Settings.multiSampleCount, quality = D3D11Settings.multiSampleQuality;
  // The adjusted values go back into the settings, so later readers see what was really used. A
  // count below 2 or a feature level under 10.0 means one sample at quality 0.
  if (count >= 2 && D3D11.featureLevel >= D3D_FEATURE_LEVEL_10_0) {
    AdjustMultiSample(D3D11Formats.screen, &count, &quality);
    D3D11Settings.multiSampleCount = count;
    D3D11Settings.multiSampleQuality = quality;
  } else {
    count = 1;
    quality = 0;
  }
  // The override is stored one higher than the DXGI value so that 0 can mean none: 1 selects
  // effect 0 (discard), 2 selects effect 1 (sequential).
  const DXGI_SWAP_EFFECT effect =
      D3D11Settings.swapEffectOverride ? DXGI_SWAP_EFFECT(D3D11Settings.swapEffectOverride - 1) : DXGI_SWAP_EFFECT_DISCARD;
  const UINT usage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;

  HRESULT hr;
  if (D3D11.factory2) {
    LogText(u"IDXGISwapChain2 を作成します.... ");
    DXGI_SWAP_CHAIN_DESC1 desc{UINT(width), UINT(height), D3D11Formats.screen, FALSE, {UINT(count), UINT(quality)},
                               usage, 2, DXGI_SCALING_STRETCH, effect, DXGI_ALPHA_MODE_UNSPECIFIED,
                               DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH};
    DXGI_SWAP_CHAIN_FULLSCREEN_DESC full{{UINT(refresh), 1}, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                                         DXGI_MODE_SCALING_UNSPECIFIED, exclusive ? FALSE : TRUE};
    hr = D3D11.factory2->CreateSwapChainForHwnd(D3D11.device, record.window, &desc, &full, nullptr, &record.swapChain1);
    LogFormat(u"IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x", unsigned(hr));
    if (SUCCEEDED(hr) && record.swapChain1) {
      record.swapChain = record.swapChain1;
      // Both fields now point to one object and each is released on its own, so the second pointer
      // needs its own reference.
      record.swapChain->AddRef();
    }
  } else {
    LogText(u"IDXGISwapChain を作成します.... ");
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc = {UINT(width), UINT(height), {UINT(refresh), 1}, D3D11Formats.screen,
                       DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED, DXGI_MODE_SCALING_UNSPECIFIED};
    desc.SampleDesc = {UINT(count), UINT(quality)};
    desc.BufferUsage = usage;
    desc.BufferCount = 2;
    desc.OutputWindow = record.window;
    desc.Windowed = exclusive ? FALSE : TRUE;
    desc.SwapEffect = effect;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    hr = D3D11.factory->CreateSwapChain(D3D11.device, &desc, &record.swapChain);
    LogFormat(u"IDXGIFactory->CreateSwapChain の戻り値：0x%08x", unsigned(hr));
  }
  if (FAILED(hr) || !record.swapChain) {
    LogFormat(u"失敗 エラーコード：0x%08x", unsigned(hr));
    ReleaseRecordObjects(record);
    return -1;
  }
  // Set only once the chain exists, since ReleaseRecordObjects uses it to decide whether to leave
  // full screen.
  record.fullScreen = exclusive;
  // The library switches modes itself; DXGI is not to watch the window.
  D3D11.factory->MakeWindowAssociation(record.window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
  // ResizeSwapChain reads the buffer count, format and flags from this copy.
  record.swapChain->GetDesc(&record.swapChainDesc);
  LogText(u"IDXGIOutput を取得します.... ");
  // Only the vertical-blank wait needs the output; a window off every
  // display still presents.
  const bool hasOutput = SUCCEEDED(record.swapChain->GetContainingOutput(&record.output)) && record.output;
  LogText(hasOutput ? u"成功\n" : u"失敗\n");
  // The newer interface is optional; where it is not supported, output1 stays null and creation
  // goes on.
  if (hasOutput) record.output->QueryInterface(IID_PPV_ARGS(&record.output1));
  if (CreateBackBufferViews(record) != 0) {
    ReleaseRecordObjects(record);
    return -1;
  }
  return 0;
}

}  // namespace

// Asking again for a window that already has a record returns the same index, so no second chain
// is made for it.
int CreateOutputWindow(HWND window) {
  if (!D3D11.device || !window) return -1;
  for (int i = 0; i < D3D11_MAX_OUTPUT_WINDOWS; ++i)
    if (D3D11Outputs.records[i].inUse && D3D11Outputs.records[i].window == window) return i;
  // Records whose window has been destroyed are freed before the search for a slot, so closed
  // windows don't fill the table.
  for (int i = 0; i < D3D11_MAX_OUTPUT_WINDOWS; ++i)
    if (D3D11Outputs.records[i].inUse && !WinAPI.IsWindow(D3D11Outputs.records[i].window)) ReleaseOutputWindow(i);
  int index = -1;
  for (int i = 0; i < D3D11_MAX_OUTPUT_WINDOWS && index < 0; ++i)
    if (!D3D11Outputs.records[i].inUse) index = i;
  if (index < 0) return -1;

  D3D11OutputWindow& record = D3D11Outputs.records[index];
  record = {};
  record.window = window;
  record.mainTarget = window == D3D11LinkMainWindow();

  int width = 0, height = 0;
  RECT client{};
  D3D11LinkClientRect(window, &client);
  if (record.mainTarget && D3D11LinkExclusiveFullScreen()) {
    D3D11LinkFullScreenMode(&width, &height, nullptr);
    LogFormat(u"[フルスクリーンモード %dx%d]", width, height);
  } else if (record.mainTarget) {
    // In windowed mode the main window's buffers follow the screen size, not the client area,
    // which is only logged here. Other windows use their client size.
    D3D11LinkScreenSize(&width, &height);
    LogFormat(u"[ウインドウモード %dx%d ( %d, %d )-( %d, %d )]", width, height, int(client.left), int(client.top),
              int(client.right), int(client.bottom));
  } else {
    width = int(client.right - client.left);
    height = int(client.bottom - client.top);
    LogFormat(u"[ウインドウモード %dx%d ( %d, %d )-( %d, %d ) Not Main Target]", width, height, int(client.left),
              int(client.top), int(client.right), int(client.bottom));
  }
  // A minimised or empty client area ends here with a zero size. CreateSwapChain has released its
  // own objects when it fails, so clearing the record loses nothing.
  if (width <= 0 || height <= 0 || CreateSwapChain(record, width, height) != 0) {
    record = {};
    return -1;
  }
  record.inUse = 1;
  return index;
}

int ReleaseOutputWindow(int index) {
  if (!ValidIndex(index)) return -1;
  D3D11OutputWindow& record = D3D11Outputs.records[index];
  const int slot = BoundSlot(record);
  // Unbinding comes first so that the bound state doesn't keep a view that is about to be
  // released.
  if (slot >= 0) Unbind(slot);
  ReleaseRecordObjects(record);
  record = {};
  return 0;
}

void ReleaseAllOutputWindows() {
  for (int i = 0; i < D3D11_MAX_OUTPUT_WINDOWS; ++i)
    if (D3D11Outputs.records[i].inUse) ReleaseOutputWindow(i);
  D3D11Outputs.current = 0;
}

// The chain and its views stay alive. Clearing the flag keeps a later release from switching to
// windowed a second time.
void LeaveMainFullScreen() {
  for (D3D11OutputWindow& record : D3D11Outputs.records)
    if (record.inUse && record.mainTarget && record.fullScreen && record.swapChain) {
      record.swapChain->SetFullscreenState(FALSE, nullptr);
      record.fullScreen = 0;
    }
}

int ResizeSwapChain(int index, int width, int height) {
  if (width <= 0 || height <= 0 || !ValidIndex(index)) return -1;
  D3D11OutputWindow& record = D3D11Outputs.records[index];
  const int slot = BoundSlot(record);
  if (slot >= 0) Unbind(slot);
  ReleaseBackBufferViews(record);
  // Views gone, the buffers can change size; count and format stay.
  if (FAILED(record.swapChain->ResizeBuffers(record.swapChainDesc.BufferCount, UINT(width), UINT(height),
                                             record.swapChainDesc.BufferDesc.Format, record.swapChainDesc.Flags))) {
    LogText(u"バックバッファのサイズ変更に失敗しました\n");
    // The old buffers still exist after a failed resize, so their views are made again and bound
    // where they were; the result is -1 all the same.
    CreateBackBufferViews(record);
    if (slot >= 0 && record.backBufferTarget) Rebind(slot, record.backBufferTarget);
    return -1;
  }
  // Read again so that the stored description shows the new size.
  record.swapChain->GetDesc(&record.swapChainDesc);
  if (CreateBackBufferViews(record) != 0) return -1;
  if (slot >= 0) Rebind(slot, record.backBufferTarget);
  return 0;
}

// Builds a new chain at the current buffer size, picking up the present multisample, swap effect,
// refresh and full-screen settings. The index stays the same on success.
int RecreateSwapChain(int index) {
  if (!ValidIndex(index)) return -1;
  D3D11OutputWindow& record = D3D11Outputs.records[index];
  const int slot = BoundSlot(record);
  if (slot >= 0) Unbind(slot);
  const int width = record.bufferWidth, height = record.bufferHeight;
  ReleaseRecordObjects(record);
  if (CreateSwapChain(record, width, height) != 0) {
    // Without a chain the record is useless, so it is freed and the index is no longer valid after
    // -1.
    ReleaseOutputWindow(index);
    return -1;
  }
  if (slot >= 0) Rebind(slot, record.backBufferTarget);
  return 0;
}
