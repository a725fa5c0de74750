// Opening archives from files and from memory: the header, the head block
// (stored, or Huffman over LZ), and the check of every table record and
// every stored extent against the real size of the source.
#include <algorithm>
#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "file/VnArchive_.h"
#include "file/VnCodec.h"
#include "base/VnWinAPI.h"

namespace {

// Where the header and head block come from.
struct ArchiveSource {
  PlainFile* file;
  const unsigned char* image;
  int64_t size;
};

Archive* NewArchive(const char16_t* path, const char* keyText);
void FreeArchive(Archive* archive);
bool ReadSource(const ArchiveSource& source, int64_t offset, void* dest, int64_t size);
bool ReadHeader(Archive* archive, const ArchiveSource& source);
bool ReadHead(Archive* archive, const ArchiveSource& source);
bool CheckTree(Archive* archive);
void ScrambleImageFiles(Archive* archive);
bool NameIsValid(const Archive* archive, int64_t nameOffset);
const unsigned char* MapWholeFile(PlainFile* file, int64_t size);

}  // namespace

// ---- Archives

Archive* ArchiveOpenFile(const char16_t* path, const char* keyText) {
  if (path == nullptr) return nullptr;
  // Most candidate paths name no file: find that out first.
  PlainFile* file = PlainFileOpen(path, 0, 0);
  if (file == nullptr) return nullptr;
  Archive* archive = NewArchive(path, keyText);
  if (archive == nullptr) {
    PlainFileClose(file);
    return nullptr;
  }
  ArchiveSource source{file, nullptr, file->Size};
  archive->sourceSize = file->Size;
  archive->file = file;
  bool ok = ReadHeader(archive, source) && ReadHead(archive, source) && CheckTree(archive);
  if (!ok) {
    FreeArchive(archive);
    return nullptr;
  }
  // Synchronous entries read the view: one pass copies and unscrambles,
  // with no system call per read. Without a view they read the file.
  archive->view = MapWholeFile(file, archive->sourceSize);
  return archive;
}

Archive* ArchiveOpenMemory(void* image, int64_t imageSize, const char* keyText, const char16_t* archivePath) {
  if (image == nullptr || imageSize < 0) return nullptr;
  Archive* archive = NewArchive(archivePath != nullptr ? archivePath : u"", keyText);
  if (archive == nullptr) return nullptr;
  ArchiveSource source{nullptr, static_cast<const unsigned char*>(image), imageSize};
  archive->image = static_cast<unsigned char*>(image);
  archive->sourceSize = imageSize;
  if (!ReadHeader(archive, source)) {
    FreeArchive(archive);
    return nullptr;
  }
  // Built-in packages are written with Shift-JIS names.
  archive->nameCode = VN_CHARCODE_SHIFT_JIS;
  if (!ReadHead(archive, source) || !CheckTree(archive)) {
    FreeArchive(archive);
    return nullptr;
  }
  // Unscrambled in place once, so that entries read the image directly.
  if (!archive->noScramble) ScrambleImageFiles(archive);
  return archive;
}

int ArchiveClose(Archive* archive) {
  if (archive == nullptr) return -1;
  // The image goes back to the state it was handed over in.
  if (archive->image != nullptr && !archive->noScramble) ScrambleImageFiles(archive);
  FreeArchive(archive);
  return 0;
}

void* ArchiveGetImage(Archive* archive) { return archive == nullptr ? nullptr : archive->image; }

int ArchiveLocateFile(Archive* archive, const void* name, int64_t* offset, int64_t* size) {
  if (archive == nullptr || archive->image == nullptr || name == nullptr) return -1;
  int64_t dirOffset, fileOffset;
  if (ArchiveFindEntry(archive, name, &dirOffset, &fileOffset) != 0) return -1;
  ArchiveFileEntry entry;
  if (ArchiveGetFileEntry(archive, fileOffset, &entry) != 0) return -1;
  if (entry.PressSize != kArchiveNone || entry.HuffSize != kArchiveNone) return -1;
  if (offset != nullptr) *offset = archive->header.DataStart + entry.DataOffset;
  if (size != nullptr) *size = entry.Size;
  return 0;
}

// ---- The head block

int ArchiveGetFileEntry(const Archive* archive, int64_t fileOffset, ArchiveFileEntry* out) {
  if (archive == nullptr || archive->head == nullptr) return -1;
  const int64_t headSize = archive->header.HeadSize;
  const int64_t base = archive->header.FileTableOffset;
  if (fileOffset < 0 || fileOffset > headSize || base + fileOffset > headSize - kArchiveFileEntrySize) return -1;
  std::memcpy(out, archive->head + base + fileOffset, kArchiveFileEntrySize);
  return 0;
}

