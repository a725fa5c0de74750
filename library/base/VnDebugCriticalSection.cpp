// DebugCriticalSection: the recorded file, line and thread exist for a
// debugger's eyes only; nothing reads them.
#include "VnDebugCriticalSection.h"

#include <cstring>

#include "VnWinAPI.h"

void DebugCriticalSectionInit(DebugCriticalSection* cs) {
  EnsureSystemApi();
  WinAPI.InitializeCriticalSection(&cs->section);
  std::memset(cs->fileName, 0, sizeof(cs->fileName));
  cs->lastFile = nullptr;
  cs->lineNo = 0;
  cs->threadId = 0;
}

void DebugCriticalSectionDelete(DebugCriticalSection* cs) {
  EnsureSystemApi();
  WinAPI.DeleteCriticalSection(&cs->section);
}

namespace {

void RecordOwner(DebugCriticalSection* cs, const char* file, int line) {
  // The same literal as last time leaves the same text.
  if (file != cs->lastFile || file == nullptr) {
    size_t n = file != nullptr ? strnlen(file, sizeof(cs->fileName) - 1) : 0;
    if (n > 0) std::memcpy(cs->fileName, file, n);
    cs->fileName[n] = '\0';
    cs->lastFile = file;
  }
  cs->lineNo = line;
  cs->threadId = static_cast<int>(WinAPI.GetCurrentThreadId());
}

}  // namespace

void DebugCriticalSectionLock(DebugCriticalSection* cs, const char* file, int line) {
  EnsureSystemApi();
  WinAPI.EnterCriticalSection(&cs->section);
  RecordOwner(cs, file, line);
}

int DebugCriticalSectionTryLock(DebugCriticalSection* cs, const char* file, int line) {
  EnsureSystemApi();
  if (!WinAPI.TryEnterCriticalSection(&cs->section)) return 0;
  RecordOwner(cs, file, line);
  return 1;
}

void DebugCriticalSectionUnlock(DebugCriticalSection* cs) {
  EnsureSystemApi();
  WinAPI.LeaveCriticalSection(&cs->section);
}
