// The open-file table behind the archive-aware file access: a stream
// handle is a slot index | 0xF0000000; a slot holds a plain file or a file
// inside an archive.
#pragma once

#include "core/VnHandle.h"
#include "file/VnFile.h"

struct ArchiveEntry;

constexpr int kOpenFileLimit = 32768;
constexpr uint32_t kStreamHandleTag = 0xF0000000u;

enum OpenFileKind { kOpenFilePlain = 0, kOpenFileArchive = 1 };

struct OpenFileSlot {
  int used;            // 0 free, 1 open, 2 taken while the open runs
  int kind;
  PlainFile* plain;
  ArchiveEntry* entry;
  int archiveIndex;    // the archive list slot the entry holds a reference to
};

// The process-wide state of the open-file table; the archive module lock guards it.
struct OpenFileTableState {
  OpenFileSlot* slots;  // kOpenFileLimit entries once needed
  int openCount;
  int searchFrom;       // next slot to try, so that handles are not reused at once
};

extern OpenFileTableState OpenFiles;

// The archive-aware set that the file-access table holds.
const FileAccessTable* GetArchiveFileAccessTable();

// Slots over plain files only (the plain set, the archive layer's fallback).
FileStreamHandle FileTableOpenPlain(const char16_t* path, int useCache, int async);
// The archive-aware open: an archive standing in for a directory of the
// path first (plain files first with that setting), then the plain file.
FileStreamHandle FileTableOpen(const char16_t* path, int useCache, int blockRead, int async);
int FileTableClose(FileStreamHandle handle);
int64_t FileTableTell(FileStreamHandle handle);
int FileTableSeek(FileStreamHandle handle, int64_t offset, int origin);
size_t FileTableRead(void* buffer, size_t elementSize, size_t count, FileStreamHandle handle);
int FileTableEof(FileStreamHandle handle);
int FileTableIdleCheck(FileStreamHandle handle);
int FileTableGetKind(FileStreamHandle handle);
int FileTableOpenCount();
// Closes what is still open and frees the table (archive layer shutdown).
int FileTableEnd();

// Directory search: inside an archive when the pattern lies in one, else
// the platform search.
intptr_t FileTableFindFirst(const char16_t* pattern, FileInfo* info);
int FileTableFindNext(intptr_t search, FileInfo* info);
int FileTableFindClose(intptr_t search);

// The "File" handle type: a normal handle reads a stream of the file-access
// table, a fully loaded one a memory image of the whole file.
enum FileHandleKind { kFileHandleNormal = 0, kFileHandleFullyLoaded = 1 };

struct FileHandleRecord {
  HandleHeader header;
  int kind;
  // normal
  const StreamFunctions* streams;
  uintptr_t stream;
  int64_t size;
  // fully loaded
  void* image;
  int64_t imageSize;
  int ownsImage;
  int64_t position;
  void (*release)(FileHandleRecord* record);
};

int RegisterFileHandleType();
int UnregisterFileHandleType();
// The record of a live "File" handle, or null.
FileHandleRecord* GetFileHandleRecord(int handle);
