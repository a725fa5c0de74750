// Opening a model file: the path, the load request, the file image, the
// format loaders in their fixed order, and the instance handed back.
#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnHandle.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnASyncLoad.h"
#include "file/VnFile.h"
#include "graphics/VnGraphics.h"
#include "model/VnModel.h"
#include "model/VnModelLoader.h"
#include "model/VnModelMv1.h"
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
const ModelFormatLoader kFormatLoaders[] = {LoadMv1, LoadMqo, LoadXFile};

// Set on a loader worker while it runs a model load: its device work is
// sent to the main thread, which owns the device.
thread_local int tLoadingOnWorker = 0;

struct ModelPaths {
  char16_t full[kPathUnits], directory[kPathUnits], fileName[kPathUnits];
};

int LoadModelFile(const char16_t* path, int asyncFlag);
int QueueModelLoad(int modelHandle, const ModelPaths& paths);
void RunModelLoadTask(AsyncTask* task);
int LoadModelInto(int modelHandle, const ModelPaths& paths, const ModelLoadSettings& settings, int asyncFlag);
int LoadModelBase(const ModelPaths& paths, const ModelLoadSettings& settings, int asyncFlag);
int ResolvePaths(const char16_t* path, ModelPaths* paths);
void* ReadModelFileImage(const char16_t* fullPath, int* size);
int TryFormatLoaders(const ModelLoadParams* params, int asyncFlag);
int DeleteBaseWork(void* base);
int PrepareBaseWork(void* base);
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
  // Only the main thread queues loads, and only while the pool's workers exist.
  return LoadModelFile(path, GetUseAsyncLoad() && IsMainThread() && AsyncThreadsRunning());
}

int32_t MV1ReleaseModel(int32_t model) { return MV1DeleteModel(model); }

int MV1LoadModelBaseFile(const char16_t* path) {
  ModelPaths paths;
  if (path == nullptr || ResolvePaths(path, &paths) != 0) return -1;
  ModelLoadParams defaults;
  InitModelLoadParams(&defaults);
  return LoadModelBase(paths, defaults.settings, 0);
}

int RunModelDeviceWork(int (*work)(void* context), void* context) {
  if (!tLoadingOnWorker) return work(context);
  struct DeviceRequest {
    MainThreadRequest request;
    int (*work)(void*);
    void* context;
  } device = {{[](MainThreadRequest* r) {
                 DeviceRequest* self = reinterpret_cast<DeviceRequest*>(r);
                 return self->work(self->context);
               },
               0, 0},
              work, context};
  return AsyncRequestMainThread(&device.request);
}