int ArchiveGetDirEntry(const Archive* archive, int64_t dirOffset, ArchiveDirEntry* out) {
  if (archive == nullptr || archive->head == nullptr) return -1;
  const int64_t headSize = archive->header.HeadSize;
  const int64_t base = archive->header.DirTableOffset;
  if (dirOffset < 0 || dirOffset > headSize || base + dirOffset > headSize - kArchiveDirEntrySize) return -1;
  std::memcpy(out, archive->head + base + dirOffset, kArchiveDirEntrySize);
  return 0;
}

const void* ArchiveEntryName(const Archive* archive, const ArchiveFileEntry* entry, int asWritten) {
  if (archive == nullptr || entry == nullptr || !NameIsValid(archive, entry->NameOffset)) return nullptr;
  const unsigned char* name = archive->head + entry->NameOffset;
  uint16_t units;
  std::memcpy(&units, name, 2);
  return name + 4 + (asWritten ? static_cast<size_t>(units) * 4 : 0);
}

int64_t ArchiveStoredSize(const Archive* archive, const ArchiveFileEntry* entry) {
  if (entry->Size < 0 || entry->PressSize < kArchiveNone || entry->HuffSize < kArchiveNone) return -1;
  const int64_t coded = entry->PressSize != kArchiveNone ? entry->PressSize : entry->Size;
  if (entry->HuffSize == kArchiveNone) return coded;
  const int kb = archive->header.HuffmanKB;
  const int64_t ends = static_cast<int64_t>(kb) * 2048;
  if (kb == kArchiveHuffmanWhole || coded <= ends) return entry->HuffSize;
  const int64_t middle = coded - ends;
  if (entry->HuffSize > INT64_MAX - middle) return -1;
  return entry->HuffSize + middle;
}

// ---- Internal helpers

