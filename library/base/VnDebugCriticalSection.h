// The lock of every library table: an OS critical section that remembers
// where it was last taken, for diagnosis.
#pragma once

#include <windows.h>

struct DebugCriticalSection {
  CRITICAL_SECTION section;
  char fileName[512];
  int lineNo;
  int threadId;
  const char* lastFile;  // the text fileName was copied from (file names are literals)
};

void DebugCriticalSectionInit(DebugCriticalSection* cs);
void DebugCriticalSectionDelete(DebugCriticalSection* cs);
void DebugCriticalSectionLock(DebugCriticalSection* cs, const char* file, int line);
// 1 when taken at once, 0 (nothing recorded) when another thread holds it.
int DebugCriticalSectionTryLock(DebugCriticalSection* cs, const char* file, int line);
void DebugCriticalSectionUnlock(DebugCriticalSection* cs);

#define VN_LOCK(cs) DebugCriticalSectionLock((cs), __FILE_NAME__, __LINE__)
#define VN_TRY_LOCK(cs) DebugCriticalSectionTryLock((cs), __FILE_NAME__, __LINE__)
#define VN_UNLOCK(cs) DebugCriticalSectionUnlock(cs)
