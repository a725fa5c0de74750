// Files inside an archive: coded entries are decoded whole at open, so that
// reads are memory copies; uncoded entries read the archive (or image) at
// the entry's offset, from the archive's view of the file when it has one.
// With the asynchronous flag a file-based entry only starts its read, and
// the next idle check finishes the work.
#include <cstring>
#include <utility>

#include "core/VnMemory.h"
#include "file/VnArchive_.h"
#include "file/VnCodec.h"
#include "base/VnWinAPI.h"

namespace {

bool IsCoded(const ArchiveFileEntry& file) { return file.PressSize != kArchiveNone || file.HuffSize != kArchiveNone; }
int64_t DataBase(const ArchiveEntry* entry) { return entry->archive->header.DataStart + entry->file.DataOffset; }
bool DecodeStored(ArchiveEntry* entry, const unsigned char* stored, int64_t storedSize);
bool DecodeFromArchiveFile(ArchiveEntry* entry, int64_t storedSize);
size_t ReadArchiveFile(Archive* archive, int64_t offset, void* dest, size_t bytes);
unsigned char* TakeBuffer(Archive* archive, ArchiveBuffer* spare, int64_t size, size_t* capacity);
void GiveBuffer(Archive* archive, ArchiveBuffer* spare, unsigned char* bytes, size_t capacity);
void WaitIdle(ArchiveEntry* entry);
void FreeEntry(ArchiveEntry* entry);

}  // namespace

// ---- Entries

ArchiveEntry* ArchiveOpenEntry(Archive* archive, int64_t dirOffset, int64_t fileOffset, int async) {
  if (archive == nullptr) return nullptr;
  ArchiveFileEntry file;
  if (ArchiveGetFileEntry(archive, fileOffset, &file) != 0 || (file.Attributes & kArchiveDirectoryAttribute)) {
    return nullptr;
  }
  const int64_t storedSize = ArchiveStoredSize(archive, &file);
  if (storedSize < 0) return nullptr;
  ArchiveEntry* entry = static_cast<ArchiveEntry*>(VN_ALLOC_ZERO(sizeof(ArchiveEntry)));
  if (entry == nullptr) return nullptr;
  entry->archive = archive;
  entry->file = file;
  entry->fileOffset = fileOffset;
  // An image was unscrambled in place when it was opened.
  entry->noScramble = archive->noScramble || archive->image != nullptr;
  if (!entry->noScramble && MakeArchiveFileKey(archive, dirOffset, fileOffset, entry->key) != 0) {
    FreeEntry(entry);
    return nullptr;
  }

  if (archive->image != nullptr) {
    if (IsCoded(file) && !DecodeStored(entry, archive->image + DataBase(entry), storedSize)) {
      FreeEntry(entry);
      return nullptr;
    }
    return entry;
  }

  entry->async = async ? 1 : 0;
  if (!entry->async) {
    // Synchronous entries read through the archive's view or its own handle.
    if (!IsCoded(file)) return entry;
    if (!DecodeFromArchiveFile(entry, storedSize)) {
      FreeEntry(entry);
      return nullptr;
    }
    return entry;
  }

  entry->source = PlainFileOpen(archive->path, 0, entry->async);
  if (entry->source == nullptr) {
    FreeEntry(entry);
    return nullptr;
  }
  if (!IsCoded(file)) return entry;

  entry->stored = static_cast<unsigned char*>(VN_ALLOC(static_cast<size_t>(storedSize > 0 ? storedSize : 1)));
  entry->storedSize = storedSize;
  if (entry->stored == nullptr || PlainFileSeek(entry->source, DataBase(entry), 0) != 0) {
    FreeEntry(entry);
    return nullptr;
  }
  PlainFileRead(entry->stored, 1, static_cast<size_t>(storedSize), entry->source);
  entry->state = 1;
  return entry;
}

int ArchiveEntryClose(ArchiveEntry* entry) {
  if (entry == nullptr) return -1;
  WaitIdle(entry);
  FreeEntry(entry);
  return 0;
}

