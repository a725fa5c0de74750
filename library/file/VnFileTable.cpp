// The open-file table and the archive-aware file access that the
// file-access table holds: a path is looked for in an archive standing in
// for one of its directories before the plain file is opened.
#include "file/VnFileTable.h"

#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnArchive_.h"
#include "base/VnDebugCriticalSection.h"
#include "base/VnWinAPI.h"

// Gives out stream handles for plain files and for files inside archives, and passes each
// operation on a handle to the matching backend. An open reserves a slot, tries the archive and
// the plain file in the order GetArchivePlainFilesFirst asks for, then fills the slot with what
// was opened or gives it back. Later calls find the slot again from the handle and branch on its
// kind. This object holds the slot array and its counters, which change under the archive module
// lock. Directory searches use no slot: each has a heap record whose address is the search handle.
OpenFileTableState OpenFiles;

namespace {

// A directory search: platform or archive (16 bytes).
struct FindRecord {
  // kOpenFilePlain or kOpenFileArchive; it decides whether search is an operating system find
  // handle or an ArchiveSearch pointer.
  int kind;
  // The archive list reference to release when the search closes, or -1 for a plain search.
  int archiveIndex;
  intptr_t search;
};
// Two 4-byte ints and an 8-byte intptr_t make 16, so a 32-bit build stops here.
static_assert(sizeof(FindRecord) == 16);

// Filled by position, so the order must match the members of FileAccessTable. The
// current-directory calls go straight to the plain versions.
const FileAccessTable kArchiveAwareTable = {
    FileTableOpen,      FileTableClose,     FileTableTell,  FileTableSeek,      FileTableRead,
    FileTableEof,       FileTableIdleCheck, FileTableGetKind, PlainChDir,       PlainGetDir,
    PlainGetDirS,       FileTableFindFirst, FileTableFindNext, FileTableFindClose};

OpenFileSlot* SlotOf(FileStreamHandle handle);
int TakeSlot();
void FillSlot(int index, int kind, PlainFile* plain, ArchiveEntry* entry, int archiveIndex);
void FreeSlot(int index);
bool OpenInArchive(const char16_t* path, int async, ArchiveEntry** entry, int* archiveIndex);

}  // namespace

const FileAccessTable* GetArchiveFileAccessTable() { return &kArchiveAwareTable; }

// ---- Opening and closing

FileStreamHandle FileTableOpen(const char16_t* path, int useCache, int, int async) {
  if (path == nullptr) return 0;
  InitArchiveModule();
  // The slot index is reserved before any open, so each failure path after this point must call
  // FreeSlot.
  int index = TakeSlot();
  if (index < 0) return 0;
  ArchiveEntry* entry = nullptr;
  PlainFile* plain = nullptr;
  int archiveIndex = -1;
  // The second source is tried only when the first fails, so at most one of entry and plain ends
  // up set.
  if (GetArchivePlainFilesFirst()) {
    plain = PlainFileOpen(path, useCache, async);
    if (plain == nullptr) OpenInArchive(path, async, &entry, &archiveIndex);
  } else if (!OpenInArchive(path, async, &entry, &archiveIndex)) {
    plain = PlainFileOpen(path, useCache, async);
  }
  if (entry == nullptr && plain == nullptr) {
    FreeSlot(index);
    return 0;
  }
  FillSlot(index, entry != nullptr ? kOpenFileArchive : kOpenFilePlain, plain, entry, archiveIndex);
  // Slot 5 becomes 0xF0000005. The tag keeps a valid handle from being 0, which leaves 0 free to
  // mean failure.
  return kStreamHandleTag | static_cast<uint32_t>(index);
}

// Reserves, opens and fills like FileTableOpen but never looks in an archive, so the slot records
// archive index -1: there is no reference to release.
FileStreamHandle FileTableOpenPlain(const char16_t* path, int useCache, int async) {
  if (path == nullptr) return 0;
  InitArchiveModule();
  int index = TakeSlot();
  if (index < 0) return 0;
  PlainFile* plain = PlainFileOpen(path, useCache, async);
  if (plain == nullptr) {
    FreeSlot(index);
    return 0;
  }
  FillSlot(index, kOpenFilePlain, plain, nullptr, -1);
  return kStreamHandleTag | static_cast<uint32_t>(index);
}

