// Uniscribe's itemizing and shaping subset (usp10), as the real usp10.h
// declares it. Not included by windows.h, as on Windows.
#pragma once

#include <windows.h>

// Also the eScript value for text without a script, which is why real script numbers start at 1.
#define SCRIPT_UNDEFINED 0
#define USP_E_SCRIPT_NOT_IN_FONT ((HRESULT)0x80040200L)
#ifndef E_PENDING
#define E_PENDING ((HRESULT)0x8000000AL)
#endif

// Opaque to callers. It should start as null: ScriptShape reads it when no DC is given, and fills
// it when a DC supplies the font.
typedef void* SCRIPT_CACHE;

// The fields add up to 16 + 10 + 6 = 32 bits, one DWORD. ScriptItemize accepts the structure but
// reads none of it.
typedef struct tag_SCRIPT_CONTROL {
  DWORD uDefaultLanguage : 16;
  DWORD fContextDigits : 1;
  DWORD fInvertPreBoundDir : 1;
  DWORD fInvertPostBoundDir : 1;
  DWORD fLinkStringBefore : 1;
  DWORD fLinkStringAfter : 1;
  DWORD fNeutralOverride : 1;
  DWORD fNumericOverride : 1;
  DWORD fLegacyBidiClass : 1;
  DWORD fMergeNeutralItems : 1;
  DWORD fUseStandardBidi : 1;
  DWORD fReserved : 6;
} SCRIPT_CONTROL;

// Packs into one 16-bit WORD, so a field can only change width at the expense of another.
typedef struct tag_SCRIPT_STATE {
  WORD uBidiLevel : 5;
  WORD fOverrideDirection : 1;
  WORD fInhibitSymSwap : 1;
  WORD fCharShape : 1;
  WORD fDigitSubstitute : 1;
  WORD fInhibitLigate : 1;
  WORD fDisplayZWG : 1;
  WORD fArabicNumContext : 1;
  WORD fGcpClusters : 1;
  WORD fReserved : 1;
  WORD fEngineReserved : 2;
} SCRIPT_STATE;

typedef struct tag_SCRIPT_ANALYSIS {
  // Ten bits limit script numbers to 1023. They have meaning only within the process that issued
  // them.
  WORD eScript : 10;
  WORD fRTL : 1;
  WORD fLayoutRTL : 1;
  WORD fLinkBefore : 1;
  WORD fLinkAfter : 1;
  WORD fLogicalOrder : 1;
  WORD fNoGlyphIndex : 1;
  SCRIPT_STATE s;
} SCRIPT_ANALYSIS;

// Holds a start but no length; the length follows from the next item's iCharPos.
typedef struct tag_SCRIPT_ITEM {
  int iCharPos;
  SCRIPT_ANALYSIS a;
} SCRIPT_ITEM;

// One entry per glyph, not per character. ScriptShape sets fClusterStart and fZeroWidth and leaves
// the rest zero.
typedef struct tag_SCRIPT_VISATTR {
  WORD uJustification : 4;
  WORD fClusterStart : 1;
  WORD fDiacritic : 1;
  WORD fZeroWidth : 1;
  WORD fReserved : 1;
  WORD fShapeReserved : 8;
} SCRIPT_VISATTR;

extern "C" {

// cMaxItems must leave room for the closing item, which pcItems does not count.
HRESULT WINAPI ScriptItemize(const WCHAR* pwcInChars, int cInChars, int cMaxItems, const SCRIPT_CONTROL* psControl,
                             const SCRIPT_STATE* psState, SCRIPT_ITEM* pItems, int* pcItems);
HRESULT WINAPI ScriptShape(HDC hdc, SCRIPT_CACHE* psc, const WCHAR* pwcChars, int cChars, int cMaxGlyphs,
                           SCRIPT_ANALYSIS* psa, WORD* pwOutGlyphs, WORD* pwLogClust, SCRIPT_VISATTR* psva,
                           int* pcGlyphs);
HRESULT WINAPI ScriptFreeCache(SCRIPT_CACHE* psc);

}  // extern "C"
