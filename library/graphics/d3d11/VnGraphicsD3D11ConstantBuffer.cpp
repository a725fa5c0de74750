// Constant buffers: each record keeps its device buffer and a CPU copy
// right behind it; setters write the copy and set the changed flag, and
// the copy is uploaded whole before the next draw that needs it. The
// library-wide seven are made at backend start and bound to their slots.
#include <cstring>

#include "base/VnDebugCriticalSection.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

struct D3D11ConstantBufferRecord {
  int lockReady;
  DebugCriticalSection lock;  // creation may come from the loading thread
  D3D11ConstantBuffer* first;
  int count;
  D3D11ConstantBuffer* library[D3D11_CONST_BUFFER_COUNT];
};
D3D11ConstantBufferRecord D3D11ConstantBuffers;

namespace {

struct LibraryBuffer {
  int size;
  int vertexSlot;  // -1: not bound to that stage
  int pixelSlot;
};
// In creation order, which is also the order the draws check them.
const LibraryBuffer kLibraryBuffers[D3D11_CONST_BUFFER_COUNT] = {
    {864, 0, 0},    // common: lights, material, fog
    {256, 1, -1},   // vertex base
    {288, 2, -1},   // other matrices
    {2592, 3, -1},  // local world matrices for skinning
    {80, -1, 1},    // pixel base
    {96, -1, 2},    // shadow maps
    {1280, -1, 3},  // filter shaders
};

DebugCriticalSection* Lock();
void BindLibraryBuffers();
void ReapplyConstantBuffers();

}  // namespace

D3D11ConstantBuffer* CreateConstantBuffer(int size) {
  if (size <= 0 || size % 16 != 0) {
    LogText(u"定数バッファのサイズは１６の倍数である必要があります\n");
    return nullptr;
  }
  DebugCriticalSection* lock = Lock();
  VN_LOCK(lock);
  D3D11ConstantBuffer* record =
      static_cast<D3D11ConstantBuffer*>(VN_ALLOC_ZERO(sizeof(D3D11ConstantBuffer) + size_t(size)));
  if (!record) {
    VN_UNLOCK(lock);
    LogText(u"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  record->size = size;
  record->cpu = record + 1;
  const D3D11_BUFFER_DESC desc{UINT(size), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, &record->buffer))) {
    VN_FREE(record);
    VN_UNLOCK(lock);
    LogText(u"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
    return nullptr;
  }
  D3D11ConstantBufferRecord& r = D3D11ConstantBuffers;
  record->next = r.first;
  if (r.first) r.first->previous = record;
  r.first = record;
  r.count++;
  VN_UNLOCK(lock);
  return record;
}

void ReleaseConstantBuffer(D3D11ConstantBuffer* buffer) {
  if (!buffer) return;
  D3D11ConstantBufferRecord& r = D3D11ConstantBuffers;
  DebugCriticalSection* lock = Lock();
  VN_LOCK(lock);
  if (buffer->previous) buffer->previous->next = buffer->next;
  if (buffer->next) buffer->next->previous = buffer->previous;
  if (r.first == buffer) r.first = buffer->next;
  r.count--;
  for (D3D11ConstantBuffer*& known : r.library)
    if (known == buffer) known = nullptr;
  D3D11Release(buffer->buffer);
  VN_FREE(buffer);
  VN_UNLOCK(lock);
}

int UpdateConstantBuffer(D3D11ConstantBuffer* buffer) {
  if (!buffer || !buffer->buffer || !D3D11.context) return -1;
  if (!buffer->changed) return 0;
  D3D11.context->UpdateSubresource(buffer->buffer, 0, nullptr, buffer->cpu, 0, 0);
  buffer->changed = 0;
  return 0;
}

D3D11ConstantBuffer* Graphics_D3D11_ConstantBuffer(int id) {
  if (id < 0 || id >= D3D11_CONST_BUFFER_COUNT) return nullptr;
  return D3D11ConstantBuffers.library[id];
}

int Graphics_D3D11_UpdateConstantBuffers() {
  int result = 0;
  for (D3D11ConstantBuffer* buffer : D3D11ConstantBuffers.library)
    if (buffer && UpdateConstantBuffer(buffer) != 0) result = -1;
  return result;
}

int Graphics_D3D11_ConstantBufferCount() { return D3D11ConstantBuffers.count; }

int CreateConstantBuffers() {
  ReleaseConstantBuffers();
  LogText(u"各種シェーダー用定数バッファの作成.... ");
  D3D11ConstantBufferRecord& r = D3D11ConstantBuffers;
  for (int id = 0; id < D3D11_CONST_BUFFER_COUNT; ++id) {
    r.library[id] = CreateConstantBuffer(kLibraryBuffers[id].size);
    if (!r.library[id]) {
      LogText(u"失敗\n");
      ReleaseConstantBuffers();
      return -1;
    }
  }
  BindLibraryBuffers();
  D3D11State.reapplyConstants = ReapplyConstantBuffers;
  LogText(u"成功\n");
  return 0;
}

void ReleaseConstantBuffers() {
  D3D11ConstantBufferRecord& r = D3D11ConstantBuffers;
  if (D3D11State.reapplyConstants == ReapplyConstantBuffers) D3D11State.reapplyConstants = nullptr;
  for (D3D11ConstantBuffer*& buffer : r.library) {
    D3D11ConstantBuffer* doomed = buffer;
    buffer = nullptr;
    ReleaseConstantBuffer(doomed);
  }
}

namespace {

DebugCriticalSection* Lock() {
  // Initialised on the main thread: the backend start makes the first buffers.
  D3D11ConstantBufferRecord& r = D3D11ConstantBuffers;
  if (!r.lockReady) {
    DebugCriticalSectionInit(&r.lock);
    r.lockReady = 1;
  }
  return &r.lock;
}

void BindLibraryBuffers() {
  ID3D11Buffer* vertex[D3D11_BOUND_CONSTANT_SLOTS] = {};
  ID3D11Buffer* pixel[D3D11_BOUND_CONSTANT_SLOTS] = {};
  for (int id = 0; id < D3D11_CONST_BUFFER_COUNT; ++id) {
    const D3D11ConstantBuffer* buffer = D3D11ConstantBuffers.library[id];
    if (!buffer) continue;
    if (kLibraryBuffers[id].vertexSlot >= 0) vertex[kLibraryBuffers[id].vertexSlot] = buffer->buffer;
    if (kLibraryBuffers[id].pixelSlot >= 0) pixel[kLibraryBuffers[id].pixelSlot] = buffer->buffer;
  }
  BindConstantBufferSlots(1, vertex);
  BindConstantBufferSlots(0, pixel);
}

// After a reset or a present: the CPU copies go up whole and every buffer
// is bound again to its slots of both stages.
void ReapplyConstantBuffers() {
  for (D3D11ConstantBuffer* buffer : D3D11ConstantBuffers.library) {
    if (!buffer) continue;
    buffer->changed = 1;
    UpdateConstantBuffer(buffer);
  }
  BindLibraryBuffers();
}

}  // namespace
