// The handle manager. One table per type; a record is found from its handle
// with two masks and one slot read, and a stale handle fails on the check
// value. Loader threads create records and move the async counters under the
// type's guard; deletion of a record in use is queued and finished on the
// main thread, within about 1 ms per pump.
#include "VnHandle.h"

#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "base/VnClock.h"
#include "base/VnWinAPI.h"

// Shared by every function here: the type tables, indexed by type number, and the loader pool's
// entry points. Records and counters change under the guard of their own type, while lookups read
// the slots without it. That is why fields read outside the guard are written with release stores
// and read with acquire loads.
HandleManagerState HandleManager;

namespace {

// The third value is the slot count of the type's table. Graph takes the whole 18-bit index field,
// 2^18 = 262144, so it could not grow without a wider field.
const HandleTypeDescription kKnownHandleTypes[] = {
    {VN_HANDLETYPE_GRAPH, "Graph", 262144},
    {VN_HANDLETYPE_SOFTIMAGE, "SoftImage", 8192},
    {VN_HANDLETYPE_SOUND, "Sound", 32768},
    {VN_HANDLETYPE_SOFTSOUND, "SoftSound", 8192},
    {VN_HANDLETYPE_MUSIC, "Music", 256},
    {VN_HANDLETYPE_MOVIE, "Movie", 100},
    {VN_HANDLETYPE_MASK, "Mask", 32768},
    {VN_HANDLETYPE_FONT, "Font", 256},
    {VN_HANDLETYPE_SHADER, "Shader", 4096},
    {VN_HANDLETYPE_MODELBASE, "ModelBase", 32768},
    {VN_HANDLETYPE_MODEL, "Model", 32768},
    {VN_HANDLETYPE_VERTEXBUFFER, "VertexBuffer", 16384},
    {VN_HANDLETYPE_INDEXBUFFER, "IndexBuffer", 16384},
    {VN_HANDLETYPE_FILE, "File", 32768},
    {VN_HANDLETYPE_SHADOWMAP, "ShadowMap", 8192},
    {VN_HANDLETYPE_SHADERCONSTANTBUFFER, "ShaderConstantBuffer", 32768},
    {VN_HANDLETYPE_LIVE2DMODEL, "Live2DModel", 32768},
};

constexpr int kMaxHandleIndexCount = kHandleIndexMask + 1;

// With no pool set, no thread counts as the main thread, so WaitHandleLoaded and
// ProcessDeferredDeletes return -1.
int PoolIsMainThread() {
  return HandleManager.loaderPool.isMainThread != nullptr ? HandleManager.loaderPool.isMainThread() : 0;
}

HandleTypeTable* TableOf(int type);
HandleHeader* FindValidRecord(int handle);
void InitList(HandleListNode* head, HandleListNode* tail);
void AppendNode(HandleListNode* tail, HandleListNode* node, HandleHeader* record);
void UnlinkNode(HandleListNode* node);
void QueueDeferred(HandleTypeTable* table, HandleHeader* record);
void UnqueueDeferred(HandleTypeTable* table, HandleHeader* record);
int DeleteLocked(HandleTypeTable* table, int handle);
int DeleteNow(int handle);
void FreeRecordLocked(HandleTypeTable* table, HandleHeader* record);
void ConvertTypeName(const char* name, char16_t* dest);
// Pairs with the release stores on registered, asyncCount and deferredCount: a thread that sees
// the new value also sees what was written before it.
int LoadInt(const int* value) { return __atomic_load_n(value, __ATOMIC_ACQUIRE); }
int PoolAddTask(AsyncTask* task);
int PoolDropTask(int task, int onlyIfNotStarted);
void PoolWaitTask(int task);
void PoolRunMainThreadShare();
int PoolIsMainThread();

}  // namespace

// Members of the pool may be null; the Pool... wrappers below then answer with -1 or 0, or do
// nothing.
void SetHandleLoaderPool(const HandleLoaderPool& pool) { HandleManager.loaderPool = pool; }