namespace {

int LoadModelFile(const char16_t* path, int asyncFlag) {
  // Loading in the background would fight an inactive window for the device.
  WaitUntilActive();
  ModelPaths paths;
  if (ResolvePaths(path, &paths) != 0) return -1;
  // An asynchronous load is counted on the handle when its task is queued.
  const int handle = CreateHandle(VN_HANDLETYPE_MODEL, 0, -1);
  if (handle == -1) return -1;
  if (asyncFlag) {
    if (QueueModelLoad(handle, paths) != 0) {
      DeleteHandle(handle, 0, 0);
      return -1;
    }
    return handle;
  }
  ModelLoadParams defaults;
  InitModelLoadParams(&defaults);
  if (LoadModelInto(handle, paths, defaults.settings, 0) != 0) {
    FailModelHandle(handle);
    return -1;
  }
  return handle;
}

// The request as the task carries it: the settings of the moment of the
// call, the handle and the three paths.
int QueueModelLoad(int modelHandle, const ModelPaths& paths) {
  ModelLoadParams defaults;
  InitModelLoadParams(&defaults);
  auto pack = [&](AsyncTask* task, int* offset) {
    return AsyncPutBytes(task, offset, &defaults.settings, sizeof(defaults.settings)) == 0 &&
           AsyncPutInt(task, offset, modelHandle) == 0 && AsyncPutString(task, offset, paths.full) == 0 &&
           AsyncPutString(task, offset, paths.directory) == 0 && AsyncPutString(task, offset, paths.fileName) == 0;
  };
  int bytes = 0;
  pack(nullptr, &bytes);
  AsyncTask* task = AsyncAllocTask(bytes);
  if (task == nullptr) return -1;
  int offset = 0;
  pack(task, &offset);
  task->Run = RunModelLoadTask;
  if (QueueHandleAsyncTask(modelHandle, task) < 0) {
    VN_FREE(task);
    return -1;
  }
  return 0;
}

// Steps 5-9 of a load on a worker; the handle stops loading either way, and
// a failed one goes to the main thread's deferred deletion.
void RunModelLoadTask(AsyncTask* task) {
  int offset = 0, size = 0;
  ModelLoadSettings settings;
  const void* packed = AsyncGetBytes(task, &offset, &size);
  const int handle = AsyncGetInt(task, &offset);
  ModelPaths paths;
  const char16_t* parts[3] = {AsyncGetString(task, &offset), AsyncGetString(task, &offset), AsyncGetString(task, &offset)};
  char16_t* copies[3] = {paths.full, paths.directory, paths.fileName};
  bool complete = packed != nullptr && size == static_cast<int>(sizeof(settings));
  for (int i = 0; i < 3; i++) {
    if (parts[i] == nullptr) complete = false;
    else WideStrCopyBounded(copies[i], sizeof(paths.full), parts[i]);
  }
  tLoadingOnWorker = 1;
  int result = -1;
  if (complete) {
    std::memcpy(&settings, packed, sizeof(settings));
    result = LoadModelInto(handle, paths, settings, 1);
  }
  tLoadingOnWorker = 0;
  if (result != 0) DeleteHandle(handle, 0, 1);
  EndHandleAsyncLoad(handle);
}

// Steps after the handle is reserved; the caller deletes it on failure.
int LoadModelInto(int modelHandle, const ModelPaths& paths, const ModelLoadSettings& settings, int asyncFlag) {
  if (!IsModelSystemStarted() || !GraphicsStarted()) return -1;
  const int base = LoadModelBase(paths, settings, asyncFlag);
  if (base == -1) return -1;
  int baseHandle = base;
  if (RunModelDeviceWork(PrepareBaseWork, GetModelBase(base)) != 0) {
    RunModelDeviceWork(DeleteBaseWork, &baseHandle);
    return -1;
  }
  if (MV1MakeModel(modelHandle, base, asyncFlag) != 0) {
    LogFormat(u"MV1MakeModel Error : %s", paths.full);
    RunModelDeviceWork(DeleteBaseWork, &baseHandle);
    return -1;
  }
  return 0;
}

// The file image offered to the loaders; the base handle or -1.
int LoadModelBase(const ModelPaths& paths, const ModelLoadSettings& settings, int asyncFlag) {
  ModelLoadParams params;
  InitModelLoadParams(&params);
  params.settings = settings;
  params.fileImage = ReadModelFileImage(paths.full, &params.fileSize);
  if (params.fileImage == nullptr) return -1;
  params.filePath = paths.full;
  params.directory = paths.directory;
  params.fileName = paths.fileName;
  const int base = TryFormatLoaders(&params, asyncFlag);
  VN_FREE(const_cast<void*>(params.fileImage));
  return base;
}

int ResolvePaths(const char16_t* path, ModelPaths* paths) {
  if (ConvertFullPath(path, paths->full, kPathUnits, nullptr) != 0) return -1;
  return SplitFilePath(paths->full, paths->fileName, kPathUnits, paths->directory, kPathUnits);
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

int PrepareBaseWork(void* base) { return MV1_D3D11_PrepareBase(static_cast<ModelBase*>(base)); }

int DeleteBaseWork(void* handle) { return MV1DeleteModelBase(*static_cast<int*>(handle)); }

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
