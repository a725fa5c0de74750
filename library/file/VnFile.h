// The file layer: the table of file-access operations every loader uses,
// plain read-only files (direct or through a reader thread with a read-ahead
// cache), memory streams, path functions and temporary files.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

// A stream handle of the file-access table; 0 means failure.
typedef uint32_t FileStreamHandle;

struct LocalDateTime {
  int Year, Mon, Day, Hour, Min, Sec;
};

// Result of a directory search; the layout is fixed.
struct FileInfo {
  char16_t Name[260];
  int32_t IsDirectory;
  int32_t padding;
  int64_t Size;
  LocalDateTime CreationTime;
  LocalDateTime LastWriteTime;
};
static_assert(offsetof(FileInfo, IsDirectory) == 520);
static_assert(offsetof(FileInfo, Size) == 528);
static_assert(offsetof(FileInfo, CreationTime) == 536);
static_assert(offsetof(FileInfo, LastWriteTime) == 560);

struct FileAccessTable {
  FileStreamHandle (*FileOpen)(const char16_t* path, int useCache, int blockRead, int async);
  int (*FileClose)(FileStreamHandle handle);
  int64_t (*FileTell)(FileStreamHandle handle);
  int (*FileSeek)(FileStreamHandle handle, int64_t offset, int origin);
  size_t (*FileRead)(void* buffer, size_t elementSize, size_t count, FileStreamHandle handle);
  int (*FileEof)(FileStreamHandle handle);
  int (*FileIdleCheck)(FileStreamHandle handle);
  int (*FileGetKind)(FileStreamHandle handle);
  int (*FileChDir)(const char16_t* path);
  int (*FileGetDir)(char16_t* buffer);
  int (*FileGetDirS)(char16_t* buffer, size_t capacityBytes);
  intptr_t (*FileFindFirst)(const char16_t* pattern, FileInfo* info);
  int (*FileFindNext)(intptr_t search, FileInfo* info);
  int (*FileFindClose)(intptr_t search);
};

// Streams over a file of the table or over memory; the stream value is a
// FileStreamHandle or a MemoryStream pointer.
struct StreamFunctions {
  int64_t (*Tell)(uintptr_t stream);
  int (*Seek)(uintptr_t stream, int64_t offset, int origin);
  size_t (*Read)(void* buffer, size_t size, size_t count, uintptr_t stream);
  int (*Eof)(uintptr_t stream);
  int (*IdleCheck)(uintptr_t stream);
  int (*Close)(uintptr_t stream);
};

struct MemoryStream {
  const void* data;
  int64_t size;
  int64_t position;
  int32_t endFlag;
};

// Plain file record, shared with its reader thread in reader-thread mode.
struct PlainFile {
  int EofFlag;
  int64_t Position;
  int64_t Size;
  int Async;
  HANDLE OsFile;
  int Mode;  // 0 direct, 1 reader thread
  int UseCache;
  HANDLE Thread;
  HANDLE ThreadFile;
  HANDLE RequestEvent;
  HANDLE DoneEvent;
  int Command;  // 0 open, 1 close, 2 read, 3 seek, 4 exit
  volatile int ThreadEnded;
  int OpenFailed;
  char16_t Path[1536];
  void* ReadDest;
  int64_t ReadPos;
  int64_t ReadSize;
  int64_t SeekPos;
  unsigned char* Cache;
  int64_t CacheStart;
  int64_t CacheValid;
};

constexpr int kFileReadCacheSize = 131072;
constexpr int kPathUnits = 1536;  // 3,072 bytes of UTF-16
// A path in the narrow character code as UTF-16 into kPathUnits units;
// false for null or a path that does not convert or fit.
bool WidenNarrowPath(const char* path, char16_t* wide);

// ---- Module
int InitFileModule();
int TermFileModule();
int InstallFileAccessTable();
FileAccessTable* GetFileAccessTable();
const StreamFunctions* GetFileStreamFunctions();
const StreamFunctions* GetMemoryStreamFunctions();
// The plain set, the archive layer's fallback.
const FileAccessTable* GetPlainFileAccessTable();

// ---- Memory streams
MemoryStream* MemoryStreamOpen(const void* data, int64_t size);

// ---- Plain files
PlainFile* PlainFileOpen(const char16_t* path, int useCache, int async);
int PlainFileClose(PlainFile* file);
int64_t PlainFileTell(PlainFile* file);
int PlainFileSeek(PlainFile* file, int64_t offset, int origin);
size_t PlainFileRead(void* buffer, size_t elementSize, size_t count, PlainFile* file);
int PlainFileEof(PlainFile* file);
int PlainFileIdleCheck(PlainFile* file);
int PlainChDir(const char16_t* path);
int PlainGetDir(char16_t* buffer);
int PlainGetDirS(char16_t* buffer, size_t capacityBytes);
intptr_t PlainFindFirst(const char16_t* pattern, FileInfo* info);
int PlainFindNext(intptr_t search, FileInfo* info);
int PlainFindClose(intptr_t search);

// ---- Temporary and write-only files
HANDLE CreateTempFile(char16_t* pathOut, const char16_t* extension);
int WriteOnlyClose(HANDLE file);
int WriteOnlyRewind(HANDLE file);
int WriteOnlyWrite(HANDLE file, const void* data, size_t size);

// ---- Paths (wide: capacity in units; narrow: NarrowCharCode, 1,536-byte buffers)
int ConvertFullPath(const char16_t* relative, char16_t* dest, size_t destUnits, const char16_t* currentDir);
int ConvertFullPathNarrow(const char* relative, char* dest, const char* currentDir);
int SplitFilePath(const char16_t* path, char16_t* fileNameOut, size_t fileNameUnits, char16_t* dirOut, size_t dirUnits);
int SplitFilePathNarrow(const char* path, char* fileNameOut, char* dirOut);
int SplitFileExtension(const char16_t* path, char16_t* baseOut, char16_t* extOut);
int SplitFileExtensionNarrow(const char* path, char* baseOut, char* extOut);
int MakeRelativePath(const char16_t* path, const char16_t* baseDir, char16_t* out);
int MakeRelativePathNarrow(const char* path, const char* baseDir, char* out);
