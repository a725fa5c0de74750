// The data-file API: "File" handles over the archive-aware file access, so
// that an application reads game data in archives as it reads plain files.
#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnHandle.h"
#include "core/VnMemory.h"
#include "file/VnFile.h"
#include "file/VnFileTable.h"

namespace {

// Serves two kinds of file handle through one set of calls: a normal handle forwards to the stream
// functions of an open stream, a fully loaded one reads from a memory image with its own position.
// The narrow opening calls widen the path and pass on to the wide ones. A stream or image exists
// before its handle does, so it has to be released by hand until the record takes it over; after
// that, closing goes through DeleteHandle. Calls on a handle look its record up first and return
// -1 if there is none.
int64_t StreamSize(const StreamFunctions* s, uintptr_t stream);
int NewHandle(int kind, FileHandleRecord** record);

}  // namespace

// ---- Opening

bool WidenNarrowPath(const char* path, char16_t* wide) {
  if (path == nullptr) return false;
  const int code = GetNarrowCharCode();
  int needed = ConvertString(path, -1, code, nullptr, 0, VN_CHARCODE_UTF16LE);
  // The first pass has no output buffer and only measures, in bytes: the limit is 1536 units of 2
  // bytes, 3,072 in all.
  if (needed <= 0 || needed > kPathUnits * static_cast<int>(sizeof(char16_t))) return false;
  return ConvertString(path, -1, code, wide, kPathUnits * sizeof(char16_t), VN_CHARCODE_UTF16LE) == needed;
}

int32_t OpenDataFile(const char* path, int32_t async) {
  char16_t wide[kPathUnits];
  if (!WidenNarrowPath(path, wide)) return -1;
  return OpenDataFileW(wide, async);
}

int32_t OpenDataFileW(const char16_t* path, int32_t async) {
  if (path == nullptr) return -1;
  FileAccessTable* table = GetFileAccessTable();
  FileStreamHandle stream = table->FileOpen(path, 0, 1, async ? 1 : 0);
  if (stream == 0) return -1;
  FileHandleRecord* record;
  int handle = NewHandle(kFileHandleNormal, &record);
  if (handle == -1) {
    // No handle owns the stream yet, so nothing else would close it.
    table->FileClose(stream);
    return -1;
  }
  record->streams = GetFileStreamFunctions();
  record->stream = stream;
  // Measured once here, so that DataFileSize and DataFileAtEnd need no seek later.
  record->size = StreamSize(record->streams, stream);
  return handle;
}

int32_t LoadDataFileImage(const char* path, const void** data, int64_t* size) {
  char16_t wide[kPathUnits];
  if (!WidenNarrowPath(path, wide)) return -1;
  return LoadDataFileImageW(wide, data, size);
}

int32_t LoadDataFileImageW(const char16_t* path, const void** data, int64_t* size) {
  if (path == nullptr) return -1;
  const StreamFunctions* s = GetFileStreamFunctions();
  FileStreamHandle stream = GetFileAccessTable()->FileOpen(path, 0, 1, 0);
  if (stream == 0) return -1;
  const int64_t length = StreamSize(s, stream);
  // The extra byte makes an empty file a 1-byte request, so a null image means failure there too.
  // A length of -1 allocates nothing and leaves by the same exit.
  unsigned char* image = length >= 0 ? static_cast<unsigned char*>(VN_ALLOC(static_cast<size_t>(length + 1))) : nullptr;
  int64_t done = 0;
  // A read may return less than asked: with 1000 bytes, 600 and then 400 end the loop; a read of 0
  // ends it early.
  while (image != nullptr && done < length) {
    size_t got = s->Read(image + done, 1, static_cast<size_t>(length - done), stream);
    if (got == 0) break;
    done += static_cast<int64_t>(got);
  }
  // Closed before the checks, so that the failing exits below have only the image to free.
  s->Close(stream);
  if (image == nullptr) return -1;
  if (done != length) {
    VN_FREE(image);
    return -1;
  }
  FileHandleRecord* record;
  int handle = NewHandle(kFileHandleFullyLoaded, &record);
  if (handle == -1) {
    VN_FREE(image);
    return -1;
  }
  record->image = image;
  record->imageSize = length;
  // The release of the handle frees the image, so the pointer given out in data is valid only
  // until the handle is closed.
  record->ownsImage = 1;
  if (data != nullptr) *data = image;
  if (size != nullptr) *size = length;
  return handle;
}

