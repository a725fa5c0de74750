// Opening an archive image from memory and reading every entry, on
// arbitrary bytes: the open fails or succeeds without reading or writing
// outside the image or the library's buffers, and an image that opened is
// exactly restored when it closes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "file/VnArchive_.h"

namespace {

void ReadEntries(Archive* archive) {
  static unsigned char buffer[4096];
  for (int64_t d = 0; d < archive->dirCount; ++d) {
    ArchiveDirEntry dir;
    if (ArchiveGetDirEntry(archive, archive->dirList[d], &dir) != 0) continue;
    for (int64_t i = 0; i < dir.FileCount; ++i) {
      const int64_t fileOffset = dir.FirstFile + i * kArchiveFileEntrySize;
      ArchiveFileEntry file;
      if (ArchiveGetFileEntry(archive, fileOffset, &file) != 0) continue;
      // Looking the entry up by its own name walks the name code.
      const void* name = ArchiveEntryName(archive, &file, 1);
      int64_t foundDir, foundFile;
      if (name != nullptr && d == 0) ArchiveFindEntry(archive, name, &foundDir, &foundFile);
      if (file.Attributes & kArchiveDirectoryAttribute) continue;
      ArchiveEntry* entry = ArchiveOpenEntry(archive, archive->dirList[d], fileOffset, 0);
      if (entry == nullptr) continue;
      while (ArchiveEntryRead(buffer, 1, sizeof(buffer), entry) > 0) {
      }
      ArchiveEntrySeek(entry, -3, 2);
      ArchiveEntryRead(buffer, 4, 2, entry);
      ArchiveEntryClose(entry);
    }
  }
  FileInfo info;
  ArchiveSearch* search = ArchiveFindFirst(archive, "*?*", &info);
  if (search != nullptr) {
    while (ArchiveFindNext(search, &info) == 0) {
    }
    ArchiveFindClose(search);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: the archive works on it in place.
  std::unique_ptr<uint8_t[]> image(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(image.get(), data, size);
  Archive* archive = ArchiveOpenMemory(image.get(), static_cast<int64_t>(size), nullptr, u"fuzz");
  if (archive == nullptr) return 0;
  ReadEntries(archive);
  ArchiveClose(archive);
  if (size > 0 && std::memcmp(image.get(), data, size) != 0) __builtin_trap();
  return 0;
}