// ---- The types of this library

const HandleTypeDescription* FindHandleTypeDescription(int type) {
  for (const HandleTypeDescription& d : kKnownHandleTypes) {
    if (d.type == type) return &d;
  }
  return nullptr;
}

// Takes the slot count and the name from the list above, so the caller gives only the record size
// and the callbacks. A type missing from the list gives -1.
int RegisterKnownHandleType(int type, int recordSize, HandleCreateCallback onCreate, HandleDeleteCallback onDelete,
                            HandleDumpCallback onDump) {
  const HandleTypeDescription* d = FindHandleTypeDescription(type);
  if (d == nullptr) return -1;
  return RegisterHandleType(type, recordSize, d->maxCount, onCreate, onDelete, onDump, d->name);
}

// ---- Types

int RegisterHandleType(int type, int recordSize, int maxCount, HandleCreateCallback onCreate,
                       HandleDeleteCallback onDelete, HandleDumpCallback onDump, const char* name) {
  HandleTypeTable* t = TableOf(type);
  if (t == nullptr || t->registered) return -1;
  // The index field has 18 bits, and every record starts with the header.
  if (recordSize < static_cast<int>(sizeof(HandleHeader)) || maxCount < 1 || maxCount > kMaxHandleIndexCount) {
    return -1;
  }
  HandleHeader** slots = static_cast<HandleHeader**>(VN_ALLOC_ZERO(sizeof(HandleHeader*) * maxCount));
  if (slots == nullptr) return -1;

  // The check counter outlives the clearing, here and in UnregisterHandleType. If it restarted, a
  // handle from the earlier registration could match a new record with the same index and check
  // value.
  int checkCounter = t->checkCounter;
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  t->checkCounter = checkCounter;
  t->slots = slots;
  InitList(&t->listHead, &t->listTail);
  InitList(&t->deferredHead, &t->deferredTail);
  t->typeBits = type << kHandleTypeShift;
  t->recordSize = recordSize;
  t->maxCount = maxCount;
  t->onCreate = onCreate;
  t->onDelete = onDelete;
  t->onDump = onDump;
  ConvertTypeName(name, t->name);
  DebugCriticalSectionInit(&t->guard);
  // Stored last: a lookup without the guard that sees 1 here also finds the slots, the limits and
  // the guard ready.
  __atomic_store_n(&t->registered, 1, __ATOMIC_RELEASE);
  return 0;
}

int UnregisterHandleType(int type) {
  HandleTypeTable* t = TableOf(type);
  if (t == nullptr || !t->registered) return -1;
  // Runs the delete callbacks and waits for pending loads. FreeRecordLocked below calls no
  // callback, so kept records are simply freed.
  DeleteAllHandles(type, nullptr);

  // Records whose delete callback kept them cannot outlive their table.
  VN_LOCK(&t->guard);
  while (t->listHead.next != &t->listTail) FreeRecordLocked(t, t->listHead.next->record);
  // Cleared before the slots go away, so that new lookups and creations are turned down from here
  // on.
  __atomic_store_n(&t->registered, 0, __ATOMIC_RELEASE);
  HandleHeader** slots = t->slots;
  // A lookup that passed the registered test just before it was cleared can still meet this null,
  // which FindValidRecord checks for.
  t->slots = nullptr;
  VN_UNLOCK(&t->guard);

  VN_FREE(slots);
  DebugCriticalSectionDelete(&t->guard);
  int checkCounter = t->checkCounter;
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  t->checkCounter = checkCounter;
  return 0;
}

// ---- Records