int64_t ArchiveEntryTell(ArchiveEntry* entry) {
  if (entry == nullptr) return -1;
  WaitIdle(entry);
  return entry->position;
}

int ArchiveEntrySeek(ArchiveEntry* entry, int64_t offset, int origin) {
  if (entry == nullptr) return -1;
  WaitIdle(entry);
  int64_t base = origin == 1 ? entry->position : origin == 2 ? entry->file.Size : 0;
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : entry->file.Size;
  if (target < 0) target = 0;
  if (target > entry->file.Size) target = entry->file.Size;
  entry->position = target;
  entry->eof = 0;
  return 0;
}

size_t ArchiveEntryRead(void* buffer, size_t elementSize, size_t count, ArchiveEntry* entry) {
  if (entry == nullptr || buffer == nullptr || elementSize == 0) return 0;
  WaitIdle(entry);
  if (entry->eof) return 0;
  if (entry->failed || entry->position >= entry->file.Size) {
    entry->eof = 1;
    return 0;
  }
  size_t requested;
  if (__builtin_mul_overflow(elementSize, count, &requested)) requested = SIZE_MAX;
  const uint64_t left = static_cast<uint64_t>(entry->file.Size - entry->position);
  const size_t bytes = static_cast<size_t>(requested < left ? requested : left);
  Archive* archive = entry->archive;

  if (entry->data != nullptr) {
    std::memcpy(buffer, entry->data + entry->position, bytes);
  } else if (archive->image != nullptr) {
    std::memcpy(buffer, archive->image + DataBase(entry) + entry->position, bytes);
  } else if (!entry->async && archive->view != nullptr) {
    const unsigned char* from = archive->view + DataBase(entry) + entry->position;
    if (entry->noScramble) {
      std::memcpy(buffer, from, bytes);
    } else {
      ScrambleCopy(buffer, from, bytes, entry->file.Size + entry->position, entry->key);
    }
  } else if (!entry->async) {
    const size_t got = ReadArchiveFile(archive, DataBase(entry) + entry->position, buffer, bytes);
    if (!entry->noScramble) ScrambleBytes(buffer, got, entry->file.Size + entry->position, entry->key);
    entry->position += static_cast<int64_t>(got);
    if (got > 0) entry->eof = 0;
    return got / elementSize;
  } else {
    if (PlainFileSeek(entry->source, DataBase(entry) + entry->position, 0) != 0) return 0;
    size_t got = PlainFileRead(buffer, 1, bytes, entry->source);
    if (entry->async) {
      entry->state = 2;
      entry->pendingDest = static_cast<unsigned char*>(buffer);
      entry->pendingSize = static_cast<int64_t>(got);
      entry->pendingPhase = entry->file.Size + entry->position;
    } else if (!entry->noScramble) {
      ScrambleBytes(buffer, got, entry->file.Size + entry->position, entry->key);
    }
    entry->position += static_cast<int64_t>(got);
    if (got > 0) entry->eof = 0;
    return got / elementSize;
  }
  entry->position += static_cast<int64_t>(bytes);
  entry->eof = 0;
  return bytes / elementSize;
}

int ArchiveEntryEof(ArchiveEntry* entry) {
  if (entry == nullptr) return -1;
  WaitIdle(entry);
  return entry->eof ? -1 : 0;
}

int ArchiveEntryIdleCheck(ArchiveEntry* entry) {
  if (entry == nullptr) return 1;
  switch (entry->state) {
    case 1: {
      if (!PlainFileIdleCheck(entry->source)) return 0;
      // The reader thread leaves the bytes it really read in ReadSize.
      bool ok = entry->source->ReadSize == entry->storedSize;
      if (ok && !entry->noScramble) {
        ScrambleBytes(entry->stored, static_cast<size_t>(entry->storedSize), entry->file.Size, entry->key);
      }
      ok = ok && DecodeStored(entry, entry->stored, entry->storedSize);
      if (!ok) entry->failed = 1;
      VN_FREE(entry->stored);
      entry->stored = nullptr;
      // The reader thread ends with the entry; stopping it here would make
      // the idle check wait for it.
      entry->state = 0;
      return 1;
    }
    case 2: {
      if (!PlainFileIdleCheck(entry->source)) return 0;
      int64_t got = entry->source->ReadSize < entry->pendingSize ? entry->source->ReadSize : entry->pendingSize;
      if (!entry->noScramble && got > 0) {
        ScrambleBytes(entry->pendingDest, static_cast<size_t>(got), entry->pendingPhase, entry->key);
      }
      entry->pendingDest = nullptr;
      entry->state = 0;
      return 1;
    }
    default:
      return 1;
  }
}