namespace {

Archive* NewArchive(const char16_t* path, const char* keyText) {
  Archive* archive = static_cast<Archive*>(VN_ALLOC_ZERO(sizeof(Archive)));
  if (archive == nullptr) return nullptr;
  DebugCriticalSectionInit(&archive->fileLock);
  size_t n = 0;
  while (n + 1 < static_cast<size_t>(kArchivePathUnits) && path[n] != 0) {
    archive->path[n] = path[n];
    ++n;
  }
  archive->path[n] = 0;
  const char* text = keyText != nullptr ? keyText : GetArchiveDefaultKeyText();
  size_t length = 0;
  while (length < static_cast<size_t>(kArchiveKeyTextMax) && text[length] != 0) ++length;
  std::memcpy(archive->keyText, text, length);
  archive->keyText[length] = 0;
  archive->keyTextLength = static_cast<int>(length);
  MakeArchiveKey(archive->keyText, length, archive->key);
  archive->currentDir = 0;
  return archive;
}

void FreeArchive(Archive* archive) {
  if (archive->view != nullptr) WinAPI.UnmapViewOfFile(archive->view);
  if (archive->file != nullptr) PlainFileClose(archive->file);
  for (ArchiveBuffer* spare : {&archive->spareStored, &archive->spareForm, &archive->spareData}) {
    if (spare->bytes != nullptr) VN_FREE(spare->bytes);
  }
  DebugCriticalSectionDelete(&archive->fileLock);
  if (archive->head != nullptr) VN_FREE(archive->head);
  if (archive->dirList != nullptr) VN_FREE(archive->dirList);
  VN_FREE(archive);
}

bool ReadSource(const ArchiveSource& source, int64_t offset, void* dest, int64_t size) {
  if (offset < 0 || size < 0 || offset > source.size || size > source.size - offset) return false;
  if (size == 0) return true;
  if (source.image != nullptr) {
    std::memcpy(dest, source.image + offset, static_cast<size_t>(size));
    return true;
  }
  if (PlainFileSeek(source.file, offset, 0) != 0) return false;
  return PlainFileRead(dest, 1, static_cast<size_t>(size), source.file) == static_cast<size_t>(size);
}

bool ReadHeader(Archive* archive, const ArchiveSource& source) {
  ArchiveHeader& h = archive->header;
  if (!ReadSource(source, 0, &h, 4)) return false;
  if (h.Magic[0] != 'V' || h.Magic[1] != 'N' || h.Version != kArchiveVersion) return false;
  if (!ReadSource(source, 4, reinterpret_cast<unsigned char*>(&h) + 4, kArchiveHeaderSize - 4)) return false;
  switch (h.CharCode) {
    case VN_CHARCODE_SHIFT_JIS: case VN_CHARCODE_GB2312: case VN_CHARCODE_UHC: case VN_CHARCODE_BIG5:
    case VN_CHARCODE_UTF16LE: case VN_CHARCODE_UTF16BE: case VN_CHARCODE_WINDOWS_1252:
    case VN_CHARCODE_ISO_8859_15: case VN_CHARCODE_UTF32LE: case VN_CHARCODE_UTF32BE: case VN_CHARCODE_UTF8:
      archive->nameCode = static_cast<int>(h.CharCode);
      break;
    default:
      archive->nameCode = VN_CHARCODE_SHIFT_JIS;
      break;
  }
  archive->noScramble = (h.Flags & kArchiveFlagNoScramble) != 0;
  return true;
}

// Bounds of what an open may decode and hold. A compressed head block is
// at most kArchiveHeadRatio times the bytes it is stored in (real head
// blocks, tables of names and offsets, stay far below that), or up to
// kArchiveHeadFloor whatever it is stored in, and never above
// kArchiveHeadCap; a stored head block is bounded by the file and the cap.
// A coded entry decodes to at most what its streams can yield (the codec
// ratios, over stored bytes that lie inside the file) and never to more
// than kArchiveEntryCap, as it is decoded whole into memory.
constexpr int64_t kArchiveHeadRatio = 256;
constexpr int64_t kArchiveHeadFloor = 64 * 1024;
constexpr int64_t kArchiveHeadCap = 256LL * 1024 * 1024;
constexpr int64_t kArchiveEntryCap = 1LL << 30;

bool HeadSizePlausible(int64_t headSize, int64_t storedBytes) {
  if (headSize < 0 || headSize > kArchiveHeadCap) return false;
  return headSize <= kArchiveHeadFloor || headSize / kArchiveHeadRatio <= storedBytes;
}

bool ReadHead(Archive* archive, const ArchiveSource& source) {
  const ArchiveHeader& h = archive->header;
  const int64_t headSize = h.HeadSize;
  if (h.HeadOffset < 0 || h.HeadOffset > source.size) return false;

  if (h.Flags & kArchiveFlagHeadStored) {
    if (headSize > source.size - h.HeadOffset || headSize > kArchiveHeadCap) return false;
    archive->head = static_cast<unsigned char*>(VN_ALLOC(static_cast<size_t>(headSize > 0 ? headSize : 1)));
    if (archive->head == nullptr || !ReadSource(source, h.HeadOffset, archive->head, headSize)) return false;
    if (!archive->noScramble) ScrambleBytes(archive->head, static_cast<size_t>(headSize), 0, archive->key);
    return true;
  }

  // Everything from the head offset to the end: Huffman over LZ.
  const int64_t storedSize = source.size - h.HeadOffset;
  if (storedSize <= 0 || !HeadSizePlausible(headSize, storedSize)) return false;
  unsigned char* stored = static_cast<unsigned char*>(VN_ALLOC(static_cast<size_t>(storedSize)));
  if (stored == nullptr) return false;
  bool ok = ReadSource(source, h.HeadOffset, stored, storedSize);
  if (ok && !archive->noScramble) ScrambleBytes(stored, static_cast<size_t>(storedSize), 0, archive->key);
  int64_t lzSize = ok ? HuffmanDecode(stored, static_cast<size_t>(storedSize), nullptr, 0) : -1;
  ok = ok && lzSize >= VN_LZ_HEADER_SIZE && ArchiveHuffmanSizePlausible(lzSize, storedSize);
  unsigned char* lz = ok ? static_cast<unsigned char*>(VN_ALLOC(static_cast<size_t>(lzSize))) : nullptr;
  ok = ok && lz != nullptr &&
       HuffmanDecode(stored, static_cast<size_t>(storedSize), lz, static_cast<size_t>(lzSize)) == lzSize;
  VN_FREE(stored);
  ok = ok && LzDecode(lz, static_cast<size_t>(lzSize), nullptr, 0) == headSize && ArchiveLzSizePlausible(headSize, lzSize);
  if (ok) {
    archive->head = static_cast<unsigned char*>(VN_ALLOC(static_cast<size_t>(headSize > 0 ? headSize : 1)));
    ok = archive->head != nullptr &&
         LzDecode(lz, static_cast<size_t>(lzSize), archive->head, static_cast<size_t>(headSize)) == headSize;
  }
  if (lz != nullptr) VN_FREE(lz);
  return ok;
}

// A name entry inside the head block whose both forms end in a terminator
// unit of the name code, so that names can be read as strings.
bool NameIsValid(const Archive* archive, int64_t nameOffset) {
  const int64_t headSize = archive->header.HeadSize;
  if (nameOffset < 0 || nameOffset > headSize - 4) return false;
  const unsigned char* name = archive->head + nameOffset;
  uint16_t units;
  std::memcpy(&units, name, 2);
  const int64_t formBytes = static_cast<int64_t>(units) * 4;
  if (units == 0 || nameOffset + 4 + formBytes * 2 > headSize) return false;
  int unit = GetCharCodeUnitSize(archive->nameCode);
  if (unit <= 0) unit = 1;
  for (int form = 1; form <= 2; ++form) {
    const unsigned char* end = name + 4 + formBytes * form;
    for (int k = 1; k <= unit; ++k) {
      if (end[-k] != 0) return false;
    }
  }
  return true;
}

// A stored data range of a file, from DataStart.
struct DataRange {
  int64_t begin;
  int64_t end;
};

// Claims the record at a head-block position; false when it was claimed
// before (a second parent, or a file record two directories list).
bool Claim(uint8_t* marks, int64_t position) {
  uint8_t& byte = marks[position >> 3];
  const uint8_t bit = static_cast<uint8_t>(1u << (position & 7));
  if (byte & bit) return false;
  byte |= bit;
  return true;
}

// A coded entry whose announced size its streams cannot yield, or that
// would be decoded whole into more than the cap, is refused at open.
bool EntrySizePlausible(const Archive* archive, const ArchiveFileEntry& file) {
  if (file.PressSize == kArchiveNone && file.HuffSize == kArchiveNone) return true;
  if (file.Size > kArchiveEntryCap) return false;
  const int64_t coded = file.PressSize != kArchiveNone ? file.PressSize : file.Size;
  if (file.PressSize != kArchiveNone && !ArchiveLzSizePlausible(file.Size, file.PressSize)) return false;
  if (file.HuffSize != kArchiveNone) {
    const int kb = archive->header.HuffmanKB;
    const int64_t ends = static_cast<int64_t>(kb) * 1024;
    const int64_t huffman = kb != kArchiveHuffmanWhole && coded > ends * 2 ? ends * 2 : coded;
    if (!ArchiveHuffmanSizePlausible(huffman, file.HuffSize)) return false;
  }
  return true;
}

// Walks the tree from the root, breadth first, checking every record it
// meets; the directories found become the archive's directory list. A
// directory must name its parent as the one it was found in, and every
// directory record and every file record is reached once at most, so the
// walk is linear in the head block and cannot loop. No two files share
// stored bytes: the writer never does, and shared streams would let a small
// archive stand for any amount of output.
bool CheckTree(Archive* archive) {
  const ArchiveHeader& h = archive->header;
  const int64_t headSize = h.HeadSize;
  if (h.FileTableOffset < 0 || h.FileTableOffset > headSize || h.DirTableOffset < 0 ||
      h.DirTableOffset > headSize || h.DataStart < 0 || h.DataStart > archive->sourceSize) {
    return false;
  }
  ArchiveDirEntry root;
  if (ArchiveGetDirEntry(archive, 0, &root) != 0 || root.ParentDir != kArchiveNone) return false;
  const int64_t maxDirs = (headSize - h.DirTableOffset) / kArchiveDirEntrySize;
  const int64_t maxFiles = (headSize - h.FileTableOffset) / kArchiveFileEntrySize;
  archive->dirList = static_cast<int64_t*>(VN_ALLOC(static_cast<size_t>(maxDirs) * sizeof(int64_t)));
  if (archive->dirList == nullptr) return false;
  uint8_t* dirMarks = static_cast<uint8_t*>(VN_ALLOC_ZERO(static_cast<size_t>(headSize / 8 + 1)));
  uint8_t* fileMarks = static_cast<uint8_t*>(VN_ALLOC_ZERO(static_cast<size_t>(headSize / 8 + 1)));
  DataRange* ranges = static_cast<DataRange*>(VN_ALLOC(static_cast<size_t>(maxFiles > 0 ? maxFiles : 1) * sizeof(DataRange)));
  int64_t rangeCount = 0;
  bool ok = dirMarks != nullptr && fileMarks != nullptr && ranges != nullptr;
  archive->dirList[0] = 0;
  archive->dirCount = 1;
  if (ok) Claim(dirMarks, 0);
  const int64_t dataRoom = archive->sourceSize - h.DataStart;

  for (int64_t next = 0; ok && next < archive->dirCount; ++next) {
    const int64_t dirOffset = archive->dirList[next];
    ArchiveDirEntry dir;
    if (ArchiveGetDirEntry(archive, dirOffset, &dir) != 0 || dir.FileCount < 0 || dir.FirstFile < 0 ||
        dir.FileCount > headSize / kArchiveFileEntrySize || dir.FirstFile > headSize ||
        h.FileTableOffset + dir.FirstFile + dir.FileCount * kArchiveFileEntrySize > headSize) {
      ok = false;
      break;
    }
    for (int64_t i = 0; ok && i < dir.FileCount; ++i) {
      const int64_t fileOffset = dir.FirstFile + i * kArchiveFileEntrySize;
      ArchiveFileEntry file;
      if (ArchiveGetFileEntry(archive, fileOffset, &file) != 0 || !NameIsValid(archive, file.NameOffset) ||
          !Claim(fileMarks, fileOffset)) {
        ok = false;
        break;
      }
      if (file.Attributes & kArchiveDirectoryAttribute) {
        ArchiveDirEntry child;
        ArchiveFileEntry own;
        if (ArchiveGetDirEntry(archive, file.DataOffset, &child) != 0 || child.ParentDir != dirOffset ||
            ArchiveGetFileEntry(archive, child.DirFileEntry, &own) != 0 || !NameIsValid(archive, own.NameOffset) ||
            archive->dirCount >= maxDirs || !Claim(dirMarks, file.DataOffset)) {
          ok = false;
          break;
        }
        archive->dirList[archive->dirCount++] = file.DataOffset;
        continue;
      }
      const int64_t stored = ArchiveStoredSize(archive, &file);
      if (stored < 0 || file.DataOffset < 0 || file.DataOffset > dataRoom || stored > dataRoom - file.DataOffset ||
          !EntrySizePlausible(archive, file) || rangeCount >= maxFiles) {
        ok = false;
        break;
      }
      if (stored > 0) ranges[rangeCount++] = DataRange{file.DataOffset, file.DataOffset + stored};
    }
  }
  if (ok) {
    std::sort(ranges, ranges + rangeCount, [](const DataRange& a, const DataRange& b) { return a.begin < b.begin; });
    for (int64_t i = 1; ok && i < rangeCount; ++i) ok = ranges[i].begin >= ranges[i - 1].end;
  }
  if (dirMarks != nullptr) VN_FREE(dirMarks);
  if (fileMarks != nullptr) VN_FREE(fileMarks);
  if (ranges != nullptr) VN_FREE(ranges);
  return ok;
}

// XORs the stored data of every file of an image with its per-file key;
// the same call undoes it.
void ScrambleImageFiles(Archive* archive) {
  for (int64_t d = 0; d < archive->dirCount; ++d) {
    ArchiveDirEntry dir;
    if (ArchiveGetDirEntry(archive, archive->dirList[d], &dir) != 0) continue;
    for (int64_t i = 0; i < dir.FileCount; ++i) {
      const int64_t fileOffset = dir.FirstFile + i * kArchiveFileEntrySize;
      ArchiveFileEntry file;
      if (ArchiveGetFileEntry(archive, fileOffset, &file) != 0 || (file.Attributes & kArchiveDirectoryAttribute)) continue;
      uint8_t key[kArchiveKeySize];
      if (MakeArchiveFileKey(archive, archive->dirList[d], fileOffset, key) != 0) continue;
      const int64_t stored = ArchiveStoredSize(archive, &file);
      ScrambleBytes(archive->image + archive->header.DataStart + file.DataOffset, static_cast<size_t>(stored), file.Size,
                    key);
    }
  }
}

// A read-only view of the first size bytes of the file, or null. The size
// is the one every extent was checked against: a file that shrank since
// cannot be mapped that far, and the archive then reads the file instead.
const unsigned char* MapWholeFile(PlainFile* file, int64_t size) {
  if (file == nullptr || file->OsFile == nullptr || size <= 0 || WinAPI.CreateFileMappingW == nullptr ||
      WinAPI.MapViewOfFile == nullptr || WinAPI.UnmapViewOfFile == nullptr) {
    return nullptr;
  }
  const uint64_t bytes = static_cast<uint64_t>(size);
  if (bytes > SIZE_MAX) return nullptr;
  HANDLE mapping = WinAPI.CreateFileMappingW(file->OsFile, nullptr, PAGE_READONLY, static_cast<DWORD>(bytes >> 32),
                                             static_cast<DWORD>(bytes & 0xFFFFFFFFu), nullptr);
  if (mapping == nullptr) return nullptr;
  void* view = WinAPI.MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(bytes));
  // The view keeps the mapping alive.
  WinAPI.CloseHandle(mapping);
  return static_cast<const unsigned char*>(view);
}

}  // namespace
