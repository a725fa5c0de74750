// System information: GetSystemInfo, GlobalMemoryStatusEx (kernel32) and
// RtlGetVersion (ntdll), read off sysconf, /proc and uname.
#include "kernel_internal.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A /proc/meminfo or /proc/self/status figure in bytes, or -1.
long long procFigure(const char* file, const char* key) {
  FILE* f = std::fopen(file, "r");
  if (!f) return -1;
  char line[256];
  long long value = -1;
  // The key must be followed directly by a colon, so a longer name that starts with the same
  // letters does not match.
  const size_t keyLength = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      // strtoll skips the blanks after the colon and stops at the unit: "MemAvailable:  2048 kB"
      // gives 2048 * 1024 = 2097152.
      value = std::strtoll(line + keyLength + 1, nullptr, 10) * 1024;  // the figures are in kB
      break;
    }
  }
  std::fclose(f);
  return value;
}

constexpr DWORDLONG kUserAddressSpace = 0x7FFFFFFE0000ull;  // 128 TiB less 128 KiB, as Windows x64

}  // namespace

extern "C" {

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
  *info = {};
  // sysconf answers -1 on failure, which is taken as one processor so that the count and the mask
  // below stay usable.
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  // The last usable byte, inclusive. From 0x10000 up to here is exactly kUserAddressSpace bytes,
  // so the three constants must change together.
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
  // One bit per processor: 8 processors give (1 << 8) - 1 = 0xFF. Shifting a 64-bit value by 64 is
  // undefined, so from 64 processors on the mask is simply all ones.
  info->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << processors) - 1;
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  info->dwProcessorType = PROCESSOR_AMD_X8664;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
  info->wProcessorRevision = 0;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  // The caller must fill in dwLength before the call, and only the exact size is accepted.
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo si;
  if (sysinfo(&si) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // sysinfo counts memory in blocks of mem_unit bytes, so each of its figures is multiplied by
  // this.
  const DWORDLONG unit = si.mem_unit ? si.mem_unit : 1;
  DWORDLONG total = si.totalram * unit;
  long long available = procFigure("/proc/meminfo", "MemAvailable");
  // MemAvailable includes cache the kernel can reclaim, which freeram leaves out. Free plus buffer
  // memory is the fallback when the figure cannot be read.
  DWORDLONG avail = available >= 0 ? static_cast<DWORDLONG>(available) : (si.freeram + si.bufferram) * unit;
  // The two figures come from separate reads. Without this limit the unsigned total - avail below
  // could wrap around.
  if (avail > total) avail = total;
  // Percentage in use, rounded down: 16 GiB total with 4 GiB available gives 75.
  status->dwMemoryLoad = total ? static_cast<DWORD>((total - avail) * 100 / total) : 0;
  status->ullTotalPhys = total;
  status->ullAvailPhys = avail;
  // The commit limit of Windows: memory plus page file (here: swap).
  status->ullTotalPageFile = total + si.totalswap * unit;
  status->ullAvailPageFile = avail + si.freeswap * unit;
  status->ullTotalVirtual = kUserAddressSpace;
  long long used = procFigure("/proc/self/status", "VmSize");
  // A failed read (-1) reports the whole address space as available.
  status->ullAvailVirtual = used >= 0 && static_cast<DWORDLONG>(used) < kUserAddressSpace ? kUserAddressSpace - used
                                                                                         : kUserAddressSpace;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

// The host is not Windows: the platform id says so, the version numbers are
// the kernel's and szCSDVersion names the system ("Linux 6.1.0-28-amd64").
NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) return STATUS_INVALID_PARAMETER;
  const DWORD size = info->dwOSVersionInfoSize;
  struct utsname name;
  if (uname(&name) != 0) std::memset(&name, 0, sizeof name);
  DWORD numbers[3] = {0, 0, 0};
  const char* p = name.release;
  // Reads up to three dotted numbers and leaves the rest at 0: "6.8-rc1" gives 6, 8, 0, because
  // the '-' ends the loop.
  for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
    numbers[i] = static_cast<DWORD>(std::strtoul(p, const_cast<char**>(&p), 10));
    if (*p != '.') break;
    ++p;
  }
  info->dwMajorVersion = numbers[0];
  info->dwMinorVersion = numbers[1];
  info->dwBuildNumber = numbers[2];
  info->dwPlatformId = VER_PLATFORM_VANTLE_HOST;
  std::u16string text = vn::win32::utf8ToUtf16(std::string(name.sysname) + " " + name.release);
  // The field holds 128 units, and the last one stays free for the terminator. copy() writes none,
  // so the memset below supplies it.
  if (text.size() > 127) text.resize(127);
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  text.copy(info->szCSDVersion, text.size());
  // The size says whether the caller passed the extended record.
  if (size >= sizeof(OSVERSIONINFOEXW)) {
    // The extended record begins with the same fields, so the cast only adds those behind them.
    auto* extended = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(info);
    extended->wServicePackMajor = 0;
    extended->wServicePackMinor = 0;
    extended->wSuiteMask = 0;
    extended->wProductType = 1;  // VER_NT_WORKSTATION
    extended->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

}  // extern "C"

// ntdll.dll
static const VnWin32Export kNtdllExports[] = {
    {"RtlGetVersion", reinterpret_cast<void*>(&RtlGetVersion)},
};
extern const VnWin32Module vnNtdllModule = {u"ntdll.dll", kNtdllExports, sizeof kNtdllExports / sizeof kNtdllExports[0]};
