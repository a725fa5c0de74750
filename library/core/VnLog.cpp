// Log.txt: UTF-8 with a byte-order mark, CR LF line ends, each fresh line
// stamped with the milliseconds since the log was opened and indented by
// tabs. The file is opened and closed on every call so that each line is on
// disk as soon as the call returns, also when the process dies right after.
#include "VnLog.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnFormat.h"
#include "core/VnMemory.h"
#include "base/VnClock.h"
#include "base/VnDebugCriticalSection.h"
#include "base/VnWinAPI.h"

namespace {

constexpr int kFolderUnits = 3072 / 2;
constexpr int kFileNameUnits = 512;
constexpr int kLastErrorBytes = 8192;
constexpr int kStackUnits = 1024;

struct LogState {
  std::atomic<int32_t> open;
  int tabLevel;
  int midLine;
  int startTime;
  // The file created at the first write; appends go to it alone.
  int created;
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
  char16_t fileName[kFileNameUnits];
  char16_t folder[kFolderUnits];
  // While held, lines wait in HeldLines instead of the file: a copy that may
  // still be refused must not replace the running copy's log.
  int held;
  size_t heldBytes;
  DebugCriticalSection guard;
  int (*folderQuery)(char16_t* folder, size_t bytes);
};

struct LastError {
  int code;
  char16_t text[kLastErrorBytes / 2];
};

LogState Log;
LastError LibraryLastError;

// Serialises the first write of a run: two threads must not both create the
// file and initialise the guard while the other holds it.
struct OpenGuard {
  DebugCriticalSection section;
  OpenGuard() { DebugCriticalSectionInit(&section); }
};

OpenGuard& LogOpenGuard() {
  static OpenGuard guard;
  return guard;
}

// Scratch for the UTF-8 form of short texts; used under the guard only.
char Utf8Scratch[1024];

// The lines of a held log (start-up up to the second-instance check: a few
// KB); what does not fit is dropped rather than written early.
constexpr size_t kHeldLineBytes = 64 * 1024;
char HeldLines[kHeldLineBytes];

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void CopyWideBounded(char16_t* dest, size_t destUnits, const char16_t* src) {
  size_t n = 0;
  while (n + 1 < destUnits && src[n] != 0) {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = 0;
}

// Without the file layer the folder stays empty and the log's relative name
// lands in the current directory all the same.
int QueryLogFolder(char16_t* folder, size_t bytes) {
  return Log.folderQuery != nullptr ? Log.folderQuery(folder, bytes) : -1;
}

// The folder is the current directory at the first need (asked through the
// file layer), kept from then on.
void BuildLogPath(char16_t* path, size_t pathUnits) {
  if (Log.folder[0] == 0) {
    if (QueryLogFolder(Log.folder, sizeof(Log.folder)) != 0) Log.folder[0] = 0;
  }
  size_t len = 0;
  for (const char16_t* p = Log.folder; *p != 0 && len + 1 < pathUnits; ++p) path[len++] = *p;
  if (len > 0 && path[len - 1] != u'\\' && path[len - 1] != u'/' && len + 1 < pathUnits) path[len++] = u'\\';
  for (const char16_t* p = Log.fileName; *p != 0 && len + 1 < pathUnits; ++p) path[len++] = *p;
  path[len] = 0;
}

// Deleting removes a link in the file's place, not its target; the
// exclusive create then makes a file of our own or fails.
void CreateLogFile() {
  char16_t path[kFolderUnits + kFileNameUnits + 2];
  BuildLogPath(path, sizeof(path) / sizeof(path[0]));
  WinAPI.DeleteFileW(AsWCHAR(path));
  Log.created = 0;
  HANDLE file = WinAPI.CreateFileW(AsWCHAR(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  static const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
  DWORD written = 0;
  WinAPI.WriteFile(file, kBom, 3, &written, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (WinAPI.GetFileInformationByHandle(file, &info)) {
    Log.volume = info.dwVolumeSerialNumber;
    Log.indexHigh = info.nFileIndexHigh;
    Log.indexLow = info.nFileIndexLow;
    Log.created = 1;
  }
  WinAPI.CloseHandle(file);
}

void OpenLog() {
  CopyWideBounded(Log.fileName, kFileNameUnits, u"Log.txt");
  DebugCriticalSectionInit(&Log.guard);
  EnsureSystemApi();
  Log.created = 0;
  if (!Log.held) CreateLogFile();
  Log.tabLevel = 0;
  Log.midLine = 0;
  Log.startTime = GetMillisecondClock();
  Log.open = 1;
}

// Opens the created file for one append, or gives null: only the file
// created at the start may take lines, not a link or another file put under
// its name since.
HANDLE OpenCreatedLogFile() {
  char16_t path[kFolderUnits + kFileNameUnits + 2];
  BuildLogPath(path, sizeof(path) / sizeof(path[0]));
  HANDLE file = WinAPI.CreateFileW(AsWCHAR(path), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!WinAPI.GetFileInformationByHandle(file, &info) || info.dwVolumeSerialNumber != Log.volume ||
      info.nFileIndexHigh != Log.indexHigh || info.nFileIndexLow != Log.indexLow) {
    WinAPI.CloseHandle(file);
    return nullptr;
  }
  WinAPI.SetFilePointer(file, 0, nullptr, FILE_END);
  return file;
}

// utf8Block is a scratch block for texts too long for the static buffer,
// taken by the caller before the guard (or null).
void AppendToFile(const char16_t* text, size_t length, char* utf8Block) {
  if (WinAPI.WinmmModule == nullptr) return;
  if (!Log.held && !Log.created) return;

  char* utf8 = Utf8Scratch;
  size_t utf8Bytes = sizeof(Utf8Scratch);
  if (8 * length + 8 >= 1023) {
    utf8Bytes = 8 * length + 8;
    utf8 = utf8Block;
  }
  int bytes = 0;
  if (utf8 != nullptr)
    bytes = ConvertString(text, static_cast<int>(length), VN_CHARCODE_UTF16LE, utf8, utf8Bytes, VN_CHARCODE_UTF8);

  if (Log.held) {
    if (bytes > 1 && Log.heldBytes + static_cast<size_t>(bytes - 1) <= kHeldLineBytes) {
      std::memcpy(HeldLines + Log.heldBytes, utf8, static_cast<size_t>(bytes - 1));
      Log.heldBytes += static_cast<size_t>(bytes - 1);
    }
  } else {
    HANDLE file = OpenCreatedLogFile();
    if (file == nullptr) return;
    if (bytes > 1) {
      DWORD written = 0;
      WinAPI.WriteFile(file, utf8, static_cast<DWORD>(bytes - 1), &written, nullptr);
    }
    WinAPI.CloseHandle(file);
  }
  WinAPI.OutputDebugStringW(AsWCHAR(text));
}

// Text in some code, converted to WideCharCode and written.
int WriteConverted(int code, const void* text, int srcCode) {
  int units = CodeStrLen(srcCode, text);
  if (units < 0) return code != 0 ? -1 : 0;
  char16_t stackBuffer[512];
  char16_t* wide = stackBuffer;
  size_t wideBytes = sizeof(stackBuffer);
  if (units + 16 > 512) {
    wideBytes = 2 * static_cast<size_t>(units) + 32;
    wide = static_cast<char16_t*>(TrackedAlloc(wideBytes, nullptr, 0));
    if (wide == nullptr) return -1;
  }
  ConvertString(text, units, srcCode, wide, wideBytes, GetWideCharCode());
  int result = LogWrite(code, wide);
  if (wide != stackBuffer) TrackedFree(wide);
  return result;
}

int FormatAndWrite(int code, const char16_t* format, va_list args) {
  char16_t buffer[1024];
  FormatStringV(VN_CHARCODE_UTF16LE, 1, GetNarrowCharCode(), GetWideCharCode(), buffer, 1024, format, args);
  size_t len = WideLength(buffer);
  // The line feed is added only while it fits in the 2048-byte buffer.
  if (len + 1 < 1024) {
    buffer[len] = u'\n';
    buffer[len + 1] = 0;
  }
  if (code != 0) return LogErrorText(code, buffer);
  return LogText(buffer);
}

}  // namespace

void SetLogFolderQuery(int (*folderQuery)(char16_t* folder, size_t bytes)) { Log.folderQuery = folderQuery; }

int LogWrite(int code, const char16_t* text) {
  if (code != 0) {
    LibraryLastError.code = code;
    CopyWideBounded(LibraryLastError.text, kLastErrorBytes / 2, text);
  }
  if (!Log.open) {
    OpenGuard& opening = LogOpenGuard();
    VN_LOCK(&opening.section);
    if (!Log.open) OpenLog();
    VN_UNLOCK(&opening.section);
  }

  // Scratch blocks are taken before the guard: the allocator's report logs
  // under the allocator guard, so the log must never wait for the allocator
  // while it holds its own guard.
  size_t length = WideLength(text);
  size_t need = static_cast<size_t>(Log.tabLevel) + 2 * length + 16;
  char16_t stackBuffer[kStackUnits];
  char16_t* work = stackBuffer;
  char* utf8Block = nullptr;
  if (need > kStackUnits - 1) {
    work = static_cast<char16_t*>(TrackedAlloc(need * 2, nullptr, 0));
    if (work == nullptr) return -1;
  }
  // need bounds the line's length, prefix included.
  if (8 * need + 8 >= 1023) utf8Block = static_cast<char*>(TrackedAlloc(8 * need + 8, nullptr, 0));

  VN_LOCK(&Log.guard);

  size_t out = 0;
  if (Log.midLine == 0) {
    int elapsed = GetMillisecondClock() - Log.startTime;
    char16_t digits[16];
    int nd = 0;
    unsigned magnitude = elapsed < 0 ? 0u - static_cast<unsigned>(elapsed) : static_cast<unsigned>(elapsed);
    do {
      digits[nd++] = static_cast<char16_t>(u'0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (elapsed < 0) work[out++] = u'-';
    while (nd > 0) work[out++] = digits[--nd];
    work[out++] = u':';
    for (int i = 0; i < Log.tabLevel; ++i) work[out++] = u'\t';
  }

  // LF becomes CR LF until the first LF that already follows a CR; from there
  // the text is copied as it stands.
  size_t i = 0;
  for (; i < length; ++i) {
    char16_t c = text[i];
    if (c == u'\n') {
      if (i > 0 && text[i - 1] == u'\r') break;
      work[out++] = u'\r';
    }
    work[out++] = c;
  }
  for (; i < length; ++i) work[out++] = text[i];
  work[out] = 0;

  Log.midLine = (out == 0 || work[out - 1] != u'\n') ? 1 : 0;

  AppendToFile(work, out, utf8Block);

  VN_UNLOCK(&Log.guard);
  if (work != stackBuffer) TrackedFree(work);
  TrackedFree(utf8Block);
  return code != 0 ? -1 : 0;
}

int LogWide(const char16_t* text) { return LogWrite(0, text); }

int LogText(const char16_t* text) {
  if (GetWideCharCode() == VN_CHARCODE_UTF16LE) return LogWrite(0, text);
  return WriteConverted(0, text, VN_CHARCODE_UTF16LE);
}

int LogSjisText(const char* text) { return WriteConverted(0, text, VN_CHARCODE_SHIFT_JIS); }

int LogNarrowText(const char* text) {
  if (GetNarrowCharCode() == GetWideCharCode()) return LogWrite(0, reinterpret_cast<const char16_t*>(text));
  return WriteConverted(0, text, GetNarrowCharCode());
}

int LogFormat(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = FormatAndWrite(0, format, args);
  va_end(args);
  return result;
}

int LogSjisFormat(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  FormatStringV(VN_CHARCODE_SHIFT_JIS, 0, VN_CHARCODE_SHIFT_JIS, GetWideCharCode(), buffer, 2048, format, args);
  va_end(args);
  size_t len = std::strlen(buffer);
  if (len + 1 < 2048) {
    buffer[len] = '\n';
    buffer[len + 1] = 0;
  }
  return LogSjisText(buffer);
}

int LogPrint(const char16_t* format, ...) {
  char16_t buffer[2048];
  va_list args;
  va_start(args, format);
  WideFormatV2048(buffer, format, args);
  va_end(args);
  size_t len = WideLength(buffer);
  if (len + 1 < 2048) {
    buffer[len] = u'\n';
    buffer[len + 1] = 0;
  }
  return LogWide(buffer);
}

int LogErrorText(int code, const char16_t* text) {
  if (GetWideCharCode() == VN_CHARCODE_UTF16LE) return LogWrite(code, text);
  return WriteConverted(code, text, VN_CHARCODE_UTF16LE);
}

int LogErrorFormat(int code, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = FormatAndWrite(code, format, args);
  va_end(args);
  return code != 0 ? -1 : result;
}

int LogIndent() {
  ++Log.tabLevel;
  return 0;
}

int LogUnindent() {
  if (Log.tabLevel > 0) --Log.tabLevel;
  return 0;
}

int LogClose() {
  LogReleaseFile(1);
  OpenGuard& opening = LogOpenGuard();
  VN_LOCK(&opening.section);
  if (Log.open) DebugCriticalSectionDelete(&Log.guard);
  Log.open = 0;
  VN_UNLOCK(&opening.section);
  return 0;
}

int LogHoldFile() {
  OpenGuard& opening = LogOpenGuard();
  VN_LOCK(&opening.section);
  const int result = Log.open ? -1 : 0;
  if (!Log.open) {
    Log.held = 1;
    Log.heldBytes = 0;
  }
  VN_UNLOCK(&opening.section);
  return result;
}

int LogReleaseFile(int keep) {
  OpenGuard& opening = LogOpenGuard();
  VN_LOCK(&opening.section);
  if (Log.held) {
    if (Log.open) VN_LOCK(&Log.guard);
    Log.held = 0;
    if (Log.open && keep) {
      CreateLogFile();
      HANDLE file = Log.created ? OpenCreatedLogFile() : nullptr;
      if (file != nullptr) {
        DWORD written = 0;
        if (Log.heldBytes > 0) WinAPI.WriteFile(file, HeldLines, static_cast<DWORD>(Log.heldBytes), &written, nullptr);
        WinAPI.CloseHandle(file);
      }
    }
    Log.heldBytes = 0;
    if (Log.open) VN_UNLOCK(&Log.guard);
  }
  VN_UNLOCK(&opening.section);
  return 0;
}

int LogIsHeld() { return Log.held; }

void ResetLastError() {
  LibraryLastError.code = 0;
  LibraryLastError.text[0] = 0;
}

int GetLastErrorCode() { return LibraryLastError.code; }
const char16_t* GetLastErrorText() { return LibraryLastError.text; }
int LogIsOpen() { return Log.open; }
int LogGetTabLevel() { return Log.tabLevel; }
