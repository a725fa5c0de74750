// Uniscribe's ScriptItemize and ScriptShape on HarfBuzz: runs by script,
// and glyphs of a run shaped with the selected font, so a variation
// sequence (base character + selector) reaches its own glyph.
#include <hb-ft.h>
#include <hb.h>
#include <usp10.h>

#include <vector>

#include "font_internal.h"

namespace vn::gdi {
namespace {

// eScript numbers are this process's own: 1 + the index of the HarfBuzz
// script in this list, 0 for text without a script.
std::vector<hb_script_t>& scriptTable() {
  // Allocated once and never freed, so no destructor at process exit can take it away from a
  // thread still using it. Access needs scriptTableLock.
  static auto* table = new std::vector<hb_script_t>;
  return *table;
}

std::mutex& scriptTableLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Finds the script or appends it. Entries are never removed or moved, so a number handed out stays
// valid for the life of the process.
WORD scriptNumber(hb_script_t script) {
  std::lock_guard<std::mutex> guard(scriptTableLock());
  std::vector<hb_script_t>& table = scriptTable();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == script) return static_cast<WORD>(i + 1);
  // The limit keeps numbers within the ten bits of eScript, whose maximum is 1023. Further scripts
  // are reported as undefined.
  if (table.size() >= 1022) return SCRIPT_UNDEFINED;
  table.push_back(script);
  return static_cast<WORD>(table.size());
}

// The reverse of scriptNumber. Zero and numbers not handed out give HB_SCRIPT_INVALID, on which
// ScriptShape leaves the script for HarfBuzz to guess.
hb_script_t scriptOfNumber(WORD number) {
  std::lock_guard<std::mutex> guard(scriptTableLock());
  const std::vector<hb_script_t>& table = scriptTable();
  return number >= 1 && number <= table.size() ? table[number - 1] : HB_SCRIPT_INVALID;
}

// Such characters, for example spaces, digits and combining marks, do not start a run of their own
// after other text.
bool joinsNeighbour(hb_script_t script) {
  return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
}

}  // namespace
}  // namespace vn::gdi

using namespace vn::gdi;

