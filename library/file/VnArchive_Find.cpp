// Looking names up inside an archive: paths walked directory by directory,
// names compared by unit count, parity and upper-cased units, and the
// directory search with '*' and '?'.
#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "file/VnArchive_.h"
#include "base/VnWinAPI.h"

// A search in one directory of an archive.
struct ArchiveSearch {
  Archive* archive;
  int64_t dirOffset;
  // A copy of the directory record taken when the search starts, so NextMatch can test FileCount
  // and ParentDir without reading the head block again.
  ArchiveDirEntry dir;
  int64_t next;        // entry index; FileCount is ".", FileCount + 1 is ".."
  uint32_t* pattern;   // upper-cased characters
  // Counts characters, not bytes, and leaves out the terminator.
  int patternLength;
};

namespace {

// A name as the name table keeps it: upper-cased, zero-filled to whole
// 4-byte units, with its unit count and parity.
struct NameKey {
  // MakeNameKey takes names up to 1532 bytes, which fill at most 384 units or 1536 bytes; the 8
  // spare bytes stay zero.
  unsigned char bytes[kArchiveInnerPathBytes + 8];
  // Equals length / 4 + 1, so at least one zero byte follows the name: 3 bytes take 1 unit, 4
  // bytes take 2.
  int units;
  // The sum of the upper-cased name bytes modulo 65536; "AB" in a one-byte code gives 65 + 66 =
  // 131.
  uint16_t parity;
};

// A piece of a path in the name code.
struct Span {
  // Points into the caller's string and is not terminated at length, so code that needs a
  // terminator must copy the piece first.
  const unsigned char* start;
  size_t length;
};

size_t CodeLength(int code, const unsigned char* text);
int CharLength(int code, const unsigned char* p);
bool IsSeparatorAt(int code, const unsigned char* p, int length);
bool IsDotName(int code, Span name, int dots);
bool MakeNameKey(int code, Span name, NameKey* key);
int64_t FindInDirectory(const Archive* archive, int64_t dirOffset, const NameKey& key, bool directory);
bool WalkDirectories(const Archive* archive, Span dirPart, bool rooted, int64_t* dirOffset);
bool SplitLast(int code, const unsigned char* path, Span* dirPart, Span* lastPart, bool* hasSeparator);
uint32_t* UpperCodePoints(int code, const unsigned char* text, size_t length, int* count);
bool WildcardMatch(const uint32_t* pattern, int patternLength, const uint32_t* name, int nameLength);
bool NextMatch(ArchiveSearch* search, FileInfo* info);
void FillInfo(const Archive* archive, const ArchiveFileEntry* entry, FileInfo* info);
void FillDotInfo(const char16_t* name, FileInfo* info);

}  // namespace

// ---- Lookup

int ArchiveFindEntry(Archive* archive, const void* path, int64_t* dirOffset, int64_t* fileOffset) {
  if (archive == nullptr || path == nullptr) return -1;
  const int code = archive->nameCode;
  Span dirPart, filePart;
  bool hasSeparator;
  if (!SplitLast(code, static_cast<const unsigned char*>(path), &dirPart, &filePart, &hasSeparator)) return -1;
  int64_t dir = archive->currentDir;
  // The walk also starts at currentDir. For "\b.txt" the directory part is empty but a separator
  // was seen, and that empty first component moves the walk to the root.
  if (hasSeparator && !WalkDirectories(archive, dirPart, true, &dir)) return -1;
  NameKey key;
  // A path that ends in a separator leaves an empty file part and is refused here.
  if (filePart.length == 0 || !MakeNameKey(code, filePart, &key)) return -1;
  // Passing false restricts the match to files, so a directory of the same name is passed over.
  int64_t found = FindInDirectory(archive, dir, key, false);
  if (found < 0) return -1;
  // The outputs are written once everything has succeeded, and a caller may pass null for either
  // one.
  if (dirOffset != nullptr) *dirOffset = dir;
  if (fileOffset != nullptr) *fileOffset = found;
  return 0;
}

