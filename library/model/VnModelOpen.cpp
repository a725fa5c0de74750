// Opening a model file: the path, the load request, the file image, the
// format loaders in their fixed order, and the instance handed back.
#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnHandle.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnFile.h"
#include "graphics/VnGraphics.h"
#include "model/VnModel.h"
#include "model/VnModelLoader.h"
#include "model/VnModelRead.h"
#include "model/VnModelTextureGraph.h"
#include "model/d3d11/VnModelD3D11.h"
#include "window/VnWindow.h"

namespace {
// A narrow path this long or shorter is converted on the stack.
constexpr int kStackPathUnits = 496;

typedef int (*ModelFormatLoader)(const ModelLoadParams* params, int asyncFlag);
// Tried in this order: MV1 binary, Metasequoia, X, PMX, PMD, VMD. Only the
// formats the library reads are listed; a loader answering -1 passes the
// image on to the next.
const ModelFormatLoader kFormatLoaders[] = {LoadMqo, LoadXFile};

int LoadModelFile(const char16_t* path, int asyncFlag);
int LoadModelInto(int modelHandle, const char16_t* path, int asyncFlag);
void* ReadModelFileImage(const char16_t* fullPath, int* size);
int TryFormatLoaders(const ModelLoadParams* params, int asyncFlag);
void FailModelHandle(int modelHandle);
void ReleaseModelsWithDevice();
// Models hold graphs and device buffers: they end with the graphics that made them.
const int kModelDrawingRegistered = (RegisterModelDrawing(nullptr, ReleaseModelsWithDevice,
                                                                        GraphicsBackendPart{MV1_D3D11_StartDeviceResources, MV1_D3D11_EndDeviceResources}), 0);
}  // namespace

int32_t MV1OpenModel(const char* path) {
  if (path == nullptr) return -1;
  const int narrowCode = GetNarrowCharCode();
  const int wideCode = GetWideCharCode();
  if (narrowCode == wideCode) return MV1OpenModelW(reinterpret_cast<const char16_t*>(path));
  const int length = CodeStrLen(narrowCode, path);
  const size_t bytes = static_cast<size_t>(length) * 2 + 32;
  char16_t stackBuffer[(kStackPathUnits * 2 + 32) / 2];
  char16_t* wide = stackBuffer;
  if (length > kStackPathUnits) {
    wide = static_cast<char16_t*>(VN_ALLOC(bytes));
    if (wide == nullptr) return -1;
  }
  ConvertString(path, -1, narrowCode, wide, bytes, wideCode);
  const int result = MV1OpenModelW(wide);
  if (wide != stackBuffer) VN_FREE(wide);
  return result;
}

int32_t MV1OpenModelW(const char16_t* path) {
  if (path == nullptr) return -1;
  // Links the graph texture loader, which installs itself, into every program that opens models.
  static_cast<void>(GetModelTextureGraphLoader());
  return LoadModelFile(path, 0);
}

int32_t MV1ReleaseModel(int32_t model) { return MV1DeleteModel(model); }

namespace {

int LoadModelFile(const char16_t* path, int asyncFlag) {
  // Loading in the background would fight an inactive window for the device.
  WaitUntilActive();
  const int handle = CreateHandle(VN_HANDLETYPE_MODEL, asyncFlag, -1);
  if (handle == -1) return -1;
  if (LoadModelInto(handle, path, asyncFlag) != 0) {
    FailModelHandle(handle);
    return -1;
  }
  return handle;
}

// Steps after the handle is reserved; the caller deletes it on failure.
int LoadModelInto(int modelHandle, const char16_t* path, int asyncFlag) {
  char16_t fullPath[kPathUnits], directory[kPathUnits], fileName[kPathUnits];
  if (ConvertFullPath(path, fullPath, kPathUnits, nullptr) != 0) return -1;
  if (SplitFilePath(fullPath, fileName, kPathUnits, directory, kPathUnits) != 0) return -1;
  if (!IsModelSystemStarted() || !GraphicsStarted()) return -1;

  ModelLoadParams params;
  InitModelLoadParams(&params);
  params.fileImage = ReadModelFileImage(fullPath, &params.fileSize);
  if (params.fileImage == nullptr) return -1;
  params.filePath = fullPath;
  params.directory = directory;
  params.fileName = fileName;

  const int base = TryFormatLoaders(&params, asyncFlag);
  VN_FREE(const_cast<void*>(params.fileImage));
  if (base == -1) return -1;
  if (MV1_D3D11_PrepareBase(GetModelBase(base)) != 0) {
    MV1DeleteModelBase(base);
    return -1;
  }
  if (MV1MakeModel(modelHandle, base, asyncFlag) != 0) {
    LogFormat(u"MV1MakeModel Error : %s", fullPath);
    MV1DeleteModelBase(base);
    return -1;
  }
  return 0;
}

// The whole file with a NUL after it, in tracked memory; null (logged) on failure.
void* ReadModelFileImage(const char16_t* fullPath, int* size) {
  FileAccessTable* files = GetFileAccessTable();
  FileStreamHandle file = files->FileOpen(fullPath, 0, 1, 0);
  if (file == 0) {
    LogFormat(u"Model File Open Error : %s", fullPath);
    return nullptr;
  }
  files->FileSeek(file, 0, 2);
  const int64_t length = files->FileTell(file);
  files->FileSeek(file, 0, 0);
  char* image = nullptr;
  if (length >= 0 && length < 0x7FFFFFFF) image = static_cast<char*>(VN_ALLOC(static_cast<size_t>(length) + 1));
  if (image == nullptr) {
    LogFormat(u"Model File Memory Alloc Error : %s", fullPath);
    files->FileClose(file);
    return nullptr;
  }
  const size_t read = files->FileRead(image, 1, static_cast<size_t>(length), file);
  files->FileClose(file);
  if (read != static_cast<size_t>(length)) {
    LogFormat(u"Model File Open Error : %s", fullPath);
    VN_FREE(image);
    return nullptr;
  }
  image[length] = 0;
  *size = static_cast<int>(length);
  return image;
}

// A ModelBase handle, or -1 when no loader took the image or its load failed.
int TryFormatLoaders(const ModelLoadParams* params, int asyncFlag) {
  for (ModelFormatLoader loader : kFormatLoaders) {
    const int result = loader(params, asyncFlag);
    if (result == -1) continue;
    if (GetModelBase(result) != nullptr) return result;
    // A base reserved by a loader that then failed.
    if (GetHandleRecordOfType(result, VN_HANDLETYPE_MODELBASE) != nullptr) MV1DeleteModelBase(result);
    return -1;
  }
  return -1;
}

void ReleaseModelsWithDevice() {
  if (!IsModelSystemStarted()) return;
  // Instances first: the last one of a base takes the base along.
  DeleteAllHandles(VN_HANDLETYPE_MODEL, nullptr);
  DeleteAllHandles(VN_HANDLETYPE_MODELBASE, nullptr);
}

void FailModelHandle(int modelHandle) {
  // Queued model draws may still point into the handle's record.
  if (GraphicsDispatch.flushModelDraws) GraphicsDispatch.flushModelDraws();
  DeleteHandle(modelHandle, 0, 0);
}

}  // namespace
