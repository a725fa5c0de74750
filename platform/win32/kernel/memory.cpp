// Virtual memory: VirtualAlloc / VirtualQuery / VirtualFree on mmap.
//
// Windows answers VirtualQuery for any address inside an allocation and frees
// an allocation by its base address alone, so every region is kept in a
// registry: its base, its size and the runs of committed and reserved pages.
#include "kernel_internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr uintptr_t kGranularity = 65536;  // Windows' allocation granularity
// An inclusive limit: this value plus one is where VirtualQuery ends the last free range.
constexpr uintptr_t kHighestUserAddress = 0x7FFFFFFEFFFFull;

// Offsets count bytes from the region's base. Offsets and lengths are whole pages, because
// VirtualAlloc and VirtualFree round to pages before they call setRuns.
struct PageRun {
  size_t offset, length;
  DWORD state;    // MEM_COMMIT or MEM_RESERVE
  DWORD protect;  // 0 for reserved pages
};

struct Region {
  size_t size;
  // The protection passed when the region was reserved. Later commits change only the runs, so
  // VirtualQuery can report both values.
  DWORD allocationProtect;
  std::vector<PageRun> runs;  // covering [0, size) in order
};

// The lock is held across the mmap, mprotect and munmap calls as well as the map accesses, so no
// other call here sees the pages changed but the registry not yet. It is not recursive: regionAt
// and setRuns rely on the caller already holding it.
struct MemoryState {
  std::mutex lock;
  std::map<uintptr_t, Region> regions;  // by base address
};

// Created on first use and never destroyed: the library's heaps may take
// memory from static constructors and give it back from static destructors.
MemoryState& memoryState() {
  static MemoryState* state = new MemoryState;
  return *state;
}

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Only exact values match. A protection combined with a modifier such as PAGE_GUARD gives false
// and leaves *prot unset, which VirtualAlloc turns into ERROR_INVALID_PARAMETER.
bool protectionFlags(DWORD protect, int* prot) {
  switch (protect) {
    case PAGE_NOACCESS: *prot = PROT_NONE; return true;
    case PAGE_READONLY: *prot = PROT_READ; return true;
    case PAGE_READWRITE: *prot = PROT_READ | PROT_WRITE; return true;
    case PAGE_EXECUTE: *prot = PROT_EXEC; return true;
    case PAGE_EXECUTE_READ: *prot = PROT_READ | PROT_EXEC; return true;
    case PAGE_EXECUTE_READWRITE: *prot = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
    default: return false;
  }
}

// The region holding an address, or end().
std::map<uintptr_t, Region>::iterator regionAt(MemoryState& memory, uintptr_t address) {
  // This finds the first region starting above the address, so the only candidate is the one
  // before it. With regions at 0x10000 (size 0x3000) and 0x40000, address 0x12000 finds the first,
  // while 0x13000 is just past its end and finds none.
  auto it = memory.regions.upper_bound(address);
  if (it == memory.regions.begin()) return memory.regions.end();
  --it;
  return address < it->first + it->second.size ? it : memory.regions.end();
}

// Rebuilds the run list with the given range in its new state; the range must be non-empty and lie
// inside the region. Decommitting 0x1000 to 0x2FFF of a single committed run of 0x4000 bytes
// leaves three runs: committed up to 0xFFF, reserved up to 0x2FFF and committed up to 0x3FFF.
void setRuns(Region& region, size_t offset, size_t length, DWORD state, DWORD protect) {
  std::vector<PageRun> runs;
  const size_t end = offset + length;
  for (const PageRun& run : region.runs) {
    const size_t runEnd = run.offset + run.length;
    if (runEnd <= offset || run.offset >= end) { runs.push_back(run); continue; }
    if (run.offset < offset) runs.push_back({run.offset, offset - run.offset, run.state, run.protect});
    // The run holding the range's start is where the range goes.
    if (run.offset <= offset) runs.push_back({offset, length, state, protect});
    if (runEnd > end) runs.push_back({end, runEnd - end, run.state, run.protect});
  }
  // Merge neighbours of equal state.
  std::vector<PageRun> merged;
  for (const PageRun& run : runs) {
    // VirtualQuery reports sizes from a single run, so adjoining commits with the same protection
    // must become one run here or they would be reported as separate ranges.
    if (!merged.empty() && merged.back().state == run.state && merged.back().protect == run.protect &&
        merged.back().offset + merged.back().length == run.offset)
      merged.back().length += run.length;
    else
      merged.push_back(run);
  }
  region.runs = std::move(merged);
}

// Only sets address space aside: the pages are PROT_NONE until VirtualAlloc opens them with
// mprotect. A non-zero address must already be aligned to the granularity, and the result is null
// when that place is taken.
void* reserveAligned(uintptr_t wanted, size_t size) {
  if (wanted) {
    void* p = mmap(reinterpret_cast<void*>(wanted), size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a hint and may map
    // elsewhere, so a mapping in the wrong place is given back.
    if (reinterpret_cast<uintptr_t>(p) != wanted) { munmap(p, size); return nullptr; }
    return p;
  }
  // Map more and trim, so the base is on the 64 KiB granularity as on Windows.
  const size_t span = size + kGranularity;
  void* p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
  // For size 0x5000 and a mapping from 0x13000 to 0x28000, the base becomes 0x20000. The 0xD000
  // bytes before it and the 0x3000 bytes after 0x25000 are unmapped.
  const uintptr_t base = (raw + kGranularity - 1) & ~(kGranularity - 1);
  if (base > raw) munmap(p, base - raw);
  const uintptr_t end = base + size, rawEnd = raw + span;
  if (rawEnd > end) munmap(reinterpret_cast<void*>(end), rawEnd - end);
  return reinterpret_cast<void*>(base);
}

}  // namespace