int CreateHandle(int type, int asyncFlag, int reuseHandle) {
  // The index is chosen first, then the record is allocated, filled, linked and published in its
  // slot, all under the guard. A failure on the way leaves the counts, the bounds and the check
  // counter unchanged.
  HandleTypeTable* t = TableOf(type);
  if (t == nullptr || !LoadInt(&t->registered)) return -1;
  VN_LOCK(&t->guard);

  if (t->count >= t->maxCount) {
    // The guard is released before logging, so other threads are not held up by the message.
    VN_UNLOCK(&t->guard);
    LogFormat(u"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", t->name, t->maxCount);
    return -1;
  }

  // A reuse handle outside the table cannot give its index back.
  int index = -1;
  bool reused = false;
  // The slot must also be empty; when another record has taken it, the reuse request is ignored
  // and a fresh index is chosen.
  if (reuseHandle >= 0 && HandleIndexOf(reuseHandle) < t->maxCount && t->slots[HandleIndexOf(reuseHandle)] == nullptr) {
    index = HandleIndexOf(reuseHandle);
    reused = true;
  } else if (t->count == 0) {
    index = 0;
  } else if (t->highest + 1 < t->maxCount) {
    // Growing upwards avoids a search. With 100 slots and live indexes 5 to 99, 100 is out of
    // range, so the next branch takes index 4.
    index = t->highest + 1;
  } else if (t->lowest >= 2) {
    index = t->lowest - 1;
  } else {
    // Reached when the live range touches both ends of the table, or starts at 1. Since count is
    // below maxCount, an empty slot exists and the scan stops on it.
    for (index = 0; index < t->maxCount && t->slots[index] != nullptr; ++index) {
    }
  }

  HandleHeader* record = static_cast<HandleHeader*>(VN_ALLOC_ZERO(t->recordSize));
  if (record == nullptr) {
    VN_UNLOCK(&t->guard);
    LogFormat(u"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", t->name);
    return -1;
  }

  int check;
  if (reused) {
    // Keeping the old check value makes the new handle equal to reuseHandle when the type is the
    // same, so copies of that number held elsewhere work again. The counter does not move.
    check = HandleCheckOf(reuseHandle);
  } else {
    // Each fresh record takes the next check value, wrapping to 0 after kHandleCheckMax. An index
    // used again therefore gets a different handle until the counter has gone all the way round.
    t->checkCounter = t->checkCounter >= kHandleCheckMax ? 0 : t->checkCounter + 1;
    check = t->checkCounter;
  }

  record->check = check;
  record->size = t->recordSize;
  // A record created with asyncFlag counts as loading from the start and needs a matching
  // EndHandleAsyncLoad. No task is known for it, so waiters poll the count instead.
  record->asyncCount = asyncFlag ? 1 : 0;
  record->asyncTask = -1;
  record->onLoaded = nullptr;
  record->onLoadedParameter = nullptr;
  // Must be set before AppendNode, which copies the handle into the list node.
  record->handle = (check << kHandleCheckShift) | t->typeBits | index;

  if (t->count == 0) {
    t->lowest = t->highest = index;
  } else {
    if (index < t->lowest) t->lowest = index;
    if (index > t->highest) t->highest = index;
  }
  ++t->count;

  AppendNode(&t->listTail, &record->listNode, record);
  __atomic_store_n(&t->slots[index], record, __ATOMIC_RELEASE);
  // Runs under the guard with the record already in its slot, so the callback can look the record
  // up by its handle.
  if (t->onCreate != nullptr) t->onCreate(record);
  // Read before the guard is released, because another thread may delete the record right after
  // that.
  int handle = record->handle;
  VN_UNLOCK(&t->guard);
  return handle;
}

int DeleteHandle(int handle, int defer, int deferWhenLoaded) {
  // The first lookup turns bad handles away without locking and proves that the type has a table,
  // so TableOf cannot return nullptr. The lookup is repeated under the guard because the record
  // may have gone in between. Other functions here follow the same pattern.
  if (FindValidRecord(handle) == nullptr) return -1;
  HandleTypeTable* t = TableOf(HandleTypeOf(handle));
  VN_LOCK(&t->guard);
  HandleHeader* record = FindValidRecord(handle);
  // A record already queued counts as deleted for the caller; queueing it again would link its one
  // deferred node twice.
  if (record == nullptr || record->deferred) {
    VN_UNLOCK(&t->guard);
    return -1;
  }
  // Either flag queues the record at once. ProcessDeferredDeletes leaves it alone until its async
  // count is 0, so a pending load is not waited for here.
  if (defer || deferWhenLoaded) {
    QueueDeferred(t, record);
    VN_UNLOCK(&t->guard);
    return 0;
  }
  int result = DeleteLocked(t, handle);
  VN_UNLOCK(&t->guard);
  return result;
}

