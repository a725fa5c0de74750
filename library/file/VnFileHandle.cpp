// The "File" handle type: release and dump of normal and fully loaded
// handles. The data-file API creates them.
#include "Vantle.h"
#include "core/VnHandle.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnFileTable.h"

namespace {

// Connects file handles to the handle module: it registers the release and dump callbacks and
// finds the record behind a handle. Both callbacks cast the header to the whole record and branch
// on its kind, going through the stream functions for a normal handle and the memory image
// otherwise.
int ReleaseFileHandle(HandleHeader* header);
void DumpFileHandle(HandleHeader* header);

}  // namespace

int RegisterFileHandleType() {
  return RegisterKnownHandleType(VN_HANDLETYPE_FILE, sizeof(FileHandleRecord), nullptr, ReleaseFileHandle,
                                 DumpFileHandle);
}

int UnregisterFileHandleType() { return UnregisterHandleType(VN_HANDLETYPE_FILE); }

FileHandleRecord* GetFileHandleRecord(int handle) {
  return reinterpret_cast<FileHandleRecord*>(GetHandleRecordOfType(handle, VN_HANDLETYPE_FILE));
}

namespace {

int ReleaseFileHandle(HandleHeader* header) {
  FileHandleRecord* record = reinterpret_cast<FileHandleRecord*>(header);
  if (record->kind == kFileHandleNormal) {
    // A record whose stream was never set has nothing to close; the 0 stored afterwards keeps a
    // second release from closing it again.
    if (record->streams != nullptr && record->stream != 0) record->streams->Close(record->stream);
    record->stream = 0;
    return 0;
  }
  // Runs before the image is freed, so the callback can still use it.
  if (record->release != nullptr) record->release(record);
  if (record->ownsImage && record->image != nullptr) VN_FREE(record->image);
  record->image = nullptr;
  return 0;
}

void DumpFileHandle(HandleHeader* header) {
  FileHandleRecord* record = reinterpret_cast<FileHandleRecord*>(header);
  if (record->kind == kFileHandleNormal) {
    const StreamFunctions* s = record->streams;
    int64_t position = s->Tell(record->stream);
    s->Seek(record->stream, 0, 2);
    int64_t size = s->Tell(record->stream);
    // Puts the reader's position back after measuring the size.
    s->Seek(record->stream, position, 0);
    LogFormat(u"Handle:0x%08x Type:Normal    FileSize:%lld CurrentPos:%lld", header->handle, size, position);
    return;
  }
  LogFormat(u"Handle:0x%08x Type:FullyLoad FileSize:%lld CurrentPos:%lld", header->handle, record->imageSize,
            record->position);
}

}  // namespace
