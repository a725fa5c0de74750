// The system report of start-up: library version, processors, OS, timer
// resolution and processor features.
#include <cpuid.h>
#include <x86intrin.h>

#include <cstring>

#include "Vantle.h"
#include "core/VnFormat.h"
#include "core/VnLog.h"
#include "base/VnClock.h"
#include "system/VnSystem.h"
#include "base/VnWinAPI.h"

#ifndef VN_VERSION_TEXT
// Logs a description of the machine at start-up and keeps the findings in SystemInfo, part of
// which the phase hooks hand on. WriteSystemReport drives it: version line, processor count, OS,
// timer resolution, then processor features. ReportOs collects version numbers and leaves the
// naming to DescribeOs, which touches no globals and so works on whatever facts it is given. A
// failed version, timer or processor query does not stop the report. Besides logging, it raises
// the timer resolution, which shutdown gives back.
#define VN_VERSION_TEXT "0.0.0"
#endif

SystemInfoReport SystemInfo;

namespace {

// Cuts text that does not fit and still terminates it: with destUnits 4, "Vista" becomes "Vis".
// destUnits must be at least 1, since the terminator is written regardless.
void CopyWide(char16_t* dest, int destUnits, const char16_t* src) {
  int n = 0;
  while (n + 1 < destUnits && src[n] != 0) {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = 0;
}

void ReportProcessor() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  SystemInfo.cpuVendor[0] = 0;
  SystemInfo.cpuBrand[0] = 0;
  if (!__get_cpuid(0, &a, &b, &c, &d)) {
    LogText(u"ＭＭＸは使えません\n");
    return;
  }
  // Leaf 0 returns the twelve vendor letters in EBX, EDX, ECX order, hence d before c.
  std::memcpy(SystemInfo.cpuVendor + 0, &b, 4);
  std::memcpy(SystemInfo.cpuVendor + 4, &d, 4);
  std::memcpy(SystemInfo.cpuVendor + 8, &c, 4);
  SystemInfo.cpuVendor[12] = 0;

  unsigned features = 0;
  // Here a still holds the highest basic leaf from the first call, and this call overwrites it.
  // Without leaf 1, features stays 0 and the flags below read as absent.
  if (a >= 1 && __get_cpuid(1, &a, &b, &c, &d)) features = d;
  const bool hasTsc = (features & (1u << 4)) != 0;
  SystemInfo.hasMmx = (features & (1u << 23)) != 0;
  SystemInfo.hasSse = (features & (1u << 25)) != 0;
  SystemInfo.hasSse2 = (features & (1u << 26)) != 0;

  if (hasTsc) {
    // Time-stamp ticks over 100 ms of the millisecond clock.
    int start = GetMillisecondClock();
    // Spins to the next tick so the measurement starts at the edge of a millisecond, not somewhere
    // inside it.
    while (GetMillisecondClock() == start) {
    }
    start = GetMillisecondClock();
    unsigned long long t0 = __rdtsc();
    while (GetMillisecondClock() - start < 100) WinAPI.Sleep(0);
    unsigned long long t1 = __rdtsc();
    int elapsed = GetMillisecondClock() - start;
    // Ticks per millisecond divided by a million is GHz: 300,000,000 ticks in 100 ms give 3.0e8 /
    // 1.0e8 = 3.0.
    SystemInfo.cpuClockGHz = elapsed > 0 ? static_cast<double>(t1 - t0) / (elapsed * 1.0e6) : 0.0;
    LogFormat(u"現時点のＣＰＵ動作速度：大体%.2fGHz", SystemInfo.cpuClockGHz);
  }

  if (!SystemInfo.hasMmx) {
    LogText(u"ＭＭＸは使えません\n");
  } else {
    LogText(u"ＭＭＸ命令を使用します\n");
    if (SystemInfo.hasSse) LogText(u"ＳＳＥ命令が使用可能です\n");
    if (SystemInfo.hasSse2) LogText(u"ＳＳＥ２命令が使用可能です\n");
  }

  LogFormat(u"ＣＰＵベンダ：%S", SystemInfo.cpuVendor);

  unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
  // The brand text fills leaves 0x80000002 to 0x80000004, 16 bytes each, 48 in all, so the last
  // one must exist.
  if (maxExtended >= 0x80000004u) {
    unsigned regs[12];
    for (unsigned i = 0; i < 3; ++i) __get_cpuid(0x80000002u + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
    std::memcpy(SystemInfo.cpuBrand, regs, 48);
    SystemInfo.cpuBrand[48] = 0;
    // The brand text is padded with leading blanks on some processors.
    const char* brand = SystemInfo.cpuBrand;
    while (*brand == ' ') ++brand;
    if (*brand != 0) LogFormat(u"ＣＰＵ名：%S", brand);
  }
}

void ReportOs() {
  // Defaults for a failed query: they resolve to "Windows 10", and build 0 keeps the build suffix
  // out of the log.
  OsVersionFacts facts{VER_PLATFORM_WIN32_NT, 10, 0, 0, u""};
  RTL_OSVERSIONINFOW version;
  std::memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  if (WinAPI.RtlGetVersion != nullptr && WinAPI.RtlGetVersion(&version) == 0) {
    facts.platformId = version.dwPlatformId;
    facts.major = version.dwMajorVersion;
    facts.minor = version.dwMinorVersion;
    facts.build = version.dwBuildNumber;
    facts.servicePack = AsChar16(version.szCSDVersion);
  }
  char16_t name[160];
  DescribeOs(facts, name, 160, &SystemInfo.osCode);

  LogText(u"ＯＳ  ");
  if (facts.platformId == VER_PLATFORM_WIN32_NT && facts.build != 0) {
    LogFormat(u"%s ( Build %d %s )", name, static_cast<int>(facts.build), facts.servicePack);
  } else {
    LogFormat(u"%s", name);
  }
}

}  // namespace

int DescribeOs(const OsVersionFacts& f, char16_t* name, int nameUnits, int* osCode) {
  const char16_t* word = u"10";
  int code = 268;
  const char16_t* sp = f.servicePack != nullptr ? f.servicePack : u"";

  if (f.platformId == 0) {
    word = u"3.1", code = 0;
  } else if (f.platformId == 1) {
    if (f.minor < 10) {
      word = sp[0] == u'C' ? u"95 OSR2" : u"95", code = 1;
    } else if (f.minor < 90) {
      word = sp[0] == u'A' ? u"98 SE" : u"98", code = 2;
    } else {
      word = u"Me", code = 3;
    }
  } else if (f.platformId == VER_PLATFORM_WIN32_NT) {
    // First match wins, so the order matters: 10.0 build 22631 is caught as 11, build 19045 drops
    // through to 10, and 10.1 becomes "10 After".
    if (f.major <= 3) word = u"NT 3.51", code = 260;
    else if (f.major == 4) word = u"4.0", code = 261;
    else if (f.major == 5 && f.minor == 0) word = u"2000", code = 262;
    else if (f.major == 5) word = u"XP", code = 263;
    else if (f.major == 6 && f.minor == 0) word = u"Vista", code = 264;
    else if (f.major == 6 && f.minor == 1) word = u"7", code = 265;
    else if (f.major == 6 && f.minor == 2) word = u"8", code = 266;
    else if (f.major == 6 && f.minor == 3) word = u"8.1", code = 267;
    else if (f.major == 10 && f.minor == 0 && f.build >= 22000) word = u"11", code = 269;
    else if (f.major > 10 || (f.major == 10 && f.minor > 0)) word = u"10 After", code = 268;
    else word = u"10", code = 268;
  } else {
    // A host system that is not Windows names itself; the newest
    // behaviours apply to it.
    CopyWide(name, nameUnits, sp[0] != 0 ? sp : u"Unknown");
    *osCode = 268;
    return 0;
  }

  char16_t text[64] = u"Windows";
  int n = 7;
  text[n++] = u' ';
  // Appending starts at index 8, behind "Windows ", and stops at 63 to leave the last unit for the
  // terminator.
  for (const char16_t* p = word; *p != 0 && n < 63; ++p) text[n++] = *p;
  text[n] = 0;
  CopyWide(name, nameUnits, text);
  *osCode = code;
  return 0;
}

int WriteSystemReport() {
  LogText(u"システムの情報を出力します\n");
  LogIndent();

  char16_t versionLine[64];
  FormatStringN(VN_CHARCODE_UTF16LE, 0, VN_CHARCODE_SHIFT_JIS, VN_CHARCODE_UTF16LE, versionLine, 64,
                u"Vantleライブラリ Ver%s\n", VN_VERSION_TEXT);
  LogText(versionLine);

  SYSTEM_INFO info;
  std::memset(&info, 0, sizeof(info));
  WinAPI.GetSystemInfo(&info);
  SystemInfo.processorCount = static_cast<int>(info.dwNumberOfProcessors);
  LogFormat(u"論理プロセッサの数 : %d", SystemInfo.processorCount);

  ReportOs();

  TIMECAPS caps;
  if (WinAPI.timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR &&
      WinAPI.timeBeginPeriod(caps.wPeriodMin) == TIMERR_NOERROR) {
    // Recorded only once timeBeginPeriod has succeeded, because EndWindowSystem passes a nonzero
    // value here to timeEndPeriod to undo the raise.
    Library.timerPeriod = static_cast<int>(caps.wPeriodMin);
  }

  ReportProcessor();

  LogUnindent();
  return 0;
}
