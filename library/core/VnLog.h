// The log file "Log.txt" and the debugger copy of every line.
#pragma once

#include <cstddef>

#include <cstdint>

// Library error codes given to LogErrorText / LogErrorFormat.
#define VN_ERROR_24BIT_DESKTOP 0x1010001
#define VN_ERROR_SECOND_INSTANCE 0x1010002
#define VN_ERROR_CREATE_WINDOW 0x1010003
#define VN_ERROR_ASYNC_THREADS 0x1010004

// The folder the log goes to is the current directory at the first write,
// as the file layer (above core) answers it: it registers the query when its
// file is loaded. Without it the log goes to the current directory. 0 or -1.
void SetLogFolderQuery(int (*folderQuery)(char16_t* folder, size_t bytes));

int LogWrite(int code, const char16_t* text);   // text in WideCharCode
int LogWide(const char16_t* text);              // WideCharCode
int LogText(const char16_t* text);              // UTF-16LE
int LogSjisText(const char* text);              // Shift-JIS
int LogNarrowText(const char* text);            // NarrowCharCode
int LogFormat(const char16_t* format, ...);     // UTF-16LE format, appends a line feed
int LogSjisFormat(const char* format, ...);     // Shift-JIS format, appends a line feed
int LogPrint(const char16_t* format, ...);      // wide format, appends a line feed
int LogErrorText(int code, const char16_t* text);
int LogErrorFormat(int code, const char16_t* format, ...);
int LogIndent();
int LogUnindent();
int LogClose();  // a held log is written out first

// Holding keeps the lines of a run in memory until LogReleaseFile: with keep
// 1 the file is created then and gets them, with 0 they are dropped and the
// file is not touched (a refused second copy leaves the running copy's log
// alone). Hold only before the first line (-1 once the log is open).
int LogHoldFile();
int LogReleaseFile(int keep);
int LogIsHeld();

// The last error recorded through a logging call with a non-zero code.
int GetLastErrorCode();
const char16_t* GetLastErrorText();
void ResetLastError();

// Log state, exposed for the library's own diagnostics and tests.
int LogIsOpen();
int LogGetTabLevel();
