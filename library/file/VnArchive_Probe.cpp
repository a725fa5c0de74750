// The memory of archive probes: which archive files each directory holds,
// so that a plain open does not look for an archive beside every directory
// of its path again. A directory's entry stands until its change
// notification fires (a name in it was created, removed or renamed, or the
// directory itself went); the notifications of all remembered directories
// are looked at once per path, one system call when nothing changed. A
// notification only speaks for the directory it was made on, so an entry is
// trusted only below directories that are remembered too, and when a
// directory's entry goes, the notified entries of the directories inside it
// go with it (a rename higher up gives their paths other directories).
// The last directory whose files no archive holds at any level is kept as
// well: its next file needs no probe at all while nothing fired.
//
// Where no notification can be had (the system's watch limit, a file system
// without them) the entry stands while the directory's last-write time is
// the one read before it was listed; a time too close to the listing (a
// change within the file system's time step could keep it) makes the entry
// be listed again until it has aged.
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

// Names that change what a directory's listing holds or where its path leads.
constexpr DWORD kProbeChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;

struct ProbeDirectory {
  int used;
  int overflow;  // more archive names than fit: always probe
  uint64_t lastUse;
  HANDLE change;  // fires when the directory changes; null: its write time is checked instead
  uint64_t writeTime;
  uint64_t listedAt;
  int pathLength;
  int nameUnits;
  char16_t path[kPathUnits];          // with its trailing separator
  char16_t names[kProbeNameUnits];    // the archive names listed, each ending in 0
};

struct ArchiveProbeState {
  ProbeDirectory directory[kProbeDirectories];
  uint64_t useClock;   // moves once per path: the levels of one path are used together
  uint64_t epoch;      // moves whenever a remembered directory goes or comes
  uint64_t forgets;    // directories forgotten
  uint64_t forgetsAtPathStart;
  int checkPending;    // the notifications are still to be looked at for this path
  int levelsIntact;    // every level of this path so far is remembered
  int notifiedMisses;  // every level of this path so far: no archive, kept by a notification
  int pathLevels;
  int pathLevel[kProbeDirectories];  // the entries of this path's levels
  // The last directory whose files are in no archive at any level, with the
  // entries that said so: while none of them changed, its next file needs
  // no probe.
  int missLength;
  char16_t missPath[kPathUnits];
  uint64_t missEpoch;
  uint64_t missLookupState;
  int missLevels;
  int missLevel[kProbeDirectories];
  int lists;           // listings made, for the tests
};

ArchiveProbeState ArchiveProbe;

uint64_t TicksOf(const FILETIME& t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }
char16_t FoldUnit(char16_t c);
bool SameDirectory(const char16_t* a, int aLength, const char16_t* b, int bLength);
bool MayBeSameName(const char16_t* listed, const char16_t* name, int nameLength);
bool ListDirectory(ProbeDirectory* d, const char16_t* extension);
bool NotificationsAvailable();
void TakeInChanges();
void ForgetDirectory(ProbeDirectory* d);
ProbeDirectory* FreeSlot();
bool DirectoryWriteTime(const char16_t* dirPath, uint64_t* writeTime);
int ProbeLevel(const char16_t* candidate, ProbeDirectory** used);

}  // namespace

int ArchiveProbeKnownMiss(const char16_t* directory, int length, uint64_t lookupState) {
  ArchiveProbeState& p = ArchiveProbe;
  if (p.missLength == 0 || p.missLength != length || p.missLookupState != lookupState ||
      std::memcmp(p.missPath, directory, static_cast<size_t>(length) * sizeof(char16_t)) != 0) {
    return 0;
  }
  EnsureSystemApi();
  TakeInChanges();
  if (p.epoch != p.missEpoch) {
    p.missLength = 0;
    return 0;
  }
  ++p.useClock;
  for (int i = 0; i < p.missLevels; ++i) p.directory[p.missLevel[i]].lastUse = p.useClock;
  return 1;
}

void ArchiveProbeBeginPath() {
  ++ArchiveProbe.useClock;
  ArchiveProbe.checkPending = 1;
  ArchiveProbe.levelsIntact = 1;
  ArchiveProbe.notifiedMisses = 1;
  ArchiveProbe.pathLevels = 0;
  ArchiveProbe.forgetsAtPathStart = ArchiveProbe.forgets;
}