// ---- Directory search

ArchiveSearch* ArchiveFindFirst(Archive* archive, const void* pattern, FileInfo* info) {
  if (archive == nullptr || pattern == nullptr) return nullptr;
  const int code = archive->nameCode;
  Span dirPart, filePart;
  bool hasSeparator;
  if (!SplitLast(code, static_cast<const unsigned char*>(pattern), &dirPart, &filePart, &hasSeparator)) return nullptr;
  int64_t dir = archive->currentDir;
  if (hasSeparator && !WalkDirectories(archive, dirPart, true, &dir)) return nullptr;
  if (filePart.length == 0) return nullptr;

  // Zeroed memory lets ArchiveFindClose take a half-built search: a pattern that was never
  // allocated is still null.
  ArchiveSearch* search = static_cast<ArchiveSearch*>(VN_ALLOC_ZERO(sizeof(ArchiveSearch)));
  if (search == nullptr) return nullptr;
  // Upper-casing the pattern is enough to ignore ASCII case, because NextMatch compares it with
  // the upper-cased form of the stored names.
  search->pattern = UpperCodePoints(code, filePart.start, filePart.length, &search->patternLength);
  if (search->pattern == nullptr || ArchiveGetDirEntry(archive, dir, &search->dir) != 0) {
    ArchiveFindClose(search);
    return nullptr;
  }
  search->archive = archive;
  search->dirOffset = dir;
  search->next = 0;
  // The first match is delivered here, so a caller must use info before calling ArchiveFindNext.
  // Null therefore also means that nothing matched.
  if (!NextMatch(search, info)) {
    ArchiveFindClose(search);
    return nullptr;
  }
  return search;
}

// The end of the directory and a failure while reading it both give -1; the search still has to be
// closed afterwards.
int ArchiveFindNext(ArchiveSearch* search, FileInfo* info) {
  if (search == nullptr) return -1;
  return NextMatch(search, info) ? 0 : -1;
}

int ArchiveFindClose(ArchiveSearch* search) {
  if (search == nullptr) return -1;
  if (search->pattern != nullptr) VN_FREE(search->pattern);
  VN_FREE(search);
  return 0;
}

// ---- Internal helpers