// ---- Reading

int64_t ReadDataFile(void* buffer, int64_t size, int32_t handle) {
  FileHandleRecord* record = GetFileHandleRecord(handle);
  if (record == nullptr || size < 0 || (buffer == nullptr && size > 0)) return -1;
  if (record->kind == kFileHandleNormal) {
    return static_cast<int64_t>(record->streams->Read(buffer, 1, static_cast<size_t>(size), record->stream));
  }
  int64_t left = record->imageSize - record->position;
  // With 100 bytes and position 90, a request for 20 copies 10, and the next one returns 0.
  int64_t n = size < left ? size : left;
  if (n > 0) std::memcpy(buffer, static_cast<unsigned char*>(record->image) + record->position, static_cast<size_t>(n));
  record->position += n;
  return n;
}

int32_t SeekDataFile(int32_t handle, int64_t offset, int32_t origin) {
  FileHandleRecord* record = GetFileHandleRecord(handle);
  if (record == nullptr || origin < VN_SEEK_SET || origin > VN_SEEK_END) return -1;
  if (record->kind == kFileHandleNormal) return record->streams->Seek(record->stream, offset, origin) == 0 ? 0 : -1;
  int64_t base = origin == VN_SEEK_CUR ? record->position : origin == VN_SEEK_END ? record->imageSize : 0;
  int64_t target;
  // On overflow the sign of the offset tells which end was passed.
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : record->imageSize;
  // Targets outside the image are clamped, not refused: 5 past the end of 100 bytes gives 100.
  // ReadDataFile relies on a position between 0 and imageSize.
  if (target < 0) target = 0;
  if (target > record->imageSize) target = record->imageSize;
  record->position = target;
  return 0;
}

int64_t TellDataFile(int32_t handle) {
  FileHandleRecord* record = GetFileHandleRecord(handle);
  if (record == nullptr) return -1;
  return record->kind == kFileHandleNormal ? record->streams->Tell(record->stream) : record->position;
}

int32_t DataFileAtEnd(int32_t handle) {
  FileHandleRecord* record = GetFileHandleRecord(handle);
  if (record == nullptr) return -1;
  int64_t size = record->kind == kFileHandleNormal ? record->size : record->imageSize;
  // Compares positions instead of asking the stream's Eof, so an empty image is at its end before
  // any read.
  return TellDataFile(handle) >= size ? 1 : 0;
}

int64_t DataFileSize(int32_t handle) {
  FileHandleRecord* record = GetFileHandleRecord(handle);
  if (record == nullptr) return -1;
  return record->kind == kFileHandleNormal ? record->size : record->imageSize;
}

int32_t DataFileIdle(int32_t handle) {
  FileHandleRecord* record = GetFileHandleRecord(handle);
  if (record == nullptr) return -1;
  // An image has no read pending, so it is idle at once.
  return record->kind == kFileHandleNormal ? (record->streams->IdleCheck(record->stream) ? 1 : 0) : 1;
}

int32_t CloseDataFile(int32_t handle) {
  if (GetFileHandleRecord(handle) == nullptr) return -1;
  return DeleteHandle(handle, 0, 0);
}

// ---- Internal helpers

namespace {

// A path longer than the buffer is refused rather than cut.

// The size by seeking to the end and back.
int64_t StreamSize(const StreamFunctions* s, uintptr_t stream) {
  int64_t position = s->Tell(stream);
  // Origin 2 is the end, 0 the start. LoadDataFileImageW treats the -1 as a failed load.
  if (s->Seek(stream, 0, 2) != 0) return -1;
  int64_t size = s->Tell(stream);
  s->Seek(stream, position, 0);
  return size;
}

// Sets only the kind; the caller fills in the stream or image fields. After -1 the record pointer
// must not be used.
int NewHandle(int kind, FileHandleRecord** record) {
  int handle = CreateHandle(VN_HANDLETYPE_FILE, 0, -1);
  if (handle == -1) return -1;
  *record = GetFileHandleRecord(handle);
  if (*record == nullptr) return -1;
  (*record)->kind = kind;
  return handle;
}

}  // namespace
