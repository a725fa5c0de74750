// The file module: the file-access table every loader reads through, the
// two stream-function sets (files of the table, memory) and memory streams.
#include "file/VnFile.h"

#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnFileTable.h"

namespace {

struct FileModuleState {
  int initialised;
  FileAccessTable table;
  FileAccessTable plainTable;
  StreamFunctions fileStreams;
  StreamFunctions memoryStreams;
};

FileModuleState FileModule;

namespace {

// The log asks for its folder through this layer's table, as every
// current-directory query of the library does; registered at load so the
// first log line already goes there.
[[maybe_unused]] const int kLogFolderQueryRegistered = [] {
  SetLogFolderQuery([](char16_t* folder, size_t bytes) {
    return GetFileAccessTable()->FileGetDirS(folder, bytes);
  });
  return 1;
}();

}  // namespace

// ---- File streams: the stream value is a stream handle of the table.
int64_t FileStreamTell(uintptr_t s) { return FileModule.table.FileTell(static_cast<FileStreamHandle>(s)); }
int FileStreamSeek(uintptr_t s, int64_t offset, int origin) {
  return FileModule.table.FileSeek(static_cast<FileStreamHandle>(s), offset, origin);
}
size_t FileStreamRead(void* buffer, size_t size, size_t count, uintptr_t s) {
  return FileModule.table.FileRead(buffer, size, count, static_cast<FileStreamHandle>(s));
}
int FileStreamEof(uintptr_t s) { return FileModule.table.FileEof(static_cast<FileStreamHandle>(s)); }
int FileStreamIdleCheck(uintptr_t s) { return FileModule.table.FileIdleCheck(static_cast<FileStreamHandle>(s)); }
int FileStreamClose(uintptr_t s) { return FileModule.table.FileClose(static_cast<FileStreamHandle>(s)); }

// ---- Memory streams
MemoryStream* AsMemory(uintptr_t s) { return reinterpret_cast<MemoryStream*>(s); }

int64_t MemoryStreamTell(uintptr_t s) { return AsMemory(s)->position; }

int MemoryStreamSeek(uintptr_t s, int64_t offset, int origin) {
  MemoryStream* m = AsMemory(s);
  int64_t target;
  switch (origin) {
    case 1: target = m->position + offset; break;
    case 2: target = m->size + offset; break;
    case 0: target = offset; break;
    default: target = 0; break;  // any other origin: offset 0 from the start
  }
  if (target < 0) target = 0;
  if (target > m->size) target = m->size;
  m->position = target;
  m->endFlag = 0;
  return 0;
}

size_t MemoryStreamRead(void* buffer, size_t size, size_t count, uintptr_t s) {
  MemoryStream* m = AsMemory(s);
  if (m->position >= m->size) {
    m->endFlag = 1;
    return 0;
  }
  if (size == 0) return 0;
  uint64_t left = static_cast<uint64_t>(m->size - m->position);
  const unsigned char* from = static_cast<const unsigned char*>(m->data) + m->position;
  size_t result;
  uint64_t bytes;
  if (left < size) {
    // Less than one element left: the rest is copied and counts as one.
    bytes = left;
    result = 1;
  } else {
    if (count > left / size) count = static_cast<size_t>(left / size);
    bytes = static_cast<uint64_t>(count) * size;
    result = count;
  }
  std::memcpy(buffer, from, static_cast<size_t>(bytes));
  m->position += static_cast<int64_t>(bytes);
  if (bytes > 0) m->endFlag = 0;
  return result;
}

int MemoryStreamEof(uintptr_t s) { return AsMemory(s)->endFlag; }
int MemoryStreamIdleCheck(uintptr_t) { return 1; }
int MemoryStreamClose(uintptr_t s) {
  VN_FREE(AsMemory(s));
  return 0;
}

// ---- The plain set over PlainFile records; the open-file table turns
// them into stream handles.
FileStreamHandle PlainTableOpen(const char16_t* path, int useCache, int, int async) {
  return FileTableOpenPlain(path, useCache, async);
}

void FillTables() {
  FileModule.plainTable = FileAccessTable{
      PlainTableOpen,  FileTableClose,     FileTableTell, FileTableSeek,  FileTableRead,
      FileTableEof,    FileTableIdleCheck, FileTableGetKind, PlainChDir,  PlainGetDir,
      PlainGetDirS,    PlainFindFirst,     PlainFindNext, PlainFindClose};
}

}  // namespace

int InitFileModule() {
  if (FileModule.initialised) return -1;
  LogText(u"ファイルアクセス処理の初期化...");
  FileModule.fileStreams =
      StreamFunctions{FileStreamTell, FileStreamSeek, FileStreamRead, FileStreamEof, FileStreamIdleCheck, FileStreamClose};
  FileModule.memoryStreams = StreamFunctions{MemoryStreamTell, MemoryStreamSeek, MemoryStreamRead,
                                             MemoryStreamEof,  MemoryStreamIdleCheck, MemoryStreamClose};
  if (RegisterFileHandleType() < 0) {
    LogText(u"失敗\n");
    return -1;
  }
  LogText(u"成功\n");
  FileModule.initialised = 1;
  return 0;
}

int TermFileModule() {
  if (!FileModule.initialised) return 0;
  UnregisterFileHandleType();
  FileModule.initialised = 0;
  return 0;
}

int InstallFileAccessTable() {
  FillTables();
  FileModule.table = *GetArchiveFileAccessTable();
  return 0;
}

FileAccessTable* GetFileAccessTable() {
  // The table holds the archive-aware set from the start.
  if (FileModule.table.FileOpen == nullptr) InstallFileAccessTable();
  return &FileModule.table;
}

const FileAccessTable* GetPlainFileAccessTable() {
  if (FileModule.plainTable.FileOpen == nullptr) FillTables();
  return &FileModule.plainTable;
}

const StreamFunctions* GetFileStreamFunctions() {
  if (FileModule.fileStreams.Tell == nullptr) {
    FileModule.fileStreams =
        StreamFunctions{FileStreamTell, FileStreamSeek, FileStreamRead, FileStreamEof, FileStreamIdleCheck, FileStreamClose};
  }
  return &FileModule.fileStreams;
}

const StreamFunctions* GetMemoryStreamFunctions() {
  if (FileModule.memoryStreams.Tell == nullptr) {
    FileModule.memoryStreams = StreamFunctions{MemoryStreamTell, MemoryStreamSeek, MemoryStreamRead,
                                               MemoryStreamEof,  MemoryStreamIdleCheck, MemoryStreamClose};
  }
  return &FileModule.memoryStreams;
}

MemoryStream* MemoryStreamOpen(const void* data, int64_t size) {
  MemoryStream* m = static_cast<MemoryStream*>(VN_ALLOC_ZERO(sizeof(MemoryStream)));
  if (m == nullptr) return nullptr;
  m->data = data;
  m->size = size < 0 ? 0 : size;
  return m;
}