int FileTableClose(FileStreamHandle handle) {
  DebugCriticalSection* lock = ArchiveModuleLock();
  VN_LOCK(lock);
  OpenFileSlot* slot = SlotOf(handle);
  if (slot == nullptr) {
    VN_UNLOCK(lock);
    return -1;
  }
  // The slot is copied and cleared under the lock, and the file is closed after unlocking, because
  // closing a plain file can wait for its reader thread. Closing the same handle again finds the
  // slot free and returns -1.
  OpenFileSlot closing = *slot;
  std::memset(slot, 0, sizeof(*slot));
  --OpenFiles.openCount;
  VN_UNLOCK(lock);
  if (closing.kind == kOpenFileArchive) {
    // The entry is closed while the archive reference taken at open is still held; only then is
    // that reference given up.
    ArchiveEntryClose(closing.entry);
    ArchiveListRelease(closing.archiveIndex);
    return 0;
  }
  return PlainFileClose(closing.plain);
}

// ---- Reading

int64_t FileTableTell(FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  if (slot == nullptr) return -1;
  return slot->kind == kOpenFileArchive ? ArchiveEntryTell(slot->entry) : PlainFileTell(slot->plain);
}

int FileTableSeek(FileStreamHandle handle, int64_t offset, int origin) {
  OpenFileSlot* slot = SlotOf(handle);
  if (slot == nullptr) return -1;
  return slot->kind == kOpenFileArchive ? ArchiveEntrySeek(slot->entry, offset, origin)
                                        : PlainFileSeek(slot->plain, offset, origin);
}

size_t FileTableRead(void* buffer, size_t elementSize, size_t count, FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  if (slot == nullptr) return 0;
  return slot->kind == kOpenFileArchive ? ArchiveEntryRead(buffer, elementSize, count, slot->entry)
                                        : PlainFileRead(buffer, elementSize, count, slot->plain);
}

int FileTableEof(FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  // PlainFileEof also reports the end as -1, so a loop reading until the end stops on a dead
  // handle.
  if (slot == nullptr) return -1;
  return slot->kind == kOpenFileArchive ? ArchiveEntryEof(slot->entry) : PlainFileEof(slot->plain);
}

int FileTableIdleCheck(FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  // A dead handle counts as idle, so a caller polling for completion does not wait forever.
  if (slot == nullptr) return 1;
  return slot->kind == kOpenFileArchive ? ArchiveEntryIdleCheck(slot->entry) : PlainFileIdleCheck(slot->plain);
}

int FileTableGetKind(FileStreamHandle handle) {
  OpenFileSlot* slot = SlotOf(handle);
  return slot == nullptr ? -1 : slot->kind;
}

int FileTableOpenCount() { return OpenFiles.openCount; }

// Closes the open slots through FileTableClose, so archive references are released too, then frees
// the array. A later open allocates a new one, because TakeSlot tests for null.
int FileTableEnd() {
  if (OpenFiles.slots == nullptr) return 0;
  for (int i = 0; i < kOpenFileLimit; ++i) {
    if (OpenFiles.slots[i].used == 1) FileTableClose(kStreamHandleTag | static_cast<uint32_t>(i));
  }
  DebugCriticalSection* lock = ArchiveModuleLock();
  VN_LOCK(lock);
  VN_FREE(OpenFiles.slots);
  OpenFiles.slots = nullptr;
  OpenFiles.openCount = 0;
  OpenFiles.searchFrom = 0;
  VN_UNLOCK(lock);
  return 0;
}

// ---- Directory search

intptr_t FileTableFindFirst(const char16_t* pattern, FileInfo* info) {
  if (pattern == nullptr) return -1;
  FindRecord* record = static_cast<FindRecord*>(VN_ALLOC_ZERO(sizeof(FindRecord)));
  if (record == nullptr) return -1;
  const bool plainFirst = GetArchivePlainFilesFirst() != 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Selects the plain search on attempt 0 when plain files come first and on attempt 1
    // otherwise; the other attempt searches the archive.
    if ((attempt == 0) == plainFirst) {
      intptr_t search = PlainFindFirst(pattern, info);
      if (search != -1) {
        *record = FindRecord{kOpenFilePlain, -1, search};
        return reinterpret_cast<intptr_t>(record);
      }
      continue;
    }
    int archiveIndex;
    unsigned char inner[kArchiveInnerPathBytes];
    if (ResolveArchivePath(pattern, &archiveIndex, inner) != 0) continue;
    ArchiveSearch* search = ArchiveFindFirst(ArchiveListGet(archiveIndex), inner, info);
    if (search == nullptr) {
      // A resolved path holds an archive reference, which must be returned when the search finds
      // nothing.
      ArchiveListRelease(archiveIndex);
      continue;
    }
    *record = FindRecord{kOpenFileArchive, archiveIndex, reinterpret_cast<intptr_t>(search)};
    return reinterpret_cast<intptr_t>(record);
  }
  // Reached only when both attempts failed; on success the caller owns the record until
  // FileTableFindClose.
  VN_FREE(record);
  return -1;
}

