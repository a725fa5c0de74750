// Archives: "VNA" files (or images in memory) holding a directory tree of
// files, each optionally LZ- and/or Huffman-coded and scrambled with a key
// stream, and the archive-aware lookup that lets an archive DATA.VNA stand
// in for the directory data beside it.
//
// Every size and offset an archive announces is checked against the real
// file or image when it is opened; an archive that fails the checks is not
// opened, so the lookup falls back to plain files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/VnFile.h"
#include "base/VnDebugCriticalSection.h"

constexpr int kArchiveVersion = 8;
constexpr int kArchiveHeaderSize = 64;
constexpr int kArchiveKeySize = 7;
constexpr int kArchiveKeyTextMax = 63;        // bytes of a key text that count
constexpr int kArchiveDefaultKeyLength = 8;   // ASCII characters
constexpr int kArchivePathUnits = 1024;
constexpr int kArchiveListSlots = 4096;
constexpr int kArchiveInnerPathBytes = 1536;  // inner path in the archive's name code
constexpr int kArchiveFileEntrySize = 72;
constexpr int kArchiveDirEntrySize = 32;
constexpr int64_t kArchiveNone = -1;
constexpr int64_t kArchiveDirectoryAttribute = 0x10;
constexpr uint32_t kArchiveFlagNoScramble = 1;
constexpr uint32_t kArchiveFlagHeadStored = 2;  // head block stored uncompressed
constexpr int kArchiveHuffmanWhole = 255;

// The 64 bytes at the start of an archive, as stored (little-endian).
struct ArchiveHeader {
  char Magic[2];  // "VN"
  uint16_t Version;
  uint32_t HeadSize;
  int64_t DataStart;
  int64_t HeadOffset;
  int64_t FileTableOffset;
  int64_t DirTableOffset;
  uint32_t CharCode;
  uint32_t Flags;
  uint8_t HuffmanKB;
  uint8_t Reserved[15];
};
static_assert(sizeof(ArchiveHeader) == kArchiveHeaderSize);
static_assert(offsetof(ArchiveHeader, CharCode) == 40 && offsetof(ArchiveHeader, HuffmanKB) == 48);

struct ArchiveFileEntry {
  int64_t NameOffset;
  int64_t Attributes;
  int64_t CreationTime;
  int64_t LastAccessTime;
  int64_t LastWriteTime;
  int64_t DataOffset;  // file: from DataStart; directory: its directory entry
  int64_t Size;
  int64_t PressSize;   // LZ stream size, or -1
  int64_t HuffSize;    // Huffman stream size, or -1
};
static_assert(sizeof(ArchiveFileEntry) == kArchiveFileEntrySize);

struct ArchiveDirEntry {
  int64_t DirFileEntry;
  int64_t ParentDir;  // -1 for the root
  int64_t FileCount;
  int64_t FirstFile;
};
static_assert(sizeof(ArchiveDirEntry) == kArchiveDirEntrySize);

// A decoding buffer an archive keeps from one coded entry to the next, so
// that entries do not each fault in fresh pages; taken and given back under
// the archive's fileLock, freed with the archive.
struct ArchiveBuffer {
  unsigned char* bytes;
  size_t capacity;
};

// One open archive file or image.
struct Archive {
  ArchiveHeader header;
  int nameCode;
  PlainFile* file;        // file-based archives: open while the archive is, shared by synchronous entries
  DebugCriticalSection fileLock;  // a seek and its read on the shared file; the spare buffers
  const unsigned char* view;  // file-based archives: the whole file mapped while open, or null (reads go to file)
  unsigned char* image;   // archives in memory
  int64_t sourceSize;     // bytes of the file or image
  unsigned char* head;    // the decoded head block, HeadSize bytes
  int64_t* dirList;       // every directory entry reachable from the root, root first
  int64_t dirCount;
  int64_t currentDir;     // where relative lookups start: the root
  uint8_t key[kArchiveKeySize];
  char keyText[kArchiveKeyTextMax + 1];
  int keyTextLength;
  int noScramble;
  char16_t path[kArchivePathUnits];
  ArchiveBuffer spareStored;  // unscrambled stored bytes
  ArchiveBuffer spareForm;    // Huffman output that is an LZ stream
  ArchiveBuffer spareData;    // an entry's decoded data, lent while the entry is open
};

