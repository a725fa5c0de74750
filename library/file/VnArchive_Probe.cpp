// The memory of archive probes: which archive files each directory holds,
// so that a plain open does not look for an archive beside every directory
// of its path again. A directory's entry stands while its last-write time
// is the one read before it was listed; a time too close to the listing
// (a change within the file system's time step could keep it) makes the
// entry be listed again until it has aged.
#include <cstring>

#include "file/VnArchive_.h"
#include "base/VnWinAPI.h"
#include "base/VnWinChar.h"

namespace {

constexpr int kProbeDirectories = 16;
constexpr int kProbeNameUnits = 1024;
// How long after a write time a listing may still miss the change that set
// it. File systems with whole-second times (FAT keeps steps of 2 s) need
// seconds; finer times (NTFS, ext4, tmpfs: timer ticks of a few ms) need a
// little over a tick.
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kRacyTicksCoarse = 3 * kTicksPerSecond;
constexpr uint64_t kRacyTicksFine = kTicksPerSecond / 10;

struct ProbeDirectory {
  int used;
  int overflow;  // more archive names than fit: always probe
  uint64_t lastUse;
  uint64_t writeTime;
  uint64_t listedAt;
  int pathLength;
  int nameUnits;
  char16_t path[kPathUnits];          // with its trailing separator
  char16_t names[kProbeNameUnits];    // the archive names listed, each ending in 0
};

struct ArchiveProbeState {
  ProbeDirectory directory[kProbeDirectories];
  uint64_t useClock;
  int lists;  // listings made, for the tests
};

ArchiveProbeState ArchiveProbe;

uint64_t TicksOf(const FILETIME& t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }
char16_t FoldUnit(char16_t c);
bool SameDirectory(const char16_t* a, int aLength, const char16_t* b, int bLength);
bool MayBeSameName(const char16_t* listed, const char16_t* name, int nameLength);
bool ListDirectory(ProbeDirectory* d, const char16_t* extension);

}  // namespace

int ArchiveProbeMayExist(const char16_t* candidate) {
  if (candidate == nullptr) return 1;
  int length = 0, cut = -1;
  while (candidate[length] != 0) {
    if (candidate[length] == u'\\' || candidate[length] == u'/') cut = length;
    ++length;
  }
  // The name must end in the archive extension: that is what the listing holds.
  constexpr int kExtensionUnits = 4;
  const int nameLength = length - cut - 1;
  if (cut < 0 || cut + 1 >= kPathUnits || nameLength <= kExtensionUnits || candidate[length - kExtensionUnits] != u'.') {
    return 1;
  }
  const int dirLength = cut + 1;

  char16_t dirPath[kPathUnits];
  std::memcpy(dirPath, candidate, static_cast<size_t>(dirLength) * sizeof(char16_t));
  dirPath[dirLength] = 0;
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  EnsureSystemApi();
  if (!WinAPI.GetFileAttributesExW(AsWCHAR(dirPath), GetFileExInfoStandard, &attributes) ||
      (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return 1;
  }
  const uint64_t writeTime = TicksOf(attributes.ftLastWriteTime);

  ProbeDirectory* d = nullptr;
  ProbeDirectory* oldest = &ArchiveProbe.directory[0];
  for (ProbeDirectory& e : ArchiveProbe.directory) {
    if (e.used && SameDirectory(e.path, e.pathLength, dirPath, dirLength)) {
      d = &e;
      break;
    }
    if (!e.used || (oldest->used && e.lastUse < oldest->lastUse)) oldest = &e;
  }
  const uint64_t racy = writeTime % kTicksPerSecond == 0 ? kRacyTicksCoarse : kRacyTicksFine;
  const bool stands = d != nullptr && d->writeTime == writeTime && writeTime + racy <= d->listedAt;
  if (!stands) {
    if (d == nullptr) {
      d = oldest;
      std::memcpy(d->path, dirPath, static_cast<size_t>(dirLength + 1) * sizeof(char16_t));
      d->pathLength = dirLength;
    }
    d->used = 0;
    d->writeTime = writeTime;
    if (!ListDirectory(d, candidate + length - kExtensionUnits)) return 1;
    d->used = 1;
  }
  d->lastUse = ++ArchiveProbe.useClock;
  if (d->overflow) return 1;
  const char16_t* name = candidate + cut + 1;
  for (int at = 0; at < d->nameUnits;) {
    const char16_t* listed = d->names + at;
    if (MayBeSameName(listed, name, nameLength)) return 1;
    while (d->names[at] != 0) ++at;
    ++at;
  }
  return 0;
}

void ArchiveProbeForget() {
  std::memset(&ArchiveProbe, 0, sizeof(ArchiveProbe));
}

int ArchiveProbeListings() { return ArchiveProbe.lists; }

namespace {

char16_t FoldUnit(char16_t c) {
  if (c == u'/') return u'\\';
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool SameDirectory(const char16_t* a, int aLength, const char16_t* b, int bLength) {
  if (aLength != bLength) return false;
  for (int i = 0; i < aLength; ++i) {
    if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  }
  return true;
}

// The file layer matches names with the full Unicode case table; here only
// ASCII letters are folded, and any other unit on either side may match
// anything, so that a name the file layer would find is never ruled out.
bool MayBeSameName(const char16_t* listed, const char16_t* name, int nameLength) {
  int i = 0;
  for (; i < nameLength && listed[i] != 0; ++i) {
    const char16_t a = listed[i], b = name[i];
    if (a >= 0x80 || b >= 0x80) {
      if ((a >= 0xD800 && a <= 0xDFFF) || (b >= 0xD800 && b <= 0xDFFF)) return true;
      continue;
    }
    if (FoldUnit(a) != FoldUnit(b)) return false;
  }
  if (i == nameLength && listed[i] == 0) return true;
  // Lengths differ: only a non-ASCII unit could fold to a different count.
  for (int k = 0; listed[k] != 0; ++k) {
    if (listed[k] >= 0x80) return true;
  }
  for (int k = 0; k < nameLength; ++k) {
    if (name[k] >= 0x80) return true;
  }
  return false;
}

// The directory's entries ending in the archive extension (the search
// ignores case, as the file layer's match does).
bool ListDirectory(ProbeDirectory* d, const char16_t* extension) {
  char16_t pattern[kPathUnits + 8];
  std::memcpy(pattern, d->path, static_cast<size_t>(d->pathLength) * sizeof(char16_t));
  pattern[d->pathLength] = u'*';
  for (int k = 0; k < 4; ++k) pattern[d->pathLength + 1 + k] = extension[k];
  pattern[d->pathLength + 5] = 0;
  FILETIME now;
  WinAPI.GetSystemTimeAsFileTime(&now);
  d->listedAt = TicksOf(now);
  d->nameUnits = 0;
  d->overflow = 0;
  ++ArchiveProbe.lists;
  WIN32_FIND_DATAW found;
  HANDLE search = WinAPI.FindFirstFileW(AsWCHAR(pattern), &found);
  if (search == INVALID_HANDLE_VALUE) return WinAPI.GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    int n = 0;
    while (n < MAX_PATH && found.cFileName[n] != 0) ++n;
    if (d->nameUnits + n + 1 > kProbeNameUnits) {
      d->overflow = 1;
      break;
    }
    std::memcpy(d->names + d->nameUnits, found.cFileName, static_cast<size_t>(n) * sizeof(char16_t));
    d->nameUnits += n;
    d->names[d->nameUnits++] = 0;
  } while (WinAPI.FindNextFileW(search, &found));
  WinAPI.FindClose(search);
  return true;
}

}  // namespace
