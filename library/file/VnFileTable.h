// The open-file table behind the archive-aware file access: a stream
// handle is a slot index | 0xF0000000; a slot holds a plain file or an
// archive entry stream.
#pragma once

#include "file/VnFile.h"

constexpr int kOpenFileLimit = 32768;
constexpr uint32_t kStreamHandleTag = 0xF0000000u;

enum OpenFileKind { kOpenFilePlain = 0, kOpenFileArchive = 1 };

struct OpenFileSlot {
  int used;
  int kind;
  PlainFile* plain;
  void* entry;  // the archive entry stream
};

// The archive-aware set that the file-access table holds.
const FileAccessTable* GetArchiveFileAccessTable();

// Slots over plain files (the fallback of the archive layer).
FileStreamHandle FileTableOpenPlain(const char16_t* path, int useCache, int async);
int FileTableClose(FileStreamHandle handle);
int64_t FileTableTell(FileStreamHandle handle);
int FileTableSeek(FileStreamHandle handle, int64_t offset, int origin);
size_t FileTableRead(void* buffer, size_t elementSize, size_t count, FileStreamHandle handle);
int FileTableEof(FileStreamHandle handle);
int FileTableIdleCheck(FileStreamHandle handle);
int FileTableGetKind(FileStreamHandle handle);
int FileTableOpenCount();
// Closes what is still open and frees the table (library shutdown).
int FileTableEnd();

// The "File" handle type.
int RegisterFileHandleType();
int UnregisterFileHandleType();