// Deletes the records for which the filter returns 0, or all of them without a filter. Records
// created meanwhile at an index already passed are not visited.
int DeleteAllHandles(int type, HandleFilter filter) {
  HandleTypeTable* t = TableOf(type);
  if (t == nullptr || !LoadInt(&t->registered)) return -1;
  // Each record is tried once: one that its delete callback keeps, or one
  // queued for later, must not be found again and again.
  int from = 0;
  for (;;) {
    int found = -1;
    VN_LOCK(&t->guard);
    if (t->count > 0) {
      for (int i = from > t->lowest ? from : t->lowest; i <= t->highest; ++i) {
        HandleHeader* record = t->slots[i];
        if (record != nullptr && (filter == nullptr || filter(record) == 0)) {
          found = record->handle;
          from = i + 1;
          break;
        }
      }
    }
    // Released before the deletion, since DeleteNow takes the guard itself. Only the handle is
    // carried over, so a record that vanishes in between just fails the lookup.
    VN_UNLOCK(&t->guard);
    if (found == -1) break;
    DeleteNow(found);
  }
  return 0;
}

// The pointer lasts only until the record is deleted or resized; ResizeHandleRecord may move it.
// Code that works for longer should keep the handle and look it up again.
HandleHeader* GetHandleRecord(int handle) { return FindValidRecord(handle); }

HandleHeader* GetHandleRecordOfType(int handle, int type) {
  if (handle < 0 || HandleTypeOf(handle) != type) return nullptr;
  return FindValidRecord(handle);
}

int ResizeHandleRecord(int handle, int newSize) {
  if (newSize < static_cast<int>(sizeof(HandleHeader)) || FindValidRecord(handle) == nullptr) return -1;
  HandleTypeTable* t = TableOf(HandleTypeOf(handle));
  VN_LOCK(&t->guard);
  HandleHeader* record = FindValidRecord(handle);
  if (record == nullptr) {
    VN_UNLOCK(&t->guard);
    return -1;
  }
  int oldSize = record->size;
  // The record may move, so every pointer into it has to be renewed before the guard is released:
  // both neighbours in each list and the slot. A failure returns with slot, size and links as they
  // were.
  HandleHeader* moved = static_cast<HandleHeader*>(VN_REALLOC(record, newSize));
  if (moved == nullptr) {
    VN_UNLOCK(&t->guard);
    return -1;
  }
  // Added bytes start as zero, just as in a newly created record. Growing from 200 to 260 bytes
  // clears bytes 200 to 259.
  if (newSize > oldSize) std::memset(reinterpret_cast<char*>(moved) + oldSize, 0, newSize - oldSize);
  moved->size = newSize;
  // The list nodes live inside the record: the neighbours must point at
  // the new place.
  moved->listNode.record = moved;
  moved->listNode.previous->next = &moved->listNode;
  moved->listNode.next->previous = &moved->listNode;
  // The deferred node is linked only while this flag is set; otherwise its neighbour pointers are
  // null and must not be followed.
  if (moved->deferred) {
    moved->deferredNode.record = moved;
    moved->deferredNode.previous->next = &moved->deferredNode;
    moved->deferredNode.next->previous = &moved->deferredNode;
  }
  __atomic_store_n(&t->slots[HandleIndexOf(handle)], moved, __ATOMIC_RELEASE);
  VN_UNLOCK(&t->guard);
  return 0;
}

