// The archive module: its settings, the key derivation and scrambling, the
// list of open archives and the mapping of a path onto an archive that
// stands in for one of its directories.
#include "file/VnArchive_.h"

#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "file/VnFileTable.h"
#include "base/VnWinAPI.h"

ArchiveModuleState ArchiveModule;

namespace {

// Archives written with another default key text cannot be read, so it
// changes only together with the archives.
constexpr char kBuiltInDefaultKeyText[] = "VnArKey8";
static_assert(sizeof(kBuiltInDefaultKeyText) == kArchiveDefaultKeyLength + 1);

// Serialises the lazy start of the module: loader threads may make the
// first FileOpen at the same time as the main thread.
struct ArchiveInitGuard {
  DebugCriticalSection section;
  ArchiveInitGuard() { DebugCriticalSectionInit(&section); }
};
ArchiveInitGuard& InitGuard();
const uint32_t* CrcTable();

struct KeyBuilder {
  uint32_t even;
  uint32_t odd;
  uint64_t count;
};
void KeyBegin(KeyBuilder* b);
void KeyAdd(KeyBuilder* b, const void* data, size_t length);
void KeyEnd(KeyBuilder* b, uint8_t key[kArchiveKeySize]);
size_t NameLength(const Archive* archive, const unsigned char* name);
bool SamePathIgnoringCase(const char16_t* a, const char16_t* b);
bool SamePrefixIgnoringCase(const char16_t* a, const char16_t* b, size_t n);
size_t WideLength(const char16_t* s);
int ListIndexOf(const char16_t* archivePath, int hintIndex);
int ConvertInnerPath(const char16_t* inner, int code, void* out);

}  // namespace

// ---- Module

int InitArchiveModule() {
  if (__atomic_load_n(&ArchiveModule.initialised, __ATOMIC_ACQUIRE)) return 0;
  ArchiveInitGuard& guard = InitGuard();
  VN_LOCK(&guard.section);
  if (!ArchiveModule.initialised) {
    DebugCriticalSectionInit(&ArchiveModule.lock);
    std::memset(ArchiveModule.list, 0, sizeof(ArchiveModule.list));
    ArchiveModule.listCount = 0;
    ArchiveModule.lastPrefixLength = 0;
    ArchiveModule.lastIndex = -1;
    __atomic_store_n(&ArchiveModule.initialised, 1, __ATOMIC_RELEASE);
  }
  VN_UNLOCK(&guard.section);
  return 0;
}

int TermArchiveModule() {
  if (!__atomic_load_n(&ArchiveModule.initialised, __ATOMIC_ACQUIRE)) return 0;
  // Files still open hold references into the archives.
  FileTableEnd();
  ArchiveListFlush(1);
  ArchiveProbeForget();
  ArchiveInitGuard& guard = InitGuard();
  VN_LOCK(&guard.section);
  DebugCriticalSectionDelete(&ArchiveModule.lock);
  ArchiveModule.lastPrefixLength = 0;
  ArchiveModule.lastIndex = -1;
  __atomic_store_n(&ArchiveModule.initialised, 0, __ATOMIC_RELEASE);
  VN_UNLOCK(&guard.section);
  return 0;
}

DebugCriticalSection* ArchiveModuleLock() {
  InitArchiveModule();
  return &ArchiveModule.lock;
}

// ---- Settings

int SetArchiveDefaultKeyText(const char* text) {
  if (text == nullptr) return -1;
  for (int i = 0; i < kArchiveDefaultKeyLength; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0 || c > 127) return -1;
  }
  if (text[kArchiveDefaultKeyLength] != 0) return -1;
  std::memcpy(ArchiveModule.defaultKeyText, text, kArchiveDefaultKeyLength + 1);
  return 0;
}

const char* GetArchiveDefaultKeyText() {
  return ArchiveModule.defaultKeyText[0] != 0 ? ArchiveModule.defaultKeyText : kBuiltInDefaultKeyText;
}

int SetArchiveKeyText(const char* text) {
  if (text == nullptr) {
    ArchiveModule.keyTextSet = 0;
    ArchiveModule.keyText[0] = 0;
    return 0;
  }
  size_t n = 0;
  while (n < static_cast<size_t>(kArchiveKeyTextMax) && text[n] != 0) ++n;
  std::memcpy(ArchiveModule.keyText, text, n);
  ArchiveModule.keyText[n] = 0;
  ArchiveModule.keyTextSet = 1;
  return 0;
}

int SetArchivePlainFilesFirst(int flag) {
  ArchiveModule.plainFilesFirst = flag ? 1 : 0;
  return 0;
}