// An open file inside an archive.
struct ArchiveEntry {
  Archive* archive;
  ArchiveFileEntry file;
  int64_t fileOffset;      // of its file entry, in the file table
  unsigned char* data;     // decoded data; null for uncoded entries
  size_t dataCapacity;     // bytes allocated for data (it may be the archive's spare buffer)
  PlainFile* source;       // its own handle of the archive file (asynchronous entries only)
  uint8_t key[kArchiveKeySize];
  int noScramble;
  int eof;
  int64_t position;
  int async;
  int state;               // 0 idle, 1 stored bytes in flight, 2 uncoded read in flight
  int failed;              // decoding after an asynchronous read failed: reads give nothing
  unsigned char* stored;   // stored bytes being read (state 1)
  int64_t storedSize;
  unsigned char* pendingDest;  // uncoded read in flight (state 2)
  int64_t pendingSize;
  int64_t pendingPhase;
};

// The process-wide state of the archive module.
struct ArchiveListSlot {
  int refCount;
  Archive* archive;
};

struct ArchiveModuleState {
  int initialised;
  DebugCriticalSection lock;  // the list, the open-file table and the remembered prefix
  ArchiveListSlot list[kArchiveListSlots];
  int listCount;
  char16_t lastPrefix[kPathUnits];  // full path of the directory the last archive stood for
  int lastPrefixLength;
  int lastIndex;
  uint64_t listAdditions;  // archives opened into the list: a remembered miss must not outlive one
  // Settings: kept across start-up and shutdown.
  char defaultKeyText[kArchiveDefaultKeyLength + 1];
  char keyText[kArchiveKeyTextMax + 1];
  int keyTextSet;
  int plainFilesFirst;
  int lowerCaseMode;  // archives named "x.vna", paths keep their case
};

extern ArchiveModuleState ArchiveModule;

// ---- Module
int InitArchiveModule();
int TermArchiveModule();
DebugCriticalSection* ArchiveModuleLock();

// ---- Settings
// Exactly 8 ASCII characters (1-127); archives written with another
// default key text cannot be read.
int SetArchiveDefaultKeyText(const char* text);
const char* GetArchiveDefaultKeyText();
// The key text of the archives that paths are looked up in; null = not set.
int SetArchiveKeyText(const char* text);
int SetArchivePlainFilesFirst(int flag);
int GetArchivePlainFilesFirst();

// ---- Keys and scrambling
int MakeArchiveKey(const void* text, size_t length, uint8_t key[kArchiveKeySize]);
void ScrambleBytes(void* buffer, size_t length, int64_t phase, const uint8_t key[kArchiveKeySize]);
// The same while copying: dest gets source unscrambled, in one pass.
void ScrambleCopy(void* dest, const void* source, size_t length, int64_t phase, const uint8_t key[kArchiveKeySize]);
// CRC-32 (reflected 0xEDB88320, all-ones start, final inversion).
uint32_t ArchiveCrc32(const void* data, size_t length);

// ---- Archives
// keyText null means the built-in default key text.
Archive* ArchiveOpenFile(const char16_t* path, const char* keyText);
// The image is unscrambled in place while the archive is open and
// scrambled again by ArchiveClose, so it must stay writable and alive.
Archive* ArchiveOpenMemory(void* image, int64_t imageSize, const char* keyText, const char16_t* archivePath);
int ArchiveClose(Archive* archive);
void* ArchiveGetImage(Archive* archive);
// Absolute offset and size of an uncoded entry of an image; name in the archive's name code.
int ArchiveLocateFile(Archive* archive, const void* name, int64_t* offset, int64_t* size);

// ---- The head block
// Copies of the records at table offsets; 0, or -1 outside the head block.
int ArchiveGetFileEntry(const Archive* archive, int64_t fileOffset, ArchiveFileEntry* out);
int ArchiveGetDirEntry(const Archive* archive, int64_t dirOffset, ArchiveDirEntry* out);
// The name of a file entry in the archive's name code, terminated: upper-cased or as written.
const void* ArchiveEntryName(const Archive* archive, const ArchiveFileEntry* entry, int asWritten);