// The int belongs to the caller and receives -1 when the record is freed. It must stay alive as
// long as the record does, or be replaced here by nullptr first.
int SetHandleLostFlag(int handle, int* lostFlag) {
  if (FindValidRecord(handle) == nullptr) return -1;
  HandleTypeTable* t = TableOf(HandleTypeOf(handle));
  VN_LOCK(&t->guard);
  HandleHeader* record = FindValidRecord(handle);
  if (record != nullptr) record->lostFlag = lostFlag;
  VN_UNLOCK(&t->guard);
  return record != nullptr ? 0 : -1;
}

int DumpHandles(int type) {
  HandleTypeTable* t = TableOf(type);
  if (t == nullptr || !LoadInt(&t->registered)) return -1;
  VN_LOCK(&t->guard);
  if (t->onDump != nullptr) {
    // Goes through the records in the order of their creation. The next link is read after the
    // callback, so onDump must not delete the record it is given.
    for (HandleListNode* n = t->listHead.next; n != &t->listTail; n = n->next) t->onDump(n->record);
  }
  VN_UNLOCK(&t->guard);
  return 0;
}

int IsHandleTypeRegistered(int type) {
  return type > 0 && type < kHandleTypeCount && LoadInt(&HandleManager.types[type].registered) ? 1 : 0;
}

void ForEachHandleRecord(int type, void (*visit)(HandleHeader* record, void* context), void* context) {
  if (!IsHandleTypeRegistered(type)) return;
  const HandleTypeTable& table = HandleManager.types[type];
  // Visits in index order, where DumpHandles follows creation order. Count and highest are read
  // again on every pass, so the loop ends early if the visitor deletes the last record.
  for (int i = table.lowest; table.count > 0 && i <= table.highest; ++i) {
    if (table.slots[i] != nullptr) visit(table.slots[i], context);
  }
}

// ---- Asynchronous loading

int IsHandleLoading(int handle) {
  HandleHeader* record = FindValidRecord(handle);
  if (record == nullptr) return -1;
  // Gives 1 while at least one load is pending and 0 when none is; -1 is kept for an invalid
  // handle, so the result is not a plain truth value.
  return LoadInt(&record->asyncCount) != 0 ? 1 : 0;
}

int AddHandleAsyncLoad(int handle, int task) {
  if (FindValidRecord(handle) == nullptr) return -1;
  HandleTypeTable* t = TableOf(HandleTypeOf(handle));
  VN_LOCK(&t->guard);
  HandleHeader* record = FindValidRecord(handle);
  if (record != nullptr) {
    __atomic_store_n(&record->asyncCount, record->asyncCount + 1, __ATOMIC_RELEASE);
    // Only the newest task is remembered. The places that act on asyncTask therefore first check
    // that exactly one load is pending.
    record->asyncTask = task;
  }
  VN_UNLOCK(&t->guard);
  return record != nullptr ? 0 : -1;
}

int EndHandleAsyncLoad(int handle) {
  if (FindValidRecord(handle) == nullptr) return -1;
  HandleTypeTable* t = TableOf(HandleTypeOf(handle));
  VN_LOCK(&t->guard);
  HandleHeader* record = FindValidRecord(handle);
  // Without a pending load there is nothing to end; going below 0 would
  // leave the record "loading" for good.
  if (record == nullptr || record->asyncCount <= 0) {
    VN_UNLOCK(&t->guard);
    return -1;
  }
  __atomic_store_n(&record->asyncCount, record->asyncCount - 1, __ATOMIC_RELEASE);
  // Only the last load goes on to the callback: with three pending, the first two calls return
  // here with the count at 2 and then 1.
  if (record->asyncCount != 0) {
    VN_UNLOCK(&t->guard);
    return 0;
  }
  record->asyncTask = -1;
  // Copied while the guard is held, because the record may be gone by the time the callback is
  // called.
  void (*onLoaded)(int, void*) = record->onLoaded;
  void* parameter = record->onLoadedParameter;
  VN_UNLOCK(&t->guard);

  // Outside the guard: the callback may delete the record itself.
  if (onLoaded != nullptr) onLoaded(handle, parameter);

  VN_LOCK(&t->guard);
  record = FindValidRecord(handle);
  // The callback may have deleted the record, queued it or started another load, so everything is
  // checked again before queueing.
  if (record != nullptr && record->deleteWhenLoaded && record->asyncCount == 0 && !record->deferred) {
    QueueDeferred(t, record);
  }
  VN_UNLOCK(&t->guard);
  return 0;
}