void ArchiveProbeEndPath(const char16_t* directory, int length, uint64_t lookupState) {
  ArchiveProbeState& p = ArchiveProbe;
  p.missLength = 0;
  // A directory forgotten meanwhile may have been one of this path's levels
  // (a path deeper than the slots pushes its own levels out).
  if (!p.notifiedMisses || p.pathLevels == 0 || p.forgets != p.forgetsAtPathStart || length <= 0 ||
      length >= kPathUnits) {
    return;
  }
  std::memcpy(p.missPath, directory, static_cast<size_t>(length) * sizeof(char16_t));
  p.missLength = length;
  p.missEpoch = p.epoch;
  p.missLookupState = lookupState;
  p.missLevels = p.pathLevels;
  std::memcpy(p.missLevel, p.pathLevel, sizeof(p.missLevel));
}

int ArchiveProbeMayExist(const char16_t* candidate) {
  ProbeDirectory* used = nullptr;
  const int result = ProbeLevel(candidate, &used);
  if (result != 0 || used == nullptr || used->change == nullptr) {
    ArchiveProbe.notifiedMisses = 0;
  } else if (ArchiveProbe.pathLevels < kProbeDirectories) {
    ArchiveProbe.pathLevel[ArchiveProbe.pathLevels++] = static_cast<int>(used - ArchiveProbe.directory);
  } else {
    ArchiveProbe.notifiedMisses = 0;
  }
  return result;
}

void ArchiveProbeForget() {
  for (ProbeDirectory& e : ArchiveProbe.directory) {
    if (e.change == nullptr) continue;
    EnsureSystemApi();
    WinAPI.FindCloseChangeNotification(e.change);
  }
  std::memset(&ArchiveProbe, 0, sizeof(ArchiveProbe));
}

int ArchiveProbeListings() { return ArchiveProbe.lists; }

int ArchiveProbeWatchedDirectories() {
  int n = 0;
  for (const ProbeDirectory& e : ArchiveProbe.directory) n += e.used && e.change != nullptr;
  return n;
}