int GetArchivePlainFilesFirst() { return ArchiveModule.plainFilesFirst; }

// ---- Keys and scrambling

int MakeArchiveKey(const void* text, size_t length, uint8_t key[kArchiveKeySize]) {
  KeyBuilder b;
  KeyBegin(&b);
  KeyAdd(&b, text, length);
  KeyEnd(&b, key);
  return 0;
}

int MakeArchiveFileKey(const Archive* archive, int64_t dirOffset, int64_t fileOffset, uint8_t key[kArchiveKeySize]) {
  ArchiveFileEntry file;
  if (ArchiveGetFileEntry(archive, fileOffset, &file) != 0) return -1;
  KeyBuilder b;
  KeyBegin(&b);
  KeyAdd(&b, archive->keyText, static_cast<size_t>(archive->keyTextLength));
  const unsigned char* name = static_cast<const unsigned char*>(ArchiveEntryName(archive, &file, 0));
  if (name == nullptr) return -1;
  KeyAdd(&b, name, NameLength(archive, name));
  // Walk up to the root; a directory tree has fewer levels than entries.
  int64_t maxSteps = static_cast<int64_t>(archive->header.HeadSize) / kArchiveDirEntrySize + 1;
  ArchiveDirEntry dir;
  while (maxSteps-- > 0) {
    if (ArchiveGetDirEntry(archive, dirOffset, &dir) != 0) return -1;
    if (dir.ParentDir == kArchiveNone) break;
    ArchiveFileEntry own;
    if (ArchiveGetFileEntry(archive, dir.DirFileEntry, &own) != 0) return -1;
    name = static_cast<const unsigned char*>(ArchiveEntryName(archive, &own, 0));
    if (name == nullptr) return -1;
    KeyAdd(&b, name, NameLength(archive, name));
    dirOffset = dir.ParentDir;
  }
  if (maxSteps < 0) return -1;
  KeyEnd(&b, key);
  return 0;
}

void ScrambleBytes(void* buffer, size_t length, int64_t phase, const uint8_t key[kArchiveKeySize]) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  size_t start = static_cast<size_t>(((phase % kArchiveKeySize) + kArchiveKeySize) % kArchiveKeySize);
  // 56 bytes are 7 whole words and 8 whole key cycles: XOR word by word.
  constexpr size_t kBlock = 56;
  if (length >= kBlock * 2) {
    unsigned char pattern[kBlock];
    for (size_t i = 0; i < kBlock; ++i) pattern[i] = key[(start + i) % kArchiveKeySize];
    uint64_t words[kBlock / 8];
    std::memcpy(words, pattern, kBlock);
    size_t done = 0;
    for (; done + kBlock <= length; done += kBlock) {
      for (size_t w = 0; w < kBlock / 8; ++w) {
        uint64_t v;
        std::memcpy(&v, p + done + w * 8, 8);
        v ^= words[w];
        std::memcpy(p + done + w * 8, &v, 8);
      }
    }
    p += done;
    length -= done;
    // done is a multiple of 7, so the phase is where it started.
  }
  size_t k = start;
  for (size_t i = 0; i < length; ++i) {
    p[i] ^= key[k];
    if (++k == kArchiveKeySize) k = 0;
  }
}

void ScrambleCopy(void* dest, const void* source, size_t length, int64_t phase, const uint8_t key[kArchiveKeySize]) {
  unsigned char* out = static_cast<unsigned char*>(dest);
  const unsigned char* in = static_cast<const unsigned char*>(source);
  const size_t start = static_cast<size_t>(((phase % kArchiveKeySize) + kArchiveKeySize) % kArchiveKeySize);
  // 112 bytes are 7 vectors of 16 and 16 whole key cycles. The source is
  // usually a mapped file far larger than the caches: reading ahead keeps
  // the loads from waiting on memory one line at a time.
  typedef unsigned char Block16 __attribute__((vector_size(16)));
  constexpr size_t kVectors = 7;
  constexpr size_t kBlock = kVectors * 16;
  constexpr size_t kReadAhead = 2048;
  size_t done = 0;
  if (length >= kBlock) {
    unsigned char pattern[kBlock];
    for (size_t i = 0; i < kBlock; ++i) pattern[i] = key[(start + i) % kArchiveKeySize];
    Block16 keys[kVectors];
    std::memcpy(keys, pattern, kBlock);
    for (; done + kBlock <= length; done += kBlock) {
      __builtin_prefetch(in + done + kReadAhead);
      for (size_t v = 0; v < kVectors; ++v) {
        Block16 bytes;
        std::memcpy(&bytes, in + done + v * 16, 16);
        bytes ^= keys[v];
        std::memcpy(out + done + v * 16, &bytes, 16);
      }
    }
  }
  // done is a multiple of 7, so the phase is where it started.
  size_t k = start;
  for (size_t i = done; i < length; ++i) {
    out[i] = static_cast<unsigned char>(in[i] ^ key[k]);
    if (++k == kArchiveKeySize) k = 0;
  }
}