int QueueHandleAsyncTask(int handle, AsyncTask* task) {
  if (task == nullptr || FindValidRecord(handle) == nullptr) return -1;
  HandleTypeTable* t = TableOf(HandleTypeOf(handle));
  VN_LOCK(&t->guard);
  HandleHeader* record = FindValidRecord(handle);
  // The task is added while the guard is held. A worker that finishes at once then waits in
  // EndHandleAsyncLoad until the count below has been raised, instead of finding 0 and failing.
  int index = record != nullptr ? PoolAddTask(task) : -1;
  if (index >= 0) {
    __atomic_store_n(&record->asyncCount, record->asyncCount + 1, __ATOMIC_RELEASE);
    record->asyncTask = index;
  }
  VN_UNLOCK(&t->guard);
  return index;
}

int WaitHandleLoaded(int handle) {
  if (!PoolIsMainThread() || FindValidRecord(handle) == nullptr) return -1;
  HandleTypeTable* t = TableOf(HandleTypeOf(handle));
  // Remembers the task already waited for. If the count is still 1 afterwards, the loop turns to
  // polling instead of asking for the same task again.
  int waitedTask = -1;
  for (;;) {
    VN_LOCK(&t->guard);
    HandleHeader* record = FindValidRecord(handle);
    int count = record != nullptr ? record->asyncCount : 0;
    int task = record != nullptr ? record->asyncTask : -1;
    // Count and task are a snapshot taken under the guard; after this the record pointer is only
    // compared with null, never followed.
    VN_UNLOCK(&t->guard);
    if (record == nullptr) return -1;
    if (count == 0) return 0;
    // One load with a known task: run it now on the priority worker
    // instead of waiting behind older tasks.
    if (count == 1 && task >= 0 && task != waitedTask) {
      waitedTask = task;
      PoolWaitTask(task);
      continue;
    }
    PoolRunMainThreadShare();
    WinAPI.Sleep(1);
  }
}

// ---- Deferred deletion

int ProcessDeferredDeletes(int wait) {
  if (!PoolIsMainThread()) return -1;
  int start = GetMillisecondClock();
  for (;;) {
    int remaining = 0;
    for (int type = 1; type < kHandleTypeCount; ++type) {
      HandleTypeTable* t = &HandleManager.types[type];
      // The count is read without the guard so that types with an empty queue cost no lock; a
      // record queued just afterwards is picked up by a later pass.
      if (!LoadInt(&t->registered) || LoadInt(&t->deferredCount) == 0) continue;
      VN_LOCK(&t->guard);
      for (;;) {
        HandleHeader* ready = nullptr;
        // The search restarts at the head after each deletion, because the node just handled has
        // left the list.
        for (HandleListNode* n = t->deferredHead.next; n != &t->deferredTail; n = n->next) {
          if (n->record->asyncCount == 0) {
            ready = n->record;
            break;
          }
        }
        if (ready == nullptr) break;
        DeleteLocked(t, ready->handle);
        // Tested after the deletion, so each type with a ready record loses at least one per pass
        // even when earlier types have used up the time. It leaves only this type's loop.
        if (GetMillisecondClock() - start > 1) break;
      }
      remaining += t->deferredCount;
      VN_UNLOCK(&t->guard);
    }
    if (!wait || remaining == 0) return 0;
    PoolRunMainThreadShare();
    WinAPI.Sleep(0);
  }
}

// ---- Internal helpers

