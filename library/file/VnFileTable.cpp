// The open-file table. Slots are allocated lazily in blocks so that an idle
// library does not hold 32,768 records.
#include "file/VnFileTable.h"

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "system/VnDebugCriticalSection.h"
#include "system/VnWinAPI.h"

namespace {

struct OpenFileTableState {
  int initialised;
  DebugCriticalSection lock;
  OpenFileSlot* slots;  // kOpenFileLimit entries once needed
  int openCount;
  int searchFrom;       // next slot to try, so that handles are not reused at once
};

OpenFileTableState OpenFiles;

bool EnsureTable() {
  if (!OpenFiles.initialised) {
    DebugCriticalSectionInit(&OpenFiles.lock);
    OpenFiles.initialised = 1;
  }
  return true;
}

OpenFileSlot* SlotOf(FileStreamHandle handle) {
  if ((handle & 0xF0000000u) != kStreamHandleTag || OpenFiles.slots == nullptr) return nullptr;
  uint32_t index = handle & 0x0FFFFFFFu;
  if (index >= static_cast<uint32_t>(kOpenFileLimit)) return nullptr;
  OpenFileSlot* slot = &OpenFiles.slots[index];
  return slot->used ? slot : nullptr;
}

// Takes a free slot under the lock; 0 on failure with the log line.
FileStreamHandle TakeSlot(int kind, PlainFile* plain, void* entry) {
  VN_LOCK(&OpenFiles.lock);
  if (OpenFiles.slots == nullptr) {
    OpenFiles.slots = static_cast<OpenFileSlot*>(VN_ALLOC_ZERO(sizeof(OpenFileSlot) * kOpenFileLimit));
    if (OpenFiles.slots == nullptr) {
      VN_UNLOCK(&OpenFiles.lock);
      LogText(u"ファイルの情報を格納するメモリの確保に失敗しました\n");
      return 0;
    }
  }
  if (OpenFiles.openCount >= kOpenFileLimit) {
    VN_UNLOCK(&OpenFiles.lock);
    LogText(u"同時に開けるファイルの数が限界を超えました\n");
    return 0;
  }
  int index = OpenFiles.searchFrom;
  while (OpenFiles.slots[index].used) index = (index + 1) % kOpenFileLimit;
  OpenFiles.searchFrom = (index + 1) % kOpenFileLimit;
  OpenFileSlot& slot = OpenFiles.slots[index];
  slot.used = 1;
  slot.kind = kind;
  slot.plain = plain;
  slot.entry = entry;
  ++OpenFiles.openCount;
  VN_UNLOCK(&OpenFiles.lock);
  return kStreamHandleTag | static_cast<uint32_t>(index);
}

FileStreamHandle ArchiveAwareOpen(const char16_t* path, int useCache, int, int async) {
  return FileTableOpenPlain(path, useCache, async);
}

const FileAccessTable kArchiveAwareTable = {
    ArchiveAwareOpen, FileTableClose,     FileTableTell,    FileTableSeek, FileTableRead,
    FileTableEof,     FileTableIdleCheck, FileTableGetKind, PlainChDir,    PlainGetDir,
    PlainGetDirS,     PlainFindFirst,     PlainFindNext,    PlainFindClose};

}  // namespace

const FileAccessTable* GetArchiveFileAccessTable() { return &kArchiveAwareTable; }

FileStreamHandle FileTableOpenPlain(const char16_t* path, int useCache, int async) {
  EnsureTable();
  PlainFile* plain = PlainFileOpen(path, useCache, async);
  if (plain == nullptr) return 0;
  FileStreamHandle handle = TakeSlot(kOpenFilePlain, plain, nullptr);
  if (handle == 0) PlainFileClose(plain);
  return handle;
}

int FileTableClose(FileStreamHandle handle) {
  EnsureTable();
  VN_LOCK(&OpenFiles.lock);
  OpenFileSlot* slot = SlotOf(handle);
  if (slot == nullptr) {
    VN_UNLOCK(&OpenFiles.lock);
    return -1;
  }
  PlainFile* plain = slot->plain;
  slot->used = 0;
  slot->plain = nullptr;
  slot->entry = nullptr;
  --OpenFiles.openCount;
  VN_UNLOCK(&OpenFiles.lock);
  return PlainFileClose(plain);
}

int64_t FileTableTell(FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  return slot == nullptr ? -1 : PlainFileTell(slot->plain);
}

int FileTableSeek(FileStreamHandle handle, int64_t offset, int origin) {
  OpenFileSlot* slot = SlotOf(handle);
  return slot == nullptr ? -1 : PlainFileSeek(slot->plain, offset, origin);
}

size_t FileTableRead(void* buffer, size_t elementSize, size_t count, FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  return slot == nullptr ? 0 : PlainFileRead(buffer, elementSize, count, slot->plain);
}

int FileTableEof(FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  return slot == nullptr ? -1 : PlainFileEof(slot->plain);
}

int FileTableIdleCheck(FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  return slot == nullptr ? 1 : PlainFileIdleCheck(slot->plain);
}

int FileTableGetKind(FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  return slot == nullptr ? -1 : slot->kind;
}

int FileTableOpenCount() { return OpenFiles.openCount; }

int FileTableEnd() {
  if (!OpenFiles.initialised) return 0;
  if (OpenFiles.slots != nullptr) {
    for (int i = 0; i < kOpenFileLimit; ++i) {
      if (OpenFiles.slots[i].used) FileTableClose(kStreamHandleTag | static_cast<uint32_t>(i));
    }
    VN_FREE(OpenFiles.slots);
    OpenFiles.slots = nullptr;
  }
  OpenFiles.openCount = 0;
  OpenFiles.searchFrom = 0;
  DebugCriticalSectionDelete(&OpenFiles.lock);
  OpenFiles.initialised = 0;
  return 0;
}