namespace {

// One level of the path: 0 when the candidate is known to be absent, and
// the entry that says so.
int ProbeLevel(const char16_t* candidate, ProbeDirectory** used) {
  if (candidate == nullptr) {
    ArchiveProbe.levelsIntact = 0;
    return 1;
  }
  int length = 0, cut = -1;
  while (candidate[length] != 0) {
    if (candidate[length] == u'\\' || candidate[length] == u'/') cut = length;
    ++length;
  }
  // The name must end in the archive extension: that is what the listing holds.
  constexpr int kExtensionUnits = 4;
  const int nameLength = length - cut - 1;
  if (cut < 0 || cut + 1 >= kPathUnits || nameLength <= kExtensionUnits || candidate[length - kExtensionUnits] != u'.') {
    ArchiveProbe.levelsIntact = 0;
    return 1;
  }
  const int dirLength = cut + 1;

  char16_t dirPath[kPathUnits];
  std::memcpy(dirPath, candidate, static_cast<size_t>(dirLength) * sizeof(char16_t));
  dirPath[dirLength] = 0;
  EnsureSystemApi();
  if (ArchiveProbe.checkPending) {
    ArchiveProbe.checkPending = 0;
    TakeInChanges();
  }

  ProbeDirectory* d = nullptr;
  for (ProbeDirectory& e : ArchiveProbe.directory) {
    if (e.used && SameDirectory(e.path, e.pathLength, dirPath, dirLength)) {
      d = &e;
      break;
    }
  }
  // A notification vouches for the directory it was made on; whether the
  // path still leads there rests on the levels above.
  if (d != nullptr && d->change != nullptr && !ArchiveProbe.levelsIntact) {
    ForgetDirectory(d);
    d = nullptr;
  }
  if (d != nullptr && d->change == nullptr) {
    uint64_t writeTime;
    if (!DirectoryWriteTime(dirPath, &writeTime)) {
      ForgetDirectory(d);
      ArchiveProbe.levelsIntact = 0;
      return 1;
    }
    const uint64_t racy = writeTime % kTicksPerSecond == 0 ? kRacyTicksCoarse : kRacyTicksFine;
    if (d->writeTime != writeTime || writeTime + racy > d->listedAt) {
      ForgetDirectory(d);
      d = nullptr;
    }
  }
  if (d == nullptr) {
    d = FreeSlot();
    std::memcpy(d->path, dirPath, static_cast<size_t>(dirLength + 1) * sizeof(char16_t));
    d->pathLength = dirLength;
    // Watched before it is listed, so that no change falls between the two.
    d->change = NotificationsAvailable()
                    ? WinAPI.FindFirstChangeNotificationW(AsWCHAR(dirPath), FALSE, kProbeChanges)
                    : INVALID_HANDLE_VALUE;
    if (d->change == INVALID_HANDLE_VALUE) d->change = nullptr;
    if ((d->change == nullptr && !DirectoryWriteTime(dirPath, &d->writeTime)) ||
        !ListDirectory(d, candidate + length - kExtensionUnits)) {
      ForgetDirectory(d);
      ArchiveProbe.levelsIntact = 0;
      return 1;
    }
    d->used = 1;
    ++ArchiveProbe.epoch;
  }
  d->lastUse = ArchiveProbe.useClock;
  *used = d;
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

bool NotificationsAvailable() {
  return WinAPI.FindFirstChangeNotificationW != nullptr && WinAPI.FindCloseChangeNotification != nullptr &&
         WinAPI.WaitForMultipleObjects != nullptr;
}

// Forgets every remembered directory whose notification fired, with the
// directories inside it.
void TakeInChanges() {
  for (;;) {
    HANDLE handles[kProbeDirectories];
    ProbeDirectory* owners[kProbeDirectories];
    DWORD count = 0;
    for (ProbeDirectory& e : ArchiveProbe.directory) {
      if (!e.used || e.change == nullptr) continue;
      handles[count] = e.change;
      owners[count++] = &e;
    }
    if (count == 0) return;
    const DWORD result = WinAPI.WaitForMultipleObjects(count, handles, FALSE, 0);
    if (result == WAIT_TIMEOUT) return;
    if (result >= WAIT_OBJECT_0 + count) {
      // The wait itself failed: nothing the notifications said can be trusted.
      for (DWORD i = 0; i < count; ++i) ForgetDirectory(owners[i]);
      return;
    }
    ForgetDirectory(owners[result - WAIT_OBJECT_0]);
  }
}

// The directory and every directory inside it that a notification keeps
// (one kept by its write time checks its own path on every probe).
void ForgetDirectory(ProbeDirectory* d) {
  char16_t path[kPathUnits];
  const int pathLength = d->pathLength;
  std::memcpy(path, d->path, static_cast<size_t>(pathLength) * sizeof(char16_t));
  ++ArchiveProbe.epoch;
  ++ArchiveProbe.forgets;
  for (ProbeDirectory& e : ArchiveProbe.directory) {
    if (&e != d && (!e.used || e.change == nullptr || e.pathLength < pathLength ||
                    !SameDirectory(e.path, pathLength, path, pathLength))) {
      continue;
    }
    if (e.change != nullptr) WinAPI.FindCloseChangeNotification(e.change);
    e.change = nullptr;
    e.used = 0;
  }
}

// An empty slot, or the least recently used one; among the levels of one
// path the innermost goes first, as the levels inside a forgotten
// directory go with it.
ProbeDirectory* FreeSlot() {
  ProbeDirectory* victim = nullptr;
  for (ProbeDirectory& e : ArchiveProbe.directory) {
    if (!e.used) return &e;
    if (victim == nullptr || e.lastUse < victim->lastUse ||
        (e.lastUse == victim->lastUse && e.pathLength > victim->pathLength)) {
      victim = &e;
    }
  }
  ForgetDirectory(victim);
  return victim;
}

bool DirectoryWriteTime(const char16_t* dirPath, uint64_t* writeTime) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!WinAPI.GetFileAttributesExW(AsWCHAR(dirPath), GetFileExInfoStandard, &attributes) ||
      (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  *writeTime = TicksOf(attributes.ftLastWriteTime);
  return true;
}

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