namespace {

int PoolAddTask(AsyncTask* task) {
  const HandleLoaderPool& pool = HandleManager.loaderPool;
  return pool.addTask != nullptr ? pool.addTask(task) : -1;
}

int PoolDropTask(int task, int onlyIfNotStarted) {
  const HandleLoaderPool& pool = HandleManager.loaderPool;
  // Without a pool the answer is -1, not 0, so DeleteLocked does not take the task for dropped and
  // waits for the count instead.
  return pool.dropTask != nullptr ? pool.dropTask(task, onlyIfNotStarted) : -1;
}

void PoolWaitTask(int task) {
  if (HandleManager.loaderPool.waitTask != nullptr) HandleManager.loaderPool.waitTask(task);
}

void PoolRunMainThreadShare() {
  if (HandleManager.loaderPool.runMainThreadShare != nullptr) HandleManager.loaderPool.runMainThreadShare();
}

HandleTypeTable* TableOf(int type) {
  // Type 0 has no usable table, so it can never be registered and valid types start at 1.
  if (type < 1 || type >= kHandleTypeCount) return nullptr;
  return &HandleManager.types[type];
}

// Takes no guard, so it can be called with or without one. The type field picks the table, the
// index picks the slot, and the check value tells the present record from an earlier one in the
// same slot.
HandleHeader* FindValidRecord(int handle) {
  if (handle < 0) return nullptr;
  HandleTypeTable* t = &HandleManager.types[HandleTypeOf(handle)];
  if (!LoadInt(&t->registered)) return nullptr;
  int index = HandleIndexOf(handle);
  // The index field can hold more than a table has slots: a Music handle could carry index 300,
  // but that table has only 256.
  if (index >= t->maxCount) return nullptr;
  HandleHeader** slots = __atomic_load_n(&t->slots, __ATOMIC_ACQUIRE);
  if (slots == nullptr) return nullptr;
  HandleHeader* record = __atomic_load_n(&slots[index], __ATOMIC_ACQUIRE);
  if (record == nullptr) return nullptr;
  // If a slot held check value 7 and its next record got 8, the old handle still reaches the slot
  // but fails here.
  if ((record->check << kHandleCheckShift) != (handle & kHandleCheckMask)) return nullptr;
  return record;
}

// Head and tail are fixed end nodes without a record. Every real node thus has a neighbour on both
// sides, and linking or unlinking needs no null tests.
void InitList(HandleListNode* head, HandleListNode* tail) {
  head->handle = tail->handle = -1;
  head->record = tail->record = nullptr;
  head->previous = nullptr;
  head->next = tail;
  tail->previous = head;
  tail->next = nullptr;
}

void AppendNode(HandleListNode* tail, HandleListNode* node, HandleHeader* record) {
  node->handle = record->handle;
  node->record = record;
  node->previous = tail->previous;
  node->next = tail;
  tail->previous->next = node;
  tail->previous = node;
}

void UnlinkNode(HandleListNode* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
  // The cleared links mean that a node must not be unlinked twice; UnqueueDeferred relies on the
  // deferred flag to prevent that.
  node->previous = node->next = nullptr;
}

// The caller holds the guard and has checked that the record is not queued yet.
void QueueDeferred(HandleTypeTable* table, HandleHeader* record) {
  AppendNode(&table->deferredTail, &record->deferredNode, record);
  record->deferred = 1;
  __atomic_store_n(&table->deferredCount, table->deferredCount + 1, __ATOMIC_RELEASE);
}

void UnqueueDeferred(HandleTypeTable* table, HandleHeader* record) {
  if (!record->deferred) return;
  UnlinkNode(&record->deferredNode);
  record->deferred = 0;
  __atomic_store_n(&table->deferredCount, table->deferredCount - 1, __ATOMIC_RELEASE);
}

// Deletes the record now; the guard is held on entry and on return, but is
// released while a load of the record is waited for.
int DeleteLocked(HandleTypeTable* table, int handle) {
  HandleHeader* record = FindValidRecord(handle);
  if (record == nullptr) return -1;
  while (record->asyncCount != 0) {
    // A task that has not started yet can simply be dropped; a running one
    // is waited for. Only a single pending load is known by its task.
    if (record->asyncCount == 1 && record->asyncTask >= 0 && PoolDropTask(record->asyncTask, 1) == 0) break;
    // EndHandleAsyncLoad needs this guard to lower the count, so waiting with the guard held would
    // never end.
    VN_UNLOCK(&table->guard);
    for (;;) {
      HandleHeader* current = FindValidRecord(handle);
      if (current == nullptr || LoadInt(&current->asyncCount) == 0) break;
      PoolRunMainThreadShare();
      WinAPI.Sleep(0);
    }
    VN_LOCK(&table->guard);
    // Someone else may have deleted it while the guard was free.
    record = FindValidRecord(handle);
    if (record == nullptr) return -1;
  }

  // A callback that returns 1 keeps the record: its handle stays valid and the lost flag is
  // untouched. It is still taken off the deferred queue, or ProcessDeferredDeletes would pick it
  // again and again.
  if (table->onDelete != nullptr && table->onDelete(record) == 1) {
    UnqueueDeferred(table, record);
    return 0;
  }
  FreeRecordLocked(table, record);
  return 0;
}

// Unlike DeleteHandle, this also accepts records already queued, so DeleteAllHandles removes them
// at once.
int DeleteNow(int handle) {
  if (FindValidRecord(handle) == nullptr) return -1;
  HandleTypeTable* t = TableOf(HandleTypeOf(handle));
  VN_LOCK(&t->guard);
  int result = DeleteLocked(t, handle);
  VN_UNLOCK(&t->guard);
  return result;
}

void FreeRecordLocked(HandleTypeTable* table, HandleHeader* record) {
  // Read first, since the record is freed before the bounds are adjusted.
  int index = HandleIndexOf(record->handle);
  if (record->lostFlag != nullptr) *record->lostFlag = -1;
  UnlinkNode(&record->listNode);
  UnqueueDeferred(table, record);
  // The slot is emptied before the memory is freed, so that later lookups no longer reach the
  // record.
  __atomic_store_n(&table->slots[index], static_cast<HandleHeader*>(nullptr), __ATOMIC_RELEASE);
  VN_FREE(record);
  --table->count;

  if (table->count == 0) {
    table->lowest = table->highest = 0;
  } else if (index == table->highest) {
    // Moves the bound to the next live slot. With 2, 5 and 9 in use, freeing 9 steps down to 5,
    // while freeing 5 would leave both bounds alone.
    int i = index - 1;
    while (i > 0 && table->slots[i] == nullptr) --i;
    table->highest = i;
  } else if (index == table->lowest) {
    int i = index + 1;
    while (i < table->highest && table->slots[i] == nullptr) ++i;
    table->lowest = i;
  }
}

// The name arrives as narrow text; it is kept in UTF-16 for the messages.
void ConvertTypeName(const char* name, char16_t* dest) {
  dest[0] = 0;
  if (name == nullptr) return;
  // The capacity is given in bytes, hence the factor sizeof(char16_t); -1 stands in place of a
  // length for the name.
  int bytes = ConvertString(name, -1, GetNarrowCharCode(), dest, kHandleNameUnits * sizeof(char16_t),
                            VN_CHARCODE_UTF16LE);
  if (bytes <= 0) {
    // Without a usable narrow code the (ASCII) names are taken as they are.
    int i = 0;
    // The cast stops sign extension: a byte 0xE9 becomes 0x00E9 and not 0xFFE9 where char is
    // signed.
    for (; i < kHandleNameUnits - 1 && name[i] != 0; ++i) dest[i] = static_cast<unsigned char>(name[i]);
    dest[i] = 0;
  }
  // Ends the name within the array even if the conversion filled all of it.
  dest[kHandleNameUnits - 1] = 0;
}

}  // namespace