extern "C" {

// Collects the runs first and writes items only once they are known to fit. For "12 ab " followed
// by two Hebrew letters, the first run starts neutral, turns Latin at "a" and keeps the space; the
// second starts at 6, and the closing item holds 8.
HRESULT WINAPI ScriptItemize(const WCHAR* pwcInChars, int cInChars, int cMaxItems, const SCRIPT_CONTROL*,
                             const SCRIPT_STATE* psState, SCRIPT_ITEM* pItems, int* pcItems) {
  // Even a single run needs two items, itself and the closing one.
  if (!pwcInChars || cInChars <= 0 || cMaxItems < 2 || !pItems) return E_INVALIDARG;
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  struct Run { int start; hb_script_t script; };
  std::vector<Run> runs;
  for (int i = 0; i < cInChars;) {
    // Remembered before nextCodePoint moves i, so a run starts at the first unit of a surrogate
    // pair.
    const int start = i;
    const hb_script_t script = hb_unicode_script(unicode, nextCodePoint(pwcInChars, cInChars, i));
    if (runs.empty()) {
      runs.push_back(Run{start, script});
    } else if (joinsNeighbour(script) || script == runs.back().script) {
      continue;
    } else if (joinsNeighbour(runs.back().script)) {
      runs.back().script = script;  // leading neutrals take the first real script
    } else {
      runs.push_back(Run{start, script});
    }
  }
  if (static_cast<int>(runs.size()) + 1 > cMaxItems) return E_OUTOFMEMORY;
  for (size_t r = 0; r < runs.size(); ++r) {
    SCRIPT_ITEM& item = pItems[r];
    item = SCRIPT_ITEM{};
    item.iCharPos = runs[r].start;
    // Copied before the direction is set, because the level derived from the script must replace
    // the caller's.
    if (psState) item.a.s = *psState;
    // A run is still neutral here only when the whole text is, since the first real script would
    // have replaced it.
    item.a.eScript = joinsNeighbour(runs[r].script) ? SCRIPT_UNDEFINED : scriptNumber(runs[r].script) & 0x3FF;
    const bool rtl = hb_script_get_horizontal_direction(runs[r].script) == HB_DIRECTION_RTL;
    item.a.fRTL = rtl;
    item.a.fLayoutRTL = rtl;
    item.a.s.uBidiLevel = rtl ? 1 : 0;
  }
  // The closing item lets a caller take any run's length as the next iCharPos minus its own. It is
  // not included in *pcItems.
  pItems[runs.size()] = SCRIPT_ITEM{};
  pItems[runs.size()].iCharPos = cInChars;
  if (pcItems) *pcItems = static_cast<int>(runs.size());
  return S_OK;
}

HRESULT WINAPI ScriptShape(HDC hdc, SCRIPT_CACHE* psc, const WCHAR* pwcChars, int cChars, int cMaxGlyphs,
                           SCRIPT_ANALYSIS* psa, WORD* pwOutGlyphs, WORD* pwLogClust, SCRIPT_VISATTR* psva,
                           int* pcGlyphs) {
  if (!psc || !pwcChars || cChars <= 0 || !psa || !pwOutGlyphs || !pwLogClust || !pcGlyphs) return E_INVALIDARG;
  if (cMaxGlyphs < cChars) return E_OUTOFMEMORY;
  // The cache remembers the font, so later calls may leave the DC out.
  FontObject* font = nullptr;
  if (hdc) {
    font = fontOfDC(hdc);
    if (font) *psc = font;
  } else if (*psc) {
    font = findFont(*psc);
  }
  // E_PENDING tells a caller that passed no DC to repeat the call with one, since the cache holds
  // no usable font.
  if (!font) return hdc ? E_INVALIDARG : E_PENDING;

  std::lock_guard<std::mutex> guard(fontLock());
  // The HarfBuzz font takes its own reference to the face, which hb_font_destroy gives back below.
  hb_font_t* hbFont = hb_ft_font_create_referenced(font->ftFace);
  hb_buffer_t* buffer = hb_buffer_create();
  // Cluster values start as indices into these UTF-16 units, which is what lets them index
  // pwLogClust directly.
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(pwcChars), cChars, 0, cChars);
  const hb_script_t script = scriptOfNumber(psa->eScript);
  if (script != HB_SCRIPT_INVALID) hb_buffer_set_script(buffer, script);
  hb_buffer_set_direction(buffer, psa->fRTL ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  // Fills in only what is still unset, so the direction from psa stays.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(hbFont, buffer, nullptr, 0);
  unsigned int count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
  HRESULT result = S_OK;
  // Shaping can produce more glyphs than characters. In that case no output is written, but the
  // buffer and font are still released below.
  if (static_cast<int>(count) > cMaxGlyphs) {
    result = E_OUTOFMEMORY;
  } else {
    for (int c = 0; c < cChars; ++c) pwLogClust[c] = 0;
    for (unsigned int g = 0; g < count; ++g) {
      // After shaping, the codepoint field holds a glyph index and no longer a character.
      pwOutGlyphs[g] = static_cast<WORD>(infos[g].codepoint);
      const bool clusterStart = g == 0 || infos[g].cluster != infos[g - 1].cluster;
      if (psva) {
        psva[g] = SCRIPT_VISATTR{};
        psva[g].fClusterStart = clusterStart;
        psva[g].fZeroWidth = positions[g].x_advance == 0;
      }
      if (clusterStart) {
        const unsigned int end = g + 1 < count ? infos[g + 1].cluster : static_cast<unsigned int>(cChars);
        for (unsigned int c = infos[g].cluster; c < end && c < static_cast<unsigned int>(cChars); ++c)
          pwLogClust[c] = static_cast<WORD>(g);
      }
    }
    *pcGlyphs = static_cast<int>(count);
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(hbFont);
  return result;
}

HRESULT WINAPI ScriptFreeCache(SCRIPT_CACHE* psc) {
  // The cache only borrows the font pointer, so clearing it is enough and the font itself stays.
  if (psc) *psc = nullptr;
  return S_OK;
}

}  // extern "C"

// Takes the exported name and the address from one token, so the two cannot drift apart.
#define VN_EXPORT(name) {#name, reinterpret_cast<void*>(&name)}
static const VnWin32Export kUsp10Exports[] = {
    VN_EXPORT(ScriptFreeCache),
    VN_EXPORT(ScriptItemize),
    VN_EXPORT(ScriptShape),
};
// A const object at namespace scope has internal linkage by default; extern makes it visible to
// other source files.
extern const VnWin32Module kUsp10Module = {u"usp10.dll", kUsp10Exports, sizeof kUsp10Exports / sizeof kUsp10Exports[0]};
