// File mappings: CreateFileMappingW over an open file, read-only views of it
// with MapViewOfFile (mmap underneath) and UnmapViewOfFile. As on Windows, a
// mapping keeps the file it was made of even when the file handle closes,
// and a view stays readable after its mapping handle is closed.
//
// Only the read-only, unnamed, file-backed form is provided (what the
// library uses); other protections and named or paging-file mappings fail
// with ERROR_NOT_SUPPORTED.
#include "kernel_internal.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace vn::win32 {
namespace {

// View offsets are multiples of Windows' allocation granularity.
constexpr uint64_t kViewGranularity = 65536;

struct Mapping : KernelObject {
  Mapping() : KernelObject(ObjectKind::Mapping) {}
  ~Mapping() override {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  uint64_t size = 0;
};

// The live views by base address: UnmapViewOfFile accepts only those.
struct ViewTable {
  std::mutex lock;
  std::map<uintptr_t, size_t> views;
};

ViewTable& viewTable() {
  static ViewTable* table = new ViewTable;  // outlives static destructors
  return *table;
}

}  // namespace
}  // namespace vn::win32

using namespace vn::win32;

extern "C" {

HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCWSTR name) {
  // The SEC_ flags sit above the protection byte.
  if ((protect & 0xFFu) != PAGE_READONLY || name != nullptr || file == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  DWORD access = 0;
  const int fd = duplicateFileDescriptor(file, &access);
  if (fd < 0) return nullptr;
  auto fail = [fd](DWORD error) -> HANDLE {
    close(fd);
    SetLastError(error);
    return nullptr;
  };
  if (!(access & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errorFromErrno(errno));
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  const uint64_t maximum = static_cast<uint64_t>(maximumSizeHigh) << 32 | maximumSizeLow;
  // A read-only mapping cannot grow the file; an empty one maps nothing.
  if (maximum == 0 && fileSize == 0) return fail(ERROR_FILE_INVALID);
  if (maximum > fileSize) return fail(ERROR_NOT_ENOUGH_MEMORY);
  Mapping* mapping = new Mapping;
  mapping->fd = fd;
  mapping->size = maximum != 0 ? maximum : fileSize;
  SetLastError(ERROR_SUCCESS);
  return registerHandle(mapping);
}

LPVOID WINAPI MapViewOfFile(HANDLE mappingHandle, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytes) {
  ObjectRef<Mapping> mapping(mappingHandle, ObjectKind::Mapping);
  if (!mapping) return nullptr;
  if ((desiredAccess & FILE_MAP_COPY) && !(desiredAccess & FILE_MAP_WRITE)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The mapping is read-only: a writable view is refused.
  if (!(desiredAccess & FILE_MAP_READ) || (desiredAccess & FILE_MAP_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const uint64_t offset = static_cast<uint64_t>(offsetHigh) << 32 | offsetLow;
  if (offset % kViewGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Size 0 maps to the end; a view must lie inside the mapping.
  if (offset >= mapping->size || static_cast<uint64_t>(bytes) > mapping->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const size_t length = bytes != 0 ? bytes : static_cast<size_t>(mapping->size - offset);
  void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED, mapping->fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : errorFromErrno(errno));
    return nullptr;
  }
  ViewTable& table = viewTable();
  std::lock_guard<std::mutex> guard(table.lock);
  table.views[reinterpret_cast<uintptr_t>(view)] = length;
  return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
  size_t length = 0;
  {
    ViewTable& table = viewTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.views.find(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == table.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    table.views.erase(it);
  }
  munmap(const_cast<void*>(baseAddress), length);
  return TRUE;
}

}  // extern "C"