namespace {

// Bytes before the terminator unit of the code.
size_t CodeLength(int code, const unsigned char* text) {
  int unit = GetCharCodeUnitSize(code);
  if (unit <= 0) unit = 1;
  size_t n = 0;
  for (;;) {
    bool zero = true;
    // The terminator is a whole zero unit, not a zero byte. With two-byte units, 41 00 00 00 is
    // one character: the unit at 0 is not zero, the one at 2 is, and the result is 2.
    for (int k = 0; k < unit; ++k) zero = zero && text[n + k] == 0;
    if (zero) return n;
    n += static_cast<size_t>(unit);
  }
}

// At least one unit, so that malformed bytes are stepped over.
int CharLength(int code, const unsigned char* p) {
  int length = GetCharByteLength(p, code);
  int unit = GetCharCodeUnitSize(code);
  if (unit <= 0) unit = 1;
  return length < unit ? unit : length;
}

// Expects p at the start of a character and length from CharLength. Where the decoder disagrees
// about the length, the bytes are malformed and do not count as a separator.
bool IsSeparatorAt(int code, const unsigned char* p, int length) {
  int decodedLength = 0;
  uint32_t value = DecodeChar(p, code, &decodedLength);
  return decodedLength == length && (value == '\\' || value == '/');
}

// True when the name is exactly that many dots; "..." with dots = 2 fails because p has not
// reached the end.
bool IsDotName(int code, Span name, int dots) {
  const unsigned char* p = name.start;
  const unsigned char* end = name.start + name.length;
  for (int i = 0; i < dots; ++i) {
    if (p >= end) return false;
    int length = CharLength(code, p);
    int decodedLength = 0;
    if (DecodeChar(p, code, &decodedLength) != '.' || decodedLength != length) return false;
    p += length;
  }
  return p == end;
}

// Splits at the last separator; false for a path too long to be a name.
bool SplitLast(int code, const unsigned char* path, Span* dirPart, Span* lastPart, bool* hasSeparator) {
  size_t length = CodeLength(code, path);
  if (length > static_cast<size_t>(kArchiveInnerPathBytes)) return false;
  const unsigned char* last = nullptr;
  // Scanning forwards by whole characters keeps a trailing byte that happens to equal '\' from
  // being taken for a separator, which a backward byte search could not rule out.
  for (size_t i = 0; i < length;) {
    int n = CharLength(code, path + i);
    if (IsSeparatorAt(code, path + i, n)) last = path + i;
    i += static_cast<size_t>(n);
  }
  *hasSeparator = last != nullptr;
  if (last == nullptr) {
    *dirPart = Span{path, 0};
    *lastPart = Span{path, length};
    return true;
  }
  // For "a\b\c.txt" in a one-byte code, last is at 3: the directory part is "a\b" and the last
  // part has 9 - 3 - 1 = 5 bytes, "c.txt".
  int separatorLength = CharLength(code, last);
  *dirPart = Span{path, static_cast<size_t>(last - path)};
  *lastPart = Span{last + separatorLength, length - static_cast<size_t>(last - path) - separatorLength};
  return true;
}

// Builds the same form as the name table holds, so that FindInDirectory can compare raw bytes
// without decoding any stored name.
bool MakeNameKey(int code, Span name, NameKey* key) {
  if (name.length + 4 > static_cast<size_t>(kArchiveInnerPathBytes)) return false;
  // The zero fill terminates the copy for CodeStrUpper and supplies the padding that is later
  // compared with the stored padding.
  std::memset(key->bytes, 0, sizeof(key->bytes));
  std::memcpy(key->bytes, name.start, name.length);
  // Only ASCII letters change; the characters around them stay as they are.
  CodeStrUpper(code, key->bytes);
  key->units = static_cast<int>(name.length / 4 + 1);
  uint16_t parity = 0;
  // Summed after upper-casing, since the parity must not depend on the case the caller typed.
  for (size_t i = 0; i < name.length; ++i) parity = static_cast<uint16_t>(parity + key->bytes[i]);
  key->parity = parity;
  return true;
}

// A linear scan in table order, returning the offset of the first match, so an earlier entry wins
// over a later duplicate. A record outside the head block ends the scan with -1.
int64_t FindInDirectory(const Archive* archive, int64_t dirOffset, const NameKey& key, bool directory) {
  ArchiveDirEntry dir;
  if (ArchiveGetDirEntry(archive, dirOffset, &dir) != 0) return -1;
  const int64_t headSize = archive->header.HeadSize;
  for (int64_t i = 0; i < dir.FileCount; ++i) {
    const int64_t fileOffset = dir.FirstFile + i * kArchiveFileEntrySize;
    ArchiveFileEntry entry;
    if (ArchiveGetFileEntry(archive, fileOffset, &entry) != 0) return -1;
    if (((entry.Attributes & kArchiveDirectoryAttribute) != 0) != directory) continue;
    // The unit count and parity rule out nearly every other name before the
    // name entry as a whole is checked and compared.
    if (entry.NameOffset < 0 || entry.NameOffset > headSize - 4) continue;
    uint16_t units, parity;
    std::memcpy(&units, archive->head + entry.NameOffset, 2);
    std::memcpy(&parity, archive->head + entry.NameOffset + 2, 2);
    if (units != key.units || parity != key.parity) continue;
    const unsigned char* upper = static_cast<const unsigned char*>(ArchiveEntryName(archive, &entry, 0));
    // The comparison covers whole units including the zero padding, so a name that merely begins
    // with the key does not match.
    if (upper != nullptr && std::memcmp(upper, key.bytes, units * 4u) == 0) return fileOffset;
  }
  return -1;
}

// Walks the directory part of a path from the directory given; an empty
// first component (a leading separator) means the root.
bool WalkDirectories(const Archive* archive, Span dirPart, bool rooted, int64_t* dirOffset) {
  const int code = archive->nameCode;
  // Work goes on in a local, so the caller's offset is unchanged when the walk fails.
  int64_t dir = *dirOffset;
  const unsigned char* p = dirPart.start;
  const unsigned char* end = dirPart.start + dirPart.length;
  bool first = true;
  for (;;) {
    const unsigned char* start = p;
    while (p < end) {
      int n = CharLength(code, p);
      if (IsSeparatorAt(code, p, n)) break;
      p += n;
    }
    Span component{start, static_cast<size_t>(p - start)};
    if (component.length == 0) {
      // Offset 0 in the directory table is the root. Empty components further on, as in "a\\b",
      // change nothing.
      if (first && rooted) dir = 0;
    } else if (IsDotName(code, component, 1)) {
      // stays
    } else if (IsDotName(code, component, 2)) {
      ArchiveDirEntry entry;
      // Going above the root fails the whole path instead of staying at the root.
      if (ArchiveGetDirEntry(archive, dir, &entry) != 0 || entry.ParentDir == kArchiveNone) return false;
      dir = entry.ParentDir;
    } else {
      NameKey key;
      if (!MakeNameKey(code, component, &key)) return false;
      int64_t found = FindInDirectory(archive, dir, key, true);
      ArchiveFileEntry entry;
      if (found < 0 || ArchiveGetFileEntry(archive, found, &entry) != 0) return false;
      // For a directory, DataOffset is the offset of its directory entry. It is not checked here;
      // the next ArchiveGetDirEntry on it does the range check.
      dir = entry.DataOffset;
    }
    first = false;
    if (p >= end) break;
    // The inner loop stopped on a separator, so this steps over it by its full width in the name
    // code.
    p += CharLength(code, p);
  }
  *dirOffset = dir;
  return true;
}

// The characters of a name with ASCII letters upper-cased; null on failure.
uint32_t* UpperCodePoints(int code, const unsigned char* text, size_t length, int* count) {
  // The text may be a piece of a longer path, so it is copied; the extra zero bytes give
  // CodeStrUpper and the decoder their terminator.
  unsigned char* copy = static_cast<unsigned char*>(VN_ALLOC_ZERO(length + 8));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  CodeStrUpper(code, copy);
  // The call without a buffer gives the size in bytes, terminator included: "*.txt" needs 6 * 4 =
  // 24 bytes, hence a count of 24 / 4 - 1 = 5. The caller frees the result.
  int bytes = DecodeToCodePoints(copy, code, nullptr);
  uint32_t* points = bytes > 0 ? static_cast<uint32_t*>(VN_ALLOC(static_cast<size_t>(bytes))) : nullptr;
  if (points != nullptr) {
    DecodeToCodePoints(copy, code, points);
    *count = bytes / 4 - 1;
  }
  VN_FREE(copy);
  return points;
}

// '*' matches any run (also empty), '?' any one character.
bool WildcardMatch(const uint32_t* pattern, int patternLength, const uint32_t* name, int nameLength) {
  // starP is the latest '*' and starN the name position where its run currently ends; going back
  // to that one star is enough, so no recursion is needed.
  int p = 0, n = 0, starP = -1, starN = 0;
  while (n < nameLength) {
    if (p < patternLength && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < patternLength && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP >= 0) {
      // Lengthens the star's run by one character and retries. With "*AB" on "AAB", 'B' fails
      // against the second 'A', so matching resumes at p = 1, n = 1 and succeeds.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == '*') ++p;
  // Leftover pattern characters mean no match, so "*.*" needs a real dot and does not match
  // "README".
  return p == patternLength;
}

// Resumes at search->next and returns after one match, so repeated calls step through the stored
// entries and then the dot names.
bool NextMatch(ArchiveSearch* search, FileInfo* info) {
  const Archive* archive = search->archive;
  const int code = archive->nameCode;
  while (search->next < search->dir.FileCount) {
    const int64_t fileOffset = search->dir.FirstFile + search->next * kArchiveFileEntrySize;
    // Advanced before the entry is examined, so neither a skipped nor a returned entry is seen
    // twice.
    ++search->next;
    ArchiveFileEntry entry;
    if (ArchiveGetFileEntry(archive, fileOffset, &entry) != 0) return false;
    const unsigned char* upper = static_cast<const unsigned char*>(ArchiveEntryName(archive, &entry, 0));
    if (upper == nullptr) continue;
    int count = 0;
    uint32_t* name = UpperCodePoints(code, upper, CodeLength(code, upper), &count);
    // A name that cannot be turned into characters ends this call as a failure, while an entry
    // without a usable name is merely skipped above.
    if (name == nullptr) return false;
    bool match = WildcardMatch(search->pattern, search->patternLength, name, count);
    VN_FREE(name);
    if (match) {
      FillInfo(archive, &entry, info);
      return true;
    }
  }
  // Then "." and, except in the root, "..".
  static const uint32_t kDot[2] = {'.', '.'};
  while (search->next <= search->dir.FileCount + 1) {
    // With FileCount = 3, next = 3 gives one dot and next = 4 gives two. Afterwards next is 5, and
    // further calls find nothing.
    const int dots = static_cast<int>(search->next - search->dir.FileCount) + 1;
    ++search->next;
    if (dots == 2 && search->dir.ParentDir == kArchiveNone) continue;
    if (WildcardMatch(search->pattern, search->patternLength, kDot, dots)) {
      FillDotInfo(dots == 1 ? u"." : u"..", info);
      return true;
    }
  }
  return false;
}

void ToLocalDateTime(int64_t fileTime, LocalDateTime* out) {
  // Cleared first, so a time that Windows cannot convert comes out as all zeros.
  std::memset(out, 0, sizeof(*out));
  FILETIME time, local;
  SYSTEMTIME system;
  // The 64-bit time is split into the two halves of a FILETIME; the unsigned cast keeps the sign
  // bit from spreading in the shift below.
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(fileTime));
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(fileTime) >> 32);
  // Must come before the calls through WinAPI on the next line.
  EnsureSystemApi();
  if (!WinAPI.FileTimeToLocalFileTime(&time, &local) || !WinAPI.FileTimeToSystemTime(&local, &system)) return;
  out->Year = system.wYear;
  out->Mon = system.wMonth;
  out->Day = system.wDay;
  out->Hour = system.wHour;
  out->Min = system.wMinute;
  out->Sec = system.wSecond;
}

// Accepts a null info, which lets a caller search just to learn whether something matches.
void FillInfo(const Archive* archive, const ArchiveFileEntry* entry, FileInfo* info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof(*info));
  // Matching used the upper-cased name, but the caller is given the name as written; if there is
  // none, Name stays empty.
  const void* written = ArchiveEntryName(archive, entry, 1);
  if (written != nullptr) {
    ConvertString(written, -1, archive->nameCode, info->Name, sizeof(info->Name), VN_CHARCODE_UTF16LE);
  }
  info->IsDirectory = (entry->Attributes & kArchiveDirectoryAttribute) != 0 ? 1 : 0;
  // The entry's own size, not the size of its LZ or Huffman stream.
  info->Size = entry->Size;
  ToLocalDateTime(entry->CreationTime, &info->CreationTime);
  ToLocalDateTime(entry->LastWriteTime, &info->LastWriteTime);
}

// The dot names have no file entry to draw on, so their size and times stay zero; clearing the
// structure also terminates Name.
void FillDotInfo(const char16_t* name, FileInfo* info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof(*info));
  for (int i = 0; name[i] != 0; ++i) info->Name[i] = name[i];
  info->IsDirectory = 1;
}

}  // namespace