uint32_t ArchiveCrc32(const void* data, size_t length) {
  const uint32_t* table = CrcTable();
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// ---- The list of open archives

int ArchiveListAcquire(const char16_t* archivePath, int hintIndex) {
  if (archivePath == nullptr || WideLength(archivePath) >= static_cast<size_t>(kArchivePathUnits)) return -1;
  InitArchiveModule();
  VN_LOCK(&ArchiveModule.lock);
  const int found = ListIndexOf(archivePath, hintIndex);
  if (found >= 0) {
    ++ArchiveModule.list[found].refCount;
    VN_UNLOCK(&ArchiveModule.lock);
    return found;
  }

  // Slots from listCount on are all free.
  int slot = -1;
  for (int pass = 0; pass < 2 && slot < 0; ++pass) {
    const int end = ArchiveModule.listCount < kArchiveListSlots ? ArchiveModule.listCount + 1 : kArchiveListSlots;
    for (int i = 0; i < end; ++i) {
      if (ArchiveModule.list[i].archive == nullptr) {
        slot = i;
        break;
      }
    }
    if (slot < 0 && pass == 0) ArchiveListFlush(0);
  }
  if (slot < 0) {
    VN_UNLOCK(&ArchiveModule.lock);
    return -1;
  }
  Archive* archive = ArchiveOpenFile(archivePath, ArchiveModule.keyTextSet ? ArchiveModule.keyText : nullptr);
  if (archive == nullptr) {
    VN_UNLOCK(&ArchiveModule.lock);
    return -1;
  }
  ArchiveModule.list[slot].archive = archive;
  ++ArchiveModule.listAdditions;
  ArchiveModule.list[slot].refCount = 1;
  if (slot >= ArchiveModule.listCount) ArchiveModule.listCount = slot + 1;
  VN_UNLOCK(&ArchiveModule.lock);
  return slot;
}

int ArchiveListRelease(int index) {
  InitArchiveModule();
  VN_LOCK(&ArchiveModule.lock);
  int result = -1;
  if (index >= 0 && index < ArchiveModule.listCount && ArchiveModule.list[index].archive != nullptr) {
    // Archives stay open at count 0 until the list is full or the module ends.
    if (ArchiveModule.list[index].refCount > 0) --ArchiveModule.list[index].refCount;
    result = 0;
  }
  VN_UNLOCK(&ArchiveModule.lock);
  return result;
}

int ArchiveListFlush(int all) {
  InitArchiveModule();
  VN_LOCK(&ArchiveModule.lock);
  for (int i = 0; i < ArchiveModule.listCount; ++i) {
    ArchiveListSlot& slot = ArchiveModule.list[i];
    if (slot.archive == nullptr || (!all && slot.refCount >= 1)) continue;
    ArchiveClose(slot.archive);
    slot.archive = nullptr;
    slot.refCount = 0;
    if (ArchiveModule.lastIndex == i) {
      ArchiveModule.lastIndex = -1;
      ArchiveModule.lastPrefixLength = 0;
    }
  }
  while (ArchiveModule.listCount > 0 && ArchiveModule.list[ArchiveModule.listCount - 1].archive == nullptr) {
    --ArchiveModule.listCount;
  }
  VN_UNLOCK(&ArchiveModule.lock);
  return 0;
}

Archive* ArchiveListGet(int index) {
  if (index < 0 || index >= kArchiveListSlots) return nullptr;
  return ArchiveModule.list[index].archive;
}

// ---- Path resolution

int ResolveArchivePath(const char16_t* path, int* index, void* innerPathOut) {
  if (path == nullptr || index == nullptr || innerPathOut == nullptr) return -1;
  InitArchiveModule();
  char16_t full[kPathUnits];
  if (ConvertFullPath(path, full, kPathUnits, nullptr) != 0) return -1;
  const size_t length = WideLength(full);
  const char16_t* extension = ArchiveModule.lowerCaseMode ? u".vna" : u".VNA";
  constexpr size_t kExtensionUnits = 4;

  VN_LOCK(&ArchiveModule.lock);
  // Consecutive files of one archive: no probing of candidate files.
  size_t prefix = static_cast<size_t>(ArchiveModule.lastPrefixLength);
  if (prefix > 0 && length > prefix + 1 && full[prefix] == u'\\' &&
      SamePrefixIgnoringCase(full, ArchiveModule.lastPrefix, prefix)) {
    char16_t candidate[kArchivePathUnits];
    std::memcpy(candidate, ArchiveModule.lastPrefix, prefix * sizeof(char16_t));
    std::memcpy(candidate + prefix, extension, (kExtensionUnits + 1) * sizeof(char16_t));
    int found = ArchiveListAcquire(candidate, ArchiveModule.lastIndex);
    if (found >= 0) {
      if (ConvertInnerPath(full + prefix + 1, ArchiveModule.list[found].archive->nameCode, innerPathOut) != 0) {
        ArchiveListRelease(found);
        VN_UNLOCK(&ArchiveModule.lock);
        return -1;
      }
      ArchiveModule.lastIndex = found;
      *index = found;
      VN_UNLOCK(&ArchiveModule.lock);
      return 0;
    }
  }

  // The drive (or the server and share of a network path) is no directory
  // an archive could stand in for.
  size_t start = 0;
  if (length >= 2 && full[0] == u'\\' && full[1] == u'\\') {
    start = 2;
    for (int skip = 0; skip < 2; ++skip) {
      while (start < length && full[start] != u'\\') ++start;
      if (skip == 0 && start < length) ++start;
    }
  } else {
    while (start < length && full[start] != u'\\' && full[start] != u':') ++start;
    if (start < length && full[start] == u':') ++start;
  }

  // The directory of the file: the candidates depend on nothing else.
  size_t directoryLength = length;
  while (directoryLength > start && full[directoryLength - 1] != u'\\') --directoryLength;
  const int missKey = directoryLength > start + 1 && directoryLength < length ? static_cast<int>(directoryLength - 1) : 0;
  // What else decides the lookup: the archives in the list and the extension.
  const uint64_t lookupState = ArchiveModule.listAdditions << 1 | (ArchiveModule.lowerCaseMode ? 1 : 0);
  if (missKey > 0 && ArchiveProbeKnownMiss(full, missKey, lookupState)) {
    VN_UNLOCK(&ArchiveModule.lock);
    return -1;
  }

  // The candidates are looked up with the path's own case; the file layer
  // matches the archive's name on disk without regard to case.
  ArchiveProbeBeginPath();
  bool acquired = false;
  for (size_t cut = start + 1; cut < length; ++cut) {
    if (full[cut] != u'\\' || full[cut - 1] == u'\\' || cut + 1 >= length) continue;
    if (cut + kExtensionUnits + 1 > static_cast<size_t>(kArchivePathUnits)) break;
    char16_t candidate[kArchivePathUnits];
    std::memcpy(candidate, full, cut * sizeof(char16_t));
    std::memcpy(candidate + cut, extension, (kExtensionUnits + 1) * sizeof(char16_t));
    // Directories remember which archive files they hold, so that a miss
    // costs no open and no case-insensitive search.
    if (ListIndexOf(candidate, -1) < 0 && !ArchiveProbeMayExist(candidate)) continue;
    int found = ArchiveListAcquire(candidate, -1);
    if (found < 0) continue;
    acquired = true;
    if (ConvertInnerPath(full + cut + 1, ArchiveModule.list[found].archive->nameCode, innerPathOut) != 0) {
      ArchiveListRelease(found);
      break;
    }
    std::memcpy(ArchiveModule.lastPrefix, full, cut * sizeof(char16_t));
    ArchiveModule.lastPrefix[cut] = 0;
    ArchiveModule.lastPrefixLength = static_cast<int>(cut);
    ArchiveModule.lastIndex = found;
    *index = found;
    VN_UNLOCK(&ArchiveModule.lock);
    return 0;
  }
  ArchiveProbeEndPath(full, acquired ? 0 : missKey, lookupState);
  VN_UNLOCK(&ArchiveModule.lock);
  return -1;
}

// ---- Internal helpers

namespace {

ArchiveInitGuard& InitGuard() {
  static ArchiveInitGuard guard;
  return guard;
}

struct CrcTableData {
  uint32_t value[256];
  constexpr CrcTableData() : value() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      value[i] = c;
    }
  }
};
constexpr CrcTableData kCrcTable;