// ---- Internal helpers

namespace {

// Decodes the unscrambled stored bytes into the entry's data buffer. The
// Huffman part covers the whole LZ stream (or data), or only its first and
// last HuffmanKB KiB with the middle stored after it uncoded. Buffers come
// from the archive's spares: the LZ stream goes back at once, the data when
// the entry closes.
bool DecodeStored(ArchiveEntry* entry, const unsigned char* stored, int64_t storedSize) {
  const ArchiveFileEntry& file = entry->file;
  Archive* archive = entry->archive;
  const bool lz = file.PressSize != kArchiveNone;
  const int64_t formSize = lz ? file.PressSize : file.Size;
  auto takeData = [&]() {
    entry->data = TakeBuffer(archive, &archive->spareData, file.Size, &entry->dataCapacity);
    return entry->data != nullptr;
  };

  const unsigned char* form = stored;
  unsigned char* formBuffer = nullptr;
  size_t formCapacity = 0;
  if (file.HuffSize != kArchiveNone) {
    const int kb = archive->header.HuffmanKB;
    const int64_t ends = static_cast<int64_t>(kb) * 1024;
    const bool partial = kb != kArchiveHuffmanWhole && formSize > ends * 2;
    const int64_t coded = partial ? ends * 2 : formSize;
    if (HuffmanDecode(stored, static_cast<size_t>(file.HuffSize), nullptr, 0) != coded ||
        !ArchiveHuffmanSizePlausible(coded, file.HuffSize)) {
      return false;
    }
    // Without LZ the Huffman output is the data itself.
    if (lz) {
      formBuffer = TakeBuffer(archive, &archive->spareForm, formSize, &formCapacity);
    } else if (takeData()) {
      formBuffer = entry->data;
    }
    bool ok = formBuffer != nullptr &&
              HuffmanDecode(stored, static_cast<size_t>(file.HuffSize), formBuffer, static_cast<size_t>(coded)) == coded;
    if (ok && partial) {
      // Head and tail were coded together: the tail goes to the end, the
      // middle between them.
      std::memmove(formBuffer + formSize - ends, formBuffer + ends, static_cast<size_t>(ends));
      std::memcpy(formBuffer + ends, stored + file.HuffSize, static_cast<size_t>(formSize - ends * 2));
    }
    if (!lz) return ok;
    if (!ok) {
      GiveBuffer(archive, &archive->spareForm, formBuffer, formCapacity);
      return false;
    }
    form = formBuffer;
  } else if (!lz) {
    // Neither coding (cannot happen for a coded entry); keep a copy.
    if (!takeData()) return false;
    std::memcpy(entry->data, stored, static_cast<size_t>(file.Size));
    return true;
  }

  const bool ok = LzDecode(form, static_cast<size_t>(formSize), nullptr, 0) == file.Size &&
                  ArchiveLzSizePlausible(file.Size, formSize) && takeData() &&
                  LzDecode(form, static_cast<size_t>(formSize), entry->data, static_cast<size_t>(file.Size)) == file.Size;
  if (formBuffer != nullptr) GiveBuffer(archive, &archive->spareForm, formBuffer, formCapacity);
  return ok;
}

// A synchronous open of a coded entry of a file-based archive: the stored
// bytes are used in place in the view when nothing is scrambled, else
// unscrambled out of the view (or read from the file) into a spare buffer.
bool DecodeFromArchiveFile(ArchiveEntry* entry, int64_t storedSize) {
  Archive* archive = entry->archive;
  const unsigned char* source = archive->view != nullptr ? archive->view + DataBase(entry) : nullptr;
  if (source != nullptr && entry->noScramble) return DecodeStored(entry, source, storedSize);
  size_t capacity = 0;
  unsigned char* stored = TakeBuffer(archive, &archive->spareStored, storedSize, &capacity);
  if (stored == nullptr) return false;
  const size_t bytes = static_cast<size_t>(storedSize);
  bool ok = true;
  if (source != nullptr) {
    ScrambleCopy(stored, source, bytes, entry->file.Size, entry->key);
  } else {
    ok = ReadArchiveFile(archive, DataBase(entry), stored, bytes) == bytes;
    if (ok && !entry->noScramble) ScrambleBytes(stored, bytes, entry->file.Size, entry->key);
  }
  ok = ok && DecodeStored(entry, stored, storedSize);
  GiveBuffer(archive, &archive->spareStored, stored, capacity);
  return ok;
}

// A seek and a read of the archive file, together under its lock: entries
// of one archive may be read from several threads.
size_t ReadArchiveFile(Archive* archive, int64_t offset, void* dest, size_t bytes) {
  VN_LOCK(&archive->fileLock);
  size_t got = 0;
  if (archive->file != nullptr && PlainFileSeek(archive->file, offset, 0) == 0) {
    got = PlainFileRead(dest, 1, bytes, archive->file);
  }
  VN_UNLOCK(&archive->fileLock);
  return got;
}

// Every operation but the idle check waits for a read in flight.
void WaitIdle(ArchiveEntry* entry) {
  while (!ArchiveEntryIdleCheck(entry)) WinAPI.Sleep(1);
}

// Spare buffers up to this size stay with the archive; bigger ones are
// freed when given back, so an open archive holds at most three of them.
constexpr size_t kSpareBufferCap = 2u << 20;
// Spares grow in steps, so that entries of rising sizes do not each
// replace the buffer.
constexpr size_t kSpareBufferStep = 64u << 10;

// A buffer of at least size bytes: the archive's spare one when it is free
// and large enough, else a new one.
unsigned char* TakeBuffer(Archive* archive, ArchiveBuffer* spare, int64_t size, size_t* capacity) {
  const size_t need = size > 0 ? static_cast<size_t>(size) : 1;
  VN_LOCK(&archive->fileLock);
  unsigned char* bytes = spare->bytes;
  size_t have = spare->capacity;
  spare->bytes = nullptr;
  spare->capacity = 0;
  VN_UNLOCK(&archive->fileLock);
  if (bytes != nullptr && have >= need) {
    *capacity = have;
    return bytes;
  }
  if (bytes != nullptr) VN_FREE(bytes);
  have = need <= kSpareBufferCap ? (need + kSpareBufferStep - 1) / kSpareBufferStep * kSpareBufferStep : need;
  if (have > kSpareBufferCap) have = need;
  bytes = static_cast<unsigned char*>(VN_ALLOC(have));
  *capacity = bytes != nullptr ? have : 0;
  return bytes;
}

// Keeps the larger of the given buffer and the spare one (within the cap).
void GiveBuffer(Archive* archive, ArchiveBuffer* spare, unsigned char* bytes, size_t capacity) {
  if (bytes == nullptr) return;
  if (capacity > kSpareBufferCap) {
    VN_FREE(bytes);
    return;
  }
  VN_LOCK(&archive->fileLock);
  if (spare->bytes == nullptr || spare->capacity < capacity) {
    std::swap(spare->bytes, bytes);
    std::swap(spare->capacity, capacity);
  }
  VN_UNLOCK(&archive->fileLock);
  if (bytes != nullptr) VN_FREE(bytes);
}

void FreeEntry(ArchiveEntry* entry) {
  if (entry->source != nullptr) PlainFileClose(entry->source);
  if (entry->stored != nullptr) VN_FREE(entry->stored);
  GiveBuffer(entry->archive, &entry->archive->spareData, entry->data, entry->dataCapacity);
  VN_FREE(entry);
}

}  // namespace