extern "C" {

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  int prot;
  const DWORD kinds = allocationType & (MEM_COMMIT | MEM_RESERVE);
  if (!kinds || (allocationType & ~(MEM_COMMIT | MEM_RESERVE)) || !protectionFlags(protect, &prot) || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t page = pageSize();
  MemoryState& memory = memoryState();
  std::lock_guard<std::mutex> guard(memory.lock);
  const uintptr_t wanted = reinterpret_cast<uintptr_t>(address);

  // Committing pages of a region reserved earlier.
  if (wanted && !(allocationType & MEM_RESERVE)) {
    auto it = regionAt(memory, wanted);
    // Every page the byte range touches is committed. With 4 KiB pages, 0x20 bytes at offset 0xFF0
    // cross a boundary and commit two pages.
    const uintptr_t first = wanted & ~(page - 1);
    const uintptr_t last = (wanted + size + page - 1) & ~(page - 1);
    if (it == memory.regions.end() || last > it->first + it->second.size) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    // Pages committed before keep their contents and just take the new protection. The runs are
    // updated only after this call succeeds.
    if (mprotect(reinterpret_cast<void*>(first), last - first, prot) != 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    setRuns(it->second, first - it->first, last - first, MEM_COMMIT, protect);
    return reinterpret_cast<void*>(first);
  }

  // The base rounds down to the granularity and the end rounds up to a page. With 4 KiB pages,
  // 0x1000 bytes at 0x20012345 give base 0x20010000, end 0x20014000 and length 0x4000.
  const uintptr_t base = wanted & ~(kGranularity - 1);
  const size_t length = ((wanted + size + page - 1) & ~(page - 1)) - (wanted ? base : 0);
  if (wanted + size < wanted || base > kHighestUserAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* p = reserveAligned(base, length);
  if (!p) {
    SetLastError(wanted ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The region is registered last, so a failed commit only has to unmap the pages and leaves no
  // entry behind.
  Region region{length, protect, {{0, length, MEM_RESERVE, 0}}};
  if (allocationType & MEM_COMMIT) {
    if (mprotect(p, length, prot) != 0) {
      munmap(p, length);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    region.runs[0] = {0, length, MEM_COMMIT, protect};
  }
  memory.regions.emplace(reinterpret_cast<uintptr_t>(p), std::move(region));
  return p;
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) {
  if (!info || length < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (at > kHighestUserAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t page = pageSize();
  const uintptr_t pageStart = at & ~(page - 1);
  MemoryState& memory = memoryState();
  std::lock_guard<std::mutex> guard(memory.lock);
  *info = {};
  info->BaseAddress = reinterpret_cast<LPVOID>(pageStart);
  auto it = regionAt(memory, at);
  if (it == memory.regions.end()) {
    // Not an allocation of ours: free up to the next one.
    auto next = memory.regions.upper_bound(at);
    // With no later region the range reaches the end of user space. A caller stepping by
    // RegionSize therefore ends up above kHighestUserAddress, where the query returns 0.
    const uintptr_t end = next == memory.regions.end() ? kHighestUserAddress + 1 : next->first;
    info->RegionSize = end - pageStart;
    info->State = MEM_FREE;
    info->Protect = PAGE_NOACCESS;
    return sizeof(MEMORY_BASIC_INFORMATION);
  }
  const size_t offset = pageStart - it->first;
  for (const PageRun& run : it->second.runs) {
    if (offset >= run.offset && offset < run.offset + run.length) {
      info->AllocationBase = reinterpret_cast<LPVOID>(it->first);
      info->AllocationProtect = it->second.allocationProtect;
      // Counted from the queried page, not from the start of the run: offset 0x2000 in a run
      // covering 0x1000 to 0x4FFF gives 0x3000.
      info->RegionSize = run.offset + run.length - offset;
      info->State = run.state;
      info->Protect = run.protect;
      info->Type = MEM_PRIVATE;
      break;
    }
  }
  return sizeof(MEMORY_BASIC_INFORMATION);
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  MemoryState& memory = memoryState();
  std::lock_guard<std::mutex> guard(memory.lock);
  if (freeType == MEM_RELEASE) {
    // An exact lookup, unlike regionAt: an address inside a region but not at its base releases
    // nothing.
    auto it = memory.regions.find(at);
    if (size != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (it == memory.regions.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    munmap(address, it->second.size);
    memory.regions.erase(it);
    return TRUE;
  }
  if (freeType == MEM_DECOMMIT) {
    auto it = regionAt(memory, at);
    if (it == memory.regions.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    const size_t page = pageSize();
    const uintptr_t regionEnd = it->first + it->second.size;
    uintptr_t first, last;
    // Size 0 means the whole region and is accepted only with its base address.
    if (size == 0) {
      if (at != it->first) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      first = it->first;
      last = regionEnd;
    } else {
      first = at & ~(page - 1);
      last = (at + size + page - 1) & ~(page - 1);
      if (last > regionEnd) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
      }
    }
    // Decommitted pages lose their contents, as on Windows.
    mmap(reinterpret_cast<void*>(first), last - first, PROT_NONE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    // The region stays registered with these pages reserved, so they can be committed again later.
    setRuns(it->second, first - it->first, last - first, MEM_RESERVE, 0);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