const uint32_t* CrcTable() { return kCrcTable.value; }

// Two CRC-32s at once: one over the bytes at even positions of the whole
// text, one over those at odd positions.
void KeyBegin(KeyBuilder* b) {
  b->even = 0xFFFFFFFFu;
  b->odd = 0xFFFFFFFFu;
  b->count = 0;
}

void KeyAdd(KeyBuilder* b, const void* data, size_t length) {
  const uint32_t* table = CrcTable();
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; ++i, ++b->count) {
    uint32_t& crc = (b->count & 1) == 0 ? b->even : b->odd;
    crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  }
}

void KeyEnd(KeyBuilder* b, uint8_t key[kArchiveKeySize]) {
  if (b->count < 4) KeyAdd(b, GetArchiveDefaultKeyText(), kArchiveDefaultKeyLength);
  uint32_t c1 = b->even ^ 0xFFFFFFFFu;
  uint32_t c2 = b->odd ^ 0xFFFFFFFFu;
  key[0] = static_cast<uint8_t>(c1);
  key[1] = static_cast<uint8_t>(c1 >> 8);
  key[2] = static_cast<uint8_t>(c1 >> 16);
  key[3] = static_cast<uint8_t>(c1 >> 24);
  key[4] = static_cast<uint8_t>(c2);
  key[5] = static_cast<uint8_t>(c2 >> 8);
  key[6] = static_cast<uint8_t>(c2 >> 16);
}