// ---- Lookup
// The file a path names (in the archive's name code): 0 with the offsets of
// its directory entry and its file entry, or -1.
int ArchiveFindEntry(Archive* archive, const void* path, int64_t* dirOffset, int64_t* fileOffset);
// The per-file key: key text, then the upper-cased names of the file and of
// its directories from the innermost outwards, the root excluded.
int MakeArchiveFileKey(const Archive* archive, int64_t dirOffset, int64_t fileOffset, uint8_t key[kArchiveKeySize]);
// Bytes of the file's stored data (coded streams and an uncoded middle part).
int64_t ArchiveStoredSize(const Archive* archive, const ArchiveFileEntry* entry);

// Sizes a coded stream of n bytes cannot decode to, refused before anything
// is allocated for them: a Huffman code takes at least one bit per byte, an
// LZ match of three bytes yields at most 8,195.
inline bool ArchiveHuffmanSizePlausible(int64_t decoded, int64_t streamBytes) {
  return decoded >= 0 && decoded / 8 <= streamBytes;
}
inline bool ArchiveLzSizePlausible(int64_t decoded, int64_t streamBytes) {
  return decoded >= 0 && streamBytes >= 9 && decoded / 2732 <= streamBytes - 9;
}

// ---- Entries
ArchiveEntry* ArchiveOpenEntry(Archive* archive, int64_t dirOffset, int64_t fileOffset, int async);
int ArchiveEntryClose(ArchiveEntry* entry);
int64_t ArchiveEntryTell(ArchiveEntry* entry);
int ArchiveEntrySeek(ArchiveEntry* entry, int64_t offset, int origin);
size_t ArchiveEntryRead(void* buffer, size_t elementSize, size_t count, ArchiveEntry* entry);
int ArchiveEntryEof(ArchiveEntry* entry);
int ArchiveEntryIdleCheck(ArchiveEntry* entry);

// ---- Directory search inside an archive
struct ArchiveSearch;
// pattern in the archive's name code: a directory part and a file part with '*' and '?'.
ArchiveSearch* ArchiveFindFirst(Archive* archive, const void* pattern, FileInfo* info);
int ArchiveFindNext(ArchiveSearch* search, FileInfo* info);
int ArchiveFindClose(ArchiveSearch* search);

// ---- The list of open archives
int ArchiveListAcquire(const char16_t* archivePath, int hintIndex);
int ArchiveListRelease(int index);
int ArchiveListFlush(int all);
Archive* ArchiveListGet(int index);
// 0 with the archive index (acquired) and the inner path in the archive's
// name code (kArchiveInnerPathBytes), or -1 when no archive holds the path.
int ResolveArchivePath(const char16_t* path, int* index, void* innerPathOut);

// ---- Probe memory (VnArchive_Probe.cpp), under the module lock
// Before the probes of one path, its levels from the outermost inwards:
// the directories' change notifications are looked at with the first probe.
void ArchiveProbeBeginPath();
// After the probes of a path that no archive holds: remembers its directory
// (length units, without the separator before the file name) when every
// level was a miss kept by a notification. `lookupState` stamps what else
// decides the lookup (the archives opened into the list, the extension).
void ArchiveProbeEndPath(const char16_t* directory, int length, uint64_t lookupState);
// 1 when the directory is the one remembered by ArchiveProbeEndPath, the
// lookup state is the same and none of its levels changed since: no
// archive holds its files.
int ArchiveProbeKnownMiss(const char16_t* directory, int length, uint64_t lookupState);
// 0 when the candidate archive file is known to be absent from its
// directory as it stands now; 1 when it may be there (or nothing is known).
int ArchiveProbeMayExist(const char16_t* candidate);
void ArchiveProbeForget();
// Directory listings made since the last ArchiveProbeForget.
int ArchiveProbeListings();
// Remembered directories kept by a change notification (not by the write time).
int ArchiveProbeWatchedDirectories();
