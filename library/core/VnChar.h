// Character codes: measuring, decoding, encoding and mapping single
// characters, the string converter every subsystem uses, and string helpers
// that take the character code as their first argument.
#pragma once

#include <Vantle.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// One table-backed code (932, 936, 949, 950, 1252, 32764): character value
// -> UTF-16 unit and UTF-16 unit -> character value, 0 = unmapped.
struct CharCodeTable {
  int built;
  uint16_t forward[65536];
  uint16_t reverse[65536];
};

// Table slots, in the order of CharCodeSystem::tables.
enum {
  VN_CHARTABLE_SHIFT_JIS,
  VN_CHARTABLE_GB2312,
  VN_CHARTABLE_UHC,
  VN_CHARTABLE_BIG5,
  VN_CHARTABLE_WINDOWS_1252,
  VN_CHARTABLE_ISO_8859_15,
  VN_CHARTABLE_COUNT
};

struct CharCodeSystem {
  int initialized;
  int narrowCharCode;  // code of narrow (8-bit) strings, fixed by the first detection
  int narrowCharSet;   // VN_CHARSET_* beside it; 0 = not yet determined
  int wideCharCode;    // always VN_CHARCODE_UTF16LE once detected
  CharCodeTable tables[VN_CHARTABLE_COUNT];
  // Set with the Shift-JIS table when its bytes 0x01-0x7F and 0xA1-0xDF are
  // U+0001-U+007F and U+FF61-U+FF9F: runs of them then convert in blocks.
  int shiftJisSinglesLinear;
};

extern CharCodeSystem CharCode;

// ---- Set-up
int InitCharCodeModule();
int DetectNarrowCharCode();
int GetNarrowCharCode();
int GetWideCharCode();
int GetNarrowCharSet();

// ---- Single characters
// A character cut short by the terminator (a lead byte, a high surrogate or
// a UTF-8 sequence followed by a zero unit) decodes as 0, and its length
// reaches the terminator and never beyond: string routines drop it there.
int GetCharCodeUnitSize(int code);
int GetCharByteLength(const void* bytes, int code);
uint32_t DecodeChar(const void* bytes, int code, int* byteLength);
int EncodeChar(uint32_t value, int code, void* dest);
int EncodeCharBounded(uint32_t value, int code, void* dest, size_t capacity);
uint32_t ConvertChar(uint32_t value, int fromCode, int toCode);

// ---- Strings
int ConvertString(const void* src, int srcUnits, int srcCode, void* dest, size_t destBytes, int destCode);
int DecodeToCodePoints(const void* src, int code, uint32_t* out);
int CountChars(const void* str, int code);
const void* SkipChars(const void* str, int code, int n);

// ---- String functions with an explicit code; capacities are in bytes.
// Copies and appends return 0, or -1 for an unsupported code.
int CodeStrCopy(int code, void* dst, const void* src);
int CodeStrCopyBounded(int code, void* dst, size_t dstBytes, const void* src);
int CodeStrNCopy(int code, void* dst, size_t dstBytes, const void* src, int n);
int CodeStrCat(int code, void* dst, const void* src);
int CodeStrCatBounded(int code, void* dst, size_t dstBytes, const void* src);
int CodeStrLen(int code, const void* str);
int CodeStrCmp(int code, const void* a, const void* b);
int CodeStrCmpNarrow(int code, const void* a, const char* bytes);
int CodeStrICmp(int code, const void* a, const void* b);
int CodeStrNCmp(int code, const void* a, const void* b, int n);
void* CodeStrStr(int code, const void* hay, const void* needle);
void* CodeStrChr(int code, const void* str, uint32_t value);
void* CodeStrRChr(int code, const void* str, uint32_t value);
int CodeStrUpper(int code, void* str);
int CodeStrLower(int code, void* str);
int CodeIntToString(int code, int value, void* dst);
int CodeStringToInt(int code, const void* str);
int64_t CodeStringToInt64(const char* str);
double CodeStringToReal(int code, const void* str);
// Formatted scanning. src and format are in `code`; %s/%c/%[ store in
// wideCode when wideMode is set, else in narrowCode (%S/%C the other one,
// h forces narrow, l wide). Integers: none and l 32-bit, h 16-bit, I64
// 64-bit; reals: none float, l/L double. A width counts source characters;
// %s, %c and %[ without a width store as much as the input gives.
// Returns the number of assigned fields.
int CodeScanFormat(int code, int wideMode, int narrowCode, int wideCode, const void* src, const void* format, va_list args);

// ---- The same in NarrowCharCode
int NarrowStrCopy(char* dst, const char* src);
int NarrowStrCopyBounded(char* dst, size_t dstBytes, const char* src);
int NarrowStrNCopy(char* dst, size_t dstBytes, const char* src, int n);
int NarrowStrCat(char* dst, const char* src);
int NarrowStrCatBounded(char* dst, size_t dstBytes, const char* src);
int NarrowStrLen(const char* str);
int NarrowStrCmp(const char* a, const char* b);
int NarrowStrCmpNarrow(const char* a, const char* bytes);
int NarrowStrICmp(const char* a, const char* b);
int NarrowStrNCmp(const char* a, const char* b, int n);
char* NarrowStrStr(const char* hay, const char* needle);
char* NarrowStrChr(const char* str, uint32_t value);
char* NarrowStrRChr(const char* str, uint32_t value);
int NarrowStrUpper(char* str);
int NarrowStrLower(char* str);
int NarrowIntToString(int value, char* dst);
int NarrowStringToInt(const char* str);
int64_t NarrowStringToInt64(const char* str);
double NarrowStringToReal(const char* str);
int NarrowScanFormat(const char* src, const char* format, ...);

// ---- The same in WideCharCode (UTF-16LE); capacities stay in bytes
int WideStrCopy(char16_t* dst, const char16_t* src);
int WideStrCopyBounded(char16_t* dst, size_t dstBytes, const char16_t* src);
int WideStrNCopy(char16_t* dst, size_t dstBytes, const char16_t* src, int n);
int WideStrCat(char16_t* dst, const char16_t* src);
int WideStrCatBounded(char16_t* dst, size_t dstBytes, const char16_t* src);
int WideStrLen(const char16_t* str);
int WideStrCmp(const char16_t* a, const char16_t* b);
int WideStrCmpNarrow(const char16_t* a, const char* bytes);
int WideStrICmp(const char16_t* a, const char16_t* b);
int WideStrNCmp(const char16_t* a, const char16_t* b, int n);
char16_t* WideStrStr(const char16_t* hay, const char16_t* needle);
char16_t* WideStrChr(const char16_t* str, uint32_t value);
char16_t* WideStrRChr(const char16_t* str, uint32_t value);
int WideStrUpper(char16_t* str);
int WideStrLower(char16_t* str);
int WideIntToString(int value, char16_t* dst);
int WideStringToInt(const char16_t* str);
int64_t WideStringToInt64(const char16_t* str);
double WideStringToReal(const char16_t* str);
int WideScanFormat(const char16_t* src, const char16_t* format, ...);
