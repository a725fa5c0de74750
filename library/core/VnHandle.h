// The handle manager: int32 handles naming the records of one table per
// resource type, with the bookkeeping for asynchronous loads and deferred
// deletion. A handle is 0 | type (bits 26-30) | check value (bits 18-25) |
// index (bits 0-17); -1 means no handle.
#pragma once

#include <cstdint>

#include "base/VnDebugCriticalSection.h"

// ---- Handle types of this library (type number = table index)
#define VN_HANDLETYPE_GRAPH 1
#define VN_HANDLETYPE_SOFTIMAGE 2
#define VN_HANDLETYPE_SOUND 3
#define VN_HANDLETYPE_SOFTSOUND 4
#define VN_HANDLETYPE_MUSIC 5
#define VN_HANDLETYPE_MOVIE 6
#define VN_HANDLETYPE_MASK 7
#define VN_HANDLETYPE_FONT 8
#define VN_HANDLETYPE_KEYINPUT 9   // private table of the typed-input layer
#define VN_HANDLETYPE_NETWORK 10   // registered by the network when it starts
#define VN_HANDLETYPE_SHADER 12
#define VN_HANDLETYPE_MODELBASE 13
#define VN_HANDLETYPE_MODEL 14
#define VN_HANDLETYPE_VERTEXBUFFER 15
#define VN_HANDLETYPE_INDEXBUFFER 16
#define VN_HANDLETYPE_FILE 17
#define VN_HANDLETYPE_SHADOWMAP 18
#define VN_HANDLETYPE_SHADERCONSTANTBUFFER 19
#define VN_HANDLETYPE_LIVE2DMODEL 20

constexpr int kHandleTypeCount = 32;
constexpr int kHandleTypeShift = 26;
constexpr int kHandleCheckShift = 18;
constexpr int32_t kHandleTypeMask = 0x7C000000;
constexpr int32_t kHandleCheckMask = 0x03FC0000;
constexpr int32_t kHandleIndexMask = 0x0003FFFF;
constexpr int kHandleCheckMax = 254;
constexpr int kHandleNameUnits = 64;

struct HandleHeader;
struct AsyncTask;

// The loader pool as the handle manager uses it. The file layer registers
// it when the pool starts (core stands below file); until then a task
// cannot be queued and there is nothing to wait for.
struct HandleLoaderPool {
  int (*addTask)(AsyncTask* task);            // task index or -1
  int (*dropTask)(int task, int onlyIfNotStarted);  // 0 when dropped
  int (*waitTask)(int task);
  int (*runMainThreadShare)();
  int (*isMainThread)();  // the thread the pool was started for
};
void SetHandleLoaderPool(const HandleLoaderPool& pool);

// Membership of a record in a list of its type; the lists have sentinels.
struct HandleListNode {
  int handle;
  HandleHeader* record;
  HandleListNode* previous;
  HandleListNode* next;
};

// The first fields of every handle record.
struct HandleHeader {
  int check;
  int handle;
  int size;
  int* lostFlag;          // set to -1 when the record is deleted
  int asyncCount;         // pending asynchronous operations; 0 = ready
  int asyncTask;          // loader task working on the record, -1 when none
  int deleteWhenLoaded;   // queue for deletion when asyncCount reaches 0
  void (*onLoaded)(int handle, void* parameter);
  void* onLoadedParameter;
  HandleListNode listNode;
  int deferred;           // 1 while queued for deferred deletion
  HandleListNode deferredNode;
};

typedef void (*HandleCreateCallback)(HandleHeader* record);
typedef int (*HandleDeleteCallback)(HandleHeader* record);  // 1 keeps the record for now
typedef void (*HandleDumpCallback)(HandleHeader* record);
typedef int (*HandleFilter)(HandleHeader* record);           // 0 selects the record

struct HandleTypeTable {
  int registered;
  HandleHeader** slots;
  HandleListNode listHead, listTail;
  int typeBits;
  int recordSize;
  int maxCount;
  int count;
  int lowest, highest;
  int checkCounter;  // survives unregistering and registering again
  DebugCriticalSection guard;
  HandleCreateCallback onCreate;
  HandleDeleteCallback onDelete;
  HandleDumpCallback onDump;
  char16_t name[kHandleNameUnits];
  int deferredCount;
  HandleListNode deferredHead, deferredTail;
};

// The process-wide state record of the handle manager.
struct HandleManagerState {
  HandleTypeTable types[kHandleTypeCount];
  HandleLoaderPool loaderPool;
};

extern HandleManagerState HandleManager;

// ---- The types of this library: number, name and table size
struct HandleTypeDescription {
  int type;
  const char* name;
  int maxCount;
};
// Null for a type number this library does not register.
const HandleTypeDescription* FindHandleTypeDescription(int type);
// RegisterHandleType with the name and maximum count of the type's description.
int RegisterKnownHandleType(int type, int recordSize, HandleCreateCallback onCreate, HandleDeleteCallback onDelete,
                            HandleDumpCallback onDump);

// ---- Types
int RegisterHandleType(int type, int recordSize, int maxCount, HandleCreateCallback onCreate,
                       HandleDeleteCallback onDelete, HandleDumpCallback onDump, const char* name);
int UnregisterHandleType(int type);

// ---- Records
// reuseHandle: a former handle whose index and check value come back when
// its slot is free, else -1.
int CreateHandle(int type, int asyncFlag, int reuseHandle);
// Deleting a loading record now drops its task when that has not started
// and waits for it otherwise; with defer it is queued for the main thread.
int DeleteHandle(int handle, int defer, int deferWhenLoaded);
// Tries every selected record once, queued ones included.
int DeleteAllHandles(int type, HandleFilter filter);
HandleHeader* GetHandleRecord(int handle);  // validated, without the lock
// The same, also checking that the handle is of the given type.
HandleHeader* GetHandleRecordOfType(int handle, int type);
int IsHandleTypeRegistered(int type);
// Every live record of the type in index order, without the lock (the
// caller keeps the records alive, as the restore routine does).
void ForEachHandleRecord(int type, void (*visit)(HandleHeader* record, void* context), void* context);
int ResizeHandleRecord(int handle, int newSize);
int SetHandleLostFlag(int handle, int* lostFlag);
// Calls the type's dump callback for every live record, in creation order.
int DumpHandles(int type);

// ---- Asynchronous loading
int IsHandleLoading(int handle);
int AddHandleAsyncLoad(int handle, int task);
int EndHandleAsyncLoad(int handle);
// Queues the task and records it on the handle (asyncCount + 1, asyncTask)
// in one step under the type's guard, so the task cannot end the load
// before it was counted. The task index, or -1 (the caller frees the task).
int QueueHandleAsyncTask(int handle, AsyncTask* task);
int WaitHandleLoaded(int handle);

// ---- Deferred deletion (main thread)
int ProcessDeferredDeletes(int wait);

// The parts of a handle value.
inline int HandleTypeOf(int handle) { return (handle & kHandleTypeMask) >> kHandleTypeShift; }
inline int HandleIndexOf(int handle) { return handle & kHandleIndexMask; }
inline int HandleCheckOf(int handle) { return (handle & kHandleCheckMask) >> kHandleCheckShift; }