int FileTableFindNext(intptr_t search, FileInfo* info) {
  // Neither the failure value -1 nor 0 is a record address, so both are turned away before the
  // cast.
  if (search == -1 || search == 0) return -1;
  FindRecord* record = reinterpret_cast<FindRecord*>(search);
  if (record->kind == kOpenFileArchive) return ArchiveFindNext(reinterpret_cast<ArchiveSearch*>(record->search), info);
  return PlainFindNext(record->search, info);
}

int FileTableFindClose(intptr_t search) {
  if (search == -1 || search == 0) return 0;
  FindRecord* record = reinterpret_cast<FindRecord*>(search);
  if (record->kind == kOpenFileArchive) {
    ArchiveFindClose(reinterpret_cast<ArchiveSearch*>(record->search));
    ArchiveListRelease(record->archiveIndex);
  } else {
    PlainFindClose(record->search);
  }
  VN_FREE(record);
  return 0;
}

// ---- Internal helpers

namespace {

OpenFileSlot* SlotOf(FileStreamHandle handle) {
  // The top four bits must be the tag; the lower 28 are the slot index.
  if ((handle & 0xF0000000u) != kStreamHandleTag || OpenFiles.slots == nullptr) return nullptr;
  uint32_t index = handle & 0x0FFFFFFFu;
  if (index >= static_cast<uint32_t>(kOpenFileLimit)) return nullptr;
  OpenFileSlot* slot = &OpenFiles.slots[index];
  // A slot still marked 2 has no file in it yet, so it is treated as not open.
  return slot->used == 1 ? slot : nullptr;
}

// Takes a free slot before anything is opened, so that a full table costs
// nothing; -1 with the log line.
int TakeSlot() {
  DebugCriticalSection* lock = ArchiveModuleLock();
  VN_LOCK(lock);
  if (OpenFiles.slots == nullptr) {
    OpenFiles.slots = static_cast<OpenFileSlot*>(VN_ALLOC_ZERO(sizeof(OpenFileSlot) * kOpenFileLimit));
    if (OpenFiles.slots == nullptr) {
      VN_UNLOCK(lock);
      LogText(u"ファイルの情報を格納するメモリの確保に失敗しました\n");
      return -1;
    }
  }
  // Reserved slots count too, so passing this test means a free slot exists and the loop below
  // must end.
  if (OpenFiles.openCount >= kOpenFileLimit) {
    VN_UNLOCK(lock);
    LogText(u"同時に開けるファイルの数が限界を超えました\n");
    return -1;
  }
  int index = OpenFiles.searchFrom;
  while (OpenFiles.slots[index].used) index = (index + 1) % kOpenFileLimit;
  // The search wraps: after slot 32767 it goes on at 0.
  OpenFiles.searchFrom = (index + 1) % kOpenFileLimit;
  // The mark keeps other opens off this slot once the lock is released, while the file is being
  // opened.
  OpenFiles.slots[index].used = 2;
  ++OpenFiles.openCount;
  VN_UNLOCK(lock);
  return index;
}

void FillSlot(int index, int kind, PlainFile* plain, ArchiveEntry* entry, int archiveIndex) {
  DebugCriticalSection* lock = ArchiveModuleLock();
  VN_LOCK(lock);
  OpenFileSlot& slot = OpenFiles.slots[index];
  slot.kind = kind;
  slot.plain = plain;
  slot.entry = entry;
  slot.archiveIndex = archiveIndex;
  slot.used = 1;
  VN_UNLOCK(lock);
}

// Undoes TakeSlot after a failed open; searchFrom stays where it is.
void FreeSlot(int index) {
  DebugCriticalSection* lock = ArchiveModuleLock();
  VN_LOCK(lock);
  std::memset(&OpenFiles.slots[index], 0, sizeof(OpenFileSlot));
  --OpenFiles.openCount;
  VN_UNLOCK(lock);
}

// Writes the outputs only on success, when the caller also takes over the archive reference. On
// failure the reference is already released and the caller's null entry is unchanged.
bool OpenInArchive(const char16_t* path, int async, ArchiveEntry** entry, int* archiveIndex) {
  int index;
  unsigned char inner[kArchiveInnerPathBytes];
  if (ResolveArchivePath(path, &index, inner) != 0) return false;
  Archive* archive = ArchiveListGet(index);
  int64_t dirOffset, fileOffset;
  ArchiveEntry* opened = nullptr;
  if (ArchiveFindEntry(archive, inner, &dirOffset, &fileOffset) == 0) {
    opened = ArchiveOpenEntry(archive, dirOffset, fileOffset, async);
  }
  if (opened == nullptr) {
    // Not in the archive (or not readable there): the plain file may still be.
    ArchiveListRelease(index);
    return false;
  }
  *entry = opened;
  *archiveIndex = index;
  return true;
}

}  // namespace