// Bytes of a name before its terminator unit; names were checked at open to
// end in one.
size_t NameLength(const Archive* archive, const unsigned char* name) {
  int unit = GetCharCodeUnitSize(archive->nameCode);
  if (unit <= 0) unit = 1;
  size_t n = 0;
  for (;;) {
    bool zero = true;
    for (int k = 0; k < unit; ++k) zero = zero && name[n + k] == 0;
    if (zero) return n;
    n += static_cast<size_t>(unit);
  }
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Paths compare as the file system does: '/' and '\' alike, ASCII letters without case.
bool SameUnit(char16_t a, char16_t b) {
  if (a == u'/') a = u'\\';
  if (b == u'/') b = u'\\';
  return FoldAscii(a) == FoldAscii(b);
}

bool SamePathIgnoringCase(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i) {
    if (!SameUnit(a[i], b[i])) return false;
  }
  return a[i] == b[i];
}

bool SamePrefixIgnoringCase(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == 0 || b[i] == 0 || !SameUnit(a[i], b[i])) return false;
  }
  return true;
}

size_t WideLength(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The slot of the open archive of that path, or -1; under the module lock.
int ListIndexOf(const char16_t* archivePath, int hintIndex) {
  if (hintIndex >= 0 && hintIndex < ArchiveModule.listCount && ArchiveModule.list[hintIndex].archive != nullptr &&
      SamePathIgnoringCase(ArchiveModule.list[hintIndex].archive->path, archivePath)) {
    return hintIndex;
  }
  for (int i = 0; i < ArchiveModule.listCount; ++i) {
    Archive* a = ArchiveModule.list[i].archive;
    if (a != nullptr && SamePathIgnoringCase(a->path, archivePath)) return i;
  }
  return -1;
}

// The inner path in the archive's name code. A path that does not fit, or
// that has characters the name code cannot hold (which no entry name can
// contain), is not in the archive.
int ConvertInnerPath(const char16_t* inner, int code, void* out) {
  // In these codes ASCII is one byte per character, unchanged.
  if (code == VN_CHARCODE_UTF8 || code == VN_CHARCODE_WINDOWS_1252 || code == VN_CHARCODE_ISO_8859_15) {
    unsigned char* bytes = static_cast<unsigned char*>(out);
    size_t n = 0;
    while (n < static_cast<size_t>(kArchiveInnerPathBytes) && inner[n] != 0 && inner[n] < 0x80) {
      bytes[n] = static_cast<unsigned char>(inner[n]);
      ++n;
    }
    if (n < static_cast<size_t>(kArchiveInnerPathBytes) && inner[n] == 0) {
      bytes[n] = 0;
      return 0;
    }
  }
  int needed = ConvertString(inner, -1, VN_CHARCODE_UTF16LE, nullptr, 0, code);
  if (needed <= 0 || needed > kArchiveInnerPathBytes) return -1;
  if (ConvertString(inner, -1, VN_CHARCODE_UTF16LE, out, kArchiveInnerPathBytes, code) != needed) return -1;
  char16_t back[kPathUnits];
  int backBytes = ConvertString(out, -1, code, back, sizeof(back), VN_CHARCODE_UTF16LE);
  if (backBytes <= 0) return -1;
  size_t n = WideLength(inner);
  if (static_cast<size_t>(backBytes) != (n + 1) * sizeof(char16_t)) return -1;
  for (size_t i = 0; i < n; ++i) {
    if (!SameUnit(back[i], inner[i])) return -1;
  }
  return 0;
}

}  // namespace
