// Font objects: CreateFontW / CreateFontIndirectW match a face through
// fontconfig and open it with FreeType; GetObjectW, GetTextMetricsW,
// GetTextFaceW and EnumFontFamiliesExW answer from the matched face.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <freetype/tttables.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "font_internal.h"

namespace vn::gdi {
namespace {

// The face Japanese programs name for a fixed-pitch default, and what stands for it here.
const char16_t kDefaultJapaneseFace[] = u"ＭＳ ゴシック";
const char kDefaultJapanesePattern[] = "monospace:lang=ja";

// What matchFace hands to createFontObject. The weight and italic found by matching are
// provisional: once the face is open, createFontObject replaces both with the face's own data, and
// computeMetrics decides on synthetic styles from the replaced values.
struct FaceMatch {
  std::string file;
  int index = 0;
  std::u16string family;
  int weight = FW_NORMAL;  // OpenType weight of the face itself
  bool italic = false;     // the face has its own italic or oblique design
  bool fixedPitch = false;
};

// matchFace and collectFamilies both call this before their first query, so setup runs once
// whichever comes first, even with two threads arriving together. FcFini is queued for exit just
// when FcInit succeeded.
void ensureFontconfig() {
  static std::once_flag once;
  // fontconfig keeps its configuration until FcFini: give it back at exit.
  std::call_once(once, [] {
    if (FcInit()) std::atexit(FcFini);
  });
}

// The language a GDI character set asks fontconfig for; DEFAULT_CHARSET is
// the system code page's.
const char* languageOfCharSet(int charSet) {
  // A null result means different things to the two callers: matchFace leaves the language out of
  // its pattern, while supportsCharSet treats the character set as not covered.
  switch (charSet) {
    case SHIFTJIS_CHARSET: return "ja";
    case HANGUL_CHARSET: case JOHAB_CHARSET: return "ko";
    case GB2312_CHARSET: return "zh-cn";
    case CHINESEBIG5_CHARSET: return "zh-tw";
    case GREEK_CHARSET: return "el";
    case RUSSIAN_CHARSET: return "ru";
    case HEBREW_CHARSET: return "he";
    case ARABIC_CHARSET: return "ar";
    case THAI_CHARSET: return "th";
    case TURKISH_CHARSET: return "tr";
    case VIETNAMESE_CHARSET: return "vi";
    case ANSI_CHARSET: return "en";
    case DEFAULT_CHARSET:
      switch (GetACP()) {
        case 932: return "ja";
        case 936: return "zh-cn";
        case 949: return "ko";
        case 950: return "zh-tw";
        default: return "en";
      }
    default: return nullptr;
  }
}

const char16_t* scriptNameOfCharSet(int charSet) {
  switch (charSet) {
    case SHIFTJIS_CHARSET: return u"日本語";
    case HANGUL_CHARSET: return u"Hangul";
    case GB2312_CHARSET: return u"CHINESE_GB2312";
    case CHINESEBIG5_CHARSET: return u"CHINESE_BIG5";
    case ANSI_CHARSET: return u"Western";
    default: return u"";
  }
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a.c_str()),
                            reinterpret_cast<const FcChar8*>(b.c_str())) == 0;
}

// FcFontMatch answers with some near face even for an unknown name, so it cannot tell whether a
// family exists. Listing the fonts that carry the name can: an empty set sends matchFace to a
// generic family instead.
bool familyInstalled(const std::string& name) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  const bool found = set && set->nfont > 0;
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

// GDI never refuses a face name: a missing family is replaced by the
// system's choice for the pitch and character set asked for.
bool matchFace(const LOGFONTW& request, FaceMatch& out) {
  ensureFontconfig();
  // A name that fills all LF_FACESIZE units has no terminator, so the search is bounded by the
  // array's end.
  const std::u16string requested(request.lfFaceName,
                                 std::find(request.lfFaceName, request.lfFaceName + LF_FACESIZE, u'\0'));
  const std::string name = toUtf8(requested.data(), requested.size());
  // The default pattern already states its language, which is why the character set is added
  // further down for other names only.
  const bool defaultFace = requested.empty() || requested == kDefaultJapaneseFace;

  FcPattern* pattern;
  bool named = false;
  if (defaultFace) {
    pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kDefaultJapanesePattern));
  } else if (familyInstalled(name)) {
    pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    named = true;
  } else {
    // Pitch sits in the low two bits and family in the high four, so each is masked on its own.
    // 0x31 (fixed, modern) and 0x30 (modern alone) both lead to monospace; 0x22 (variable, swiss)
    // leads to sans-serif.
    const bool fixed = (request.lfPitchAndFamily & 3) == FIXED_PITCH || (request.lfPitchAndFamily & 0xF0) == FF_MODERN;
    pattern = FcNameParse(reinterpret_cast<const FcChar8*>(fixed ? "monospace" : "sans-serif"));
  }
  if (!pattern) return false;
  if (!defaultFace) {
    if (const char* lang = languageOfCharSet(request.lfCharSet)) {
      FcLangSet* langs = FcLangSetCreate();
      FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(lang));
      // The pattern stores its own copy of the language set, so the local one is destroyed right
      // away.
      FcPatternAddLangSet(pattern, FC_LANG, langs);
      FcLangSetDestroy(langs);
    }
  }
  // Fontconfig has its own weight scale, where regular is 80 and bold 200, so 400 is passed on as
  // 80 and 700 as 200. FW_DONTCARE is 0 and must become FW_NORMAL before the clamp, which would
  // otherwise turn it into 1, the thinnest weight.
  const int weight = request.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp<int>(request.lfWeight, 1, 1000);
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, request.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // FcFontMatch expects both substitutions to have run, in this order: the configuration's rules
  // edit the pattern, aliases for names like monospace included, then the defaults fill in what is
  // still unset.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;

  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
    FcPatternDestroy(match);
    return false;
  }
  // The string belongs to the match pattern, so it is copied before FcPatternDestroy frees it. The
  // family names below are copied for the same reason.
  out.file = reinterpret_cast<const char*>(file);
  int index = 0;
  if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) out.index = index;
  int fcWeight = FC_WEIGHT_REGULAR;
  if (FcPatternGetInteger(match, FC_WEIGHT, 0, &fcWeight) == FcResultMatch) out.weight = FcWeightToOpenType(fcWeight);
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(match, FC_SLANT, 0, &slant);
  out.italic = slant != FC_SLANT_ROMAN;
  int spacing = FC_PROPORTIONAL;
  FcPatternGetInteger(match, FC_SPACING, 0, &spacing);
  out.fixedPitch = spacing == FC_MONO || spacing == FC_DUAL;

  // Report the family by the name it was asked for when the face carries it.
  FcChar8* family = nullptr;
  std::string chosen;
  // A face can list its family in several languages. The first name is the fallback; a later one
  // wins if the requested family was installed and the two differ in case at most, so a program
  // asking by a localized name reads that name back.
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    const std::string candidate = reinterpret_cast<const char*>(family);
    if (i == 0) chosen = candidate;
    if (named && sameNameIgnoringCase(candidate, name)) {
      chosen = candidate;
      break;
    }
  }
  out.family = fromUtf8(chosen.c_str());
  // Keeps one unit of the LOGFONTW name array for the terminator: 31 units of name at most.
  if (out.family.size() >= LF_FACESIZE) out.family.resize(LF_FACESIZE - 1);
  FcPatternDestroy(match);
  return true;
}

// The metrics GDI derives for a TrueType face: the cell is usWinAscent +
// usWinDescent scaled, external leading is what hhea's line gap leaves
// beyond that cell.
void computeMetrics(FontObject& font, const FaceMatch& match) {
  // Runs once per font, from createFontObject with fontLock held. Besides the metrics it sets
  // ppem, scale and the synthetic styles and sizes the face, so every later glyph load depends on
  // it.
  FT_Face face = font.ftFace;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  const double upem = face->units_per_EM ? face->units_per_EM : 1000;
  double winAscent, winDescent;
  // FreeType marks an absent OS/2 table with version 0xFFFF. The fallbacks flip the sign of the
  // descender because hhea and the face count it negative below the baseline, while winDescent is
  // a positive distance.
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    winAscent = os2->usWinAscent;
    winDescent = os2->usWinDescent;
  } else if (hhea && hhea->Ascender - hhea->Descender > 0) {
    winAscent = hhea->Ascender;
    winDescent = -hhea->Descender;
  } else {
    winAscent = face->ascender;
    winDescent = -face->descender;
  }
  // Heights are clamped before scaling, so no request overflows (a negative LONG_MIN included).
  const int64_t height = std::clamp<int64_t>(font.request.lfHeight, -16384, 16384);
  // A positive height asks for the whole cell, a negative one for the em, and 0 means a 16 pixel
  // cell. With 1000 units per em, ascent 900 and descent 300, height 24 gives ppem 24 * 1000 /
  // 1200 = 20; ascent is then 18, descent 6 and internal leading 24 - 20 = 4. Height -24 gives
  // ppem 24 directly.
  const double cell = height > 0 ? static_cast<double>(height) : 16.0;
  if (height < 0) font.ppem = static_cast<int>(-height);
  else font.ppem = static_cast<int>(std::max(1L, std::lround(cell * upem / (winAscent + winDescent))));
  font.ppem = std::clamp(font.ppem, 1, 4096);
  font.scale = font.ppem / upem;

  const double average = os2 && os2->version != 0xFFFF ? os2->xAvgCharWidth : upem / 2;
  int xppem = font.ppem;
  // A positive lfWidth sets the average character width, so the horizontal size is stretched by
  // the wanted over the natural width. With 1000 units per em, an average of 500 and ppem 20,
  // characters are 10 pixels wide; lfWidth 5 halves xppem to 10. Without it both sizes stay equal.
  if (font.request.lfWidth > 0 && average > 0) {
    const double width = std::min<LONG>(font.request.lfWidth, 16384);
    xppem = static_cast<int>(std::clamp(std::lround(font.ppem * width / (average * font.scale)), 1L, 4096L));
  }
  FT_Set_Pixel_Sizes(face, xppem, font.ppem);
  // Widths below use xscale and heights use font.scale, since a requested width changes the
  // horizontal size alone.
  const double xscale = xppem / upem;

  const int requestedWeight = font.request.lfWeight == FW_DONTCARE ? FW_NORMAL : font.request.lfWeight;
  font.faceWeight = match.weight;
  // Bold is simulated when the face is at least 200 lighter than requested: 700 on a 400 face is,
  // 700 on a 600 face is not. Both tests need the weight and slant read from the opened face, or a
  // style could be applied twice.
  font.syntheticBold = requestedWeight - match.weight >= 200;
  font.syntheticOblique = font.request.lfItalic && !match.italic;
  // One twenty-fourth of the em in 26.6 units, but at least one whole pixel (64). Ppem 20 gives
  // 64, and ppem 48 gives 128, or 2 pixels.
  font.boldStrength = font.syntheticBold ? std::max(64, font.ppem * 64 / 24) : 0;
  const int boldPixels = (font.boldStrength + 32) >> 6;

  TEXTMETRICW& tm = font.metrics;
  tm = TEXTMETRICW{};
  tm.tmAscent = std::lround(winAscent * font.scale);
  tm.tmDescent = std::lround(winDescent * font.scale);
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = tm.tmHeight - font.ppem;
  if (hhea) {
    // With a line gap of 200, a win cell of 1200 units and an hhea cell of 1100, the win cell
    // already takes 100 of the gap, so 100 units remain: 2 pixels at scale 0.02. A negative
    // remainder is reported as 0.
    const double gap = hhea->Line_Gap - ((winAscent + winDescent) - (hhea->Ascender - hhea->Descender));
    tm.tmExternalLeading = std::max(0L, std::lround(gap * font.scale));
  }
  tm.tmAveCharWidth = std::lround(average * xscale);
  tm.tmMaxCharWidth = std::lround((hhea ? hhea->advance_Width_Max : face->max_advance_width) * xscale) + boldPixels;
  tm.tmWeight = font.syntheticBold ? requestedWeight : match.weight;
  tm.tmOverhang = 0;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  FT_UInt glyph = 0;
  FT_ULong first = FT_Get_First_Char(face, &glyph), last = first;
  // Walks the character map in ascending order until FreeType returns glyph 0, its end mark.
  // Stopping past 0xFFFF leaves in last the highest character that fits a WCHAR.
  for (FT_ULong c = first; glyph != 0 && c <= 0xFFFF; c = FT_Get_Next_Char(face, c, &glyph)) last = c;
  tm.tmFirstChar = static_cast<WCHAR>(std::min<FT_ULong>(first, 0xFFFF));
  tm.tmLastChar = static_cast<WCHAR>(last);
  tm.tmBreakChar = u' ';
  tm.tmDefaultChar = tm.tmFirstChar;
  tm.tmItalic = font.request.lfItalic ? 1 : 0;
  tm.tmUnderlined = font.request.lfUnderline ? 1 : 0;
  tm.tmStruckOut = font.request.lfStrikeOut ? 1 : 0;
  const bool fixed = match.fixedPitch || FT_IS_FIXED_WIDTH(face);
  // TMPF_FIXED_PITCH reads backwards: in Windows metrics the bit is set for a variable-pitch font.
  // The family bits are the caller's own request, not a property of the face.
  tm.tmPitchAndFamily = static_cast<BYTE>((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE |
                                          (font.request.lfPitchAndFamily & 0xF0));
  tm.tmCharSet = font.request.lfCharSet == DEFAULT_CHARSET ? (GetACP() == 932 ? SHIFTJIS_CHARSET : ANSI_CHARSET)
                                                           : font.request.lfCharSet;
}

// Both structures start zeroed, so fields collectFamilies does not fill, heights and widths among
// them, reach the callback as 0.
struct EnumEntry {
  ENUMLOGFONTEXW logFont{};
  NEWTEXTMETRICEXW metrics{};
};

// Cuts the name to capacity - 1 units and always writes a terminator. Capacity must be at least 1,
// since 0 would wrap around in the subtraction.
void copyName(WCHAR* out, size_t capacity, const std::u16string& name) {
  const size_t n = std::min(name.size(), capacity - 1);
  std::copy(name.begin(), name.begin() + n, out);
  out[n] = 0;
}

// The empty result for an index past the last value is what ends the family loop in
// collectFamilies. The text is copied, so it outlives the pattern.
std::u16string stringOf(FcPattern* pattern, const char* object, int index = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, index, &value) != FcResultMatch) return {};
  return fromUtf8(reinterpret_cast<const char*>(value));
}

bool supportsCharSet(FcPattern* pattern, int charSet) {
  const char* lang = languageOfCharSet(charSet);
  if (!lang) return false;
  // This set still belongs to the pattern and must not be destroyed here, unlike the one matchFace
  // creates.
  FcLangSet* langs = nullptr;
  if (FcPatternGetLangSet(pattern, FC_LANG, 0, &langs) != FcResultMatch) return false;
  // A difference in territory alone still counts as covered; a different language does not.
  return FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang)) != FcLangDifferentLang;
}

// One entry per family name and character set, as GDI lists a face once per
// script it covers.
std::vector<EnumEntry> collectFamilies(const LOGFONTW& filter) {
  ensureFontconfig();
  const std::u16string face(filter.lfFaceName, std::find(filter.lfFaceName, filter.lfFaceName + LF_FACESIZE, u'\0'));
  const std::string faceName = toUtf8(face.data(), face.size());
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  if (!face.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(faceName.c_str()));
  FcObjectSet* objects =
      FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_LANG, FC_SPACING, FC_WEIGHT, FC_SLANT, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);

  static const int kCharSets[] = {ANSI_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET, GB2312_CHARSET,
                                  CHINESEBIG5_CHARSET};
  std::vector<EnumEntry> entries;
  // Regular, bold and italic files of a family come as separate fonts. Remembering each family and
  // character set pair keeps them to one entry, whose weight, pitch and style come from whichever
  // font fontconfig listed first.
  std::vector<std::pair<std::u16string, int>> seen;
  for (int f = 0; set && f < set->nfont; ++f) {
    FcPattern* font = set->fonts[f];
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    for (int charSet : kCharSets) {
      // DEFAULT_CHARSET in the filter stands for no restriction, so a family can then appear once
      // for each character set it covers.
      if (filter.lfCharSet != DEFAULT_CHARSET && filter.lfCharSet != charSet) continue;
      if (!supportsCharSet(font, charSet)) continue;
      for (int n = 0;; ++n) {
        std::u16string family = stringOf(font, FC_FAMILY, n);
        if (family.empty()) break;
        // A font lists all its names; only the one asked for is reported.
        if (!face.empty() && !sameNameIgnoringCase(toUtf8(family.data(), family.size()), faceName)) continue;
        if (std::find(seen.begin(), seen.end(), std::make_pair(family, charSet)) != seen.end()) continue;
        seen.emplace_back(family, charSet);
        EnumEntry entry;
        LOGFONTW& lf = entry.logFont.elfLogFont;
        lf.lfWeight = FcWeightToOpenType(weight);
        lf.lfCharSet = static_cast<BYTE>(charSet);
        lf.lfOutPrecision = OUT_STROKE_PRECIS;
        lf.lfClipPrecision = CLIP_STROKE_PRECIS;
        lf.lfQuality = DRAFT_QUALITY;
        lf.lfPitchAndFamily = spacing == FC_MONO || spacing == FC_DUAL ? FIXED_PITCH : VARIABLE_PITCH;
        copyName(lf.lfFaceName, LF_FACESIZE, family);
        copyName(entry.logFont.elfFullName, LF_FULLFACESIZE, stringOf(font, FC_FULLNAME).empty()
                                                                 ? family
                                                                 : stringOf(font, FC_FULLNAME));
        copyName(entry.logFont.elfStyle, LF_FACESIZE, stringOf(font, FC_STYLE));
        copyName(entry.logFont.elfScript, LF_FACESIZE, scriptNameOfCharSet(charSet));
        NEWTEXTMETRICW& tm = entry.metrics.ntmTm;
        tm.tmWeight = lf.lfWeight;
        tm.tmCharSet = lf.lfCharSet;
        tm.tmPitchAndFamily = static_cast<BYTE>(
            (lf.lfPitchAndFamily == FIXED_PITCH ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE);
        tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
        entries.push_back(entry);
      }
    }
  }
  if (set) FcFontSetDestroy(set);
  return entries;
}

}  // namespace

// The mutex is allocated and never destroyed, so a font deleted while the process shuts down can
// still lock it. It is not recursive: code holding it must not call fontOfDC or createFontObject,
// nor delete a font, as those lock it themselves.
std::mutex& fontLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Initialization is tried once. A failure is remembered as null, and createFontObject then returns
// null on every call.
FT_Library freetype() {
  static FT_Library library = [] {
    FT_Library created = nullptr;
    return FT_Init_FreeType(&created) == 0 ? created : nullptr;
  }();
  return library;
}

// Closing a face changes the library's shared list of faces, so it needs the same lock as drawing.
FontObject::~FontObject() {
  std::lock_guard<std::mutex> guard(fontLock());
  if (ftFace) FT_Done_Face(ftFace);
}

// A handle to another kind of object gives null, which lets GetObjectW try the font first and the
// bitmap next.
FontObject* findFont(HGDIOBJ handle) { return dynamic_cast<FontObject*>(findObject(handle)); }
BitmapObject* findBitmap(HGDIOBJ handle) { return dynamic_cast<BitmapObject*>(findObject(handle)); }

// Call this before taking fontLock: the first use of the default font goes through
// createFontObject, which locks. That font is built once, with a 16 pixel cell, and shared by all
// DCs without a font object of their own; it is not registered, so it has no handle.
FontObject* fontOfDC(HDC hdc) {
  DeviceContext* dc = findDC(hdc);
  if (!dc) return nullptr;
  if (FontObject* font = findFont(dc->font)) return font;
  // The stock fonts have no face of their own: they draw with the default one.
  static FontObject* systemFont = [] {
    LOGFONTW request{};
    request.lfHeight = 16;
    request.lfCharSet = DEFAULT_CHARSET;
    return createFontObject(request);
  }();
  return systemFont;
}

// The caller owns the result, and the result owns the face. The object is allocated after the last
// check that can fail, so no error path runs ~FontObject, which would wait for the lock held here.
FontObject* createFontObject(const LOGFONTW& request) {
  FaceMatch match;
  std::lock_guard<std::mutex> guard(fontLock());
  if (!freetype() || !matchFace(request, match)) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(freetype(), match.file.c_str(), match.index, &face) != 0) return nullptr;
  // A bitmap-only face has no outlines to scale, embolden or slant, so it is turned down and
  // closed.
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  // fontconfig reports a synthesized style as the face's own: ask the face.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // A weight class outside 1 to 1000 cannot be compared with a requested weight; the bold flag
  // then picks 700 or 400.
  if (os2 && os2->version != 0xFFFF && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
    match.weight = os2->usWeightClass;
  else
    match.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? FW_BOLD : FW_NORMAL;
  match.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) || (os2 && os2->version != 0xFFFF && (os2->fsSelection & 0x200));
  auto* font = new FontObject;
  font->request = request;
  font->ftFace = face;
  font->face = match.family;
  font->antialiasText = request.lfQuality != NONANTIALIASED_QUALITY;
  computeMetrics(*font, match);
  return font;
}

}  // namespace vn::gdi

using namespace vn::gdi;

extern "C" {

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf) {
  if (!lplf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  FontObject* font = createFontObject(*lplf);
  if (!font) return nullptr;
  return static_cast<HFONT>(registerObject(font));
}

HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                         DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision,
                         DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
  LOGFONTW lf{};
  lf.lfHeight = cHeight;
  lf.lfWidth = cWidth;
  lf.lfEscapement = cEscapement;
  lf.lfOrientation = cOrientation;
  lf.lfWeight = cWeight;
  // Tested rather than cast, because a BYTE cast would turn a nonzero value such as 0x100 into 0.
  lf.lfItalic = bItalic ? 1 : 0;
  lf.lfUnderline = bUnderline ? 1 : 0;
  lf.lfStrikeOut = bStrikeOut ? 1 : 0;
  lf.lfCharSet = static_cast<BYTE>(iCharSet);
  lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
  lf.lfQuality = static_cast<BYTE>(iQuality);
  lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
  if (pszFaceName) {
    size_t n = 0;
    while (n < LF_FACESIZE - 1 && pszFaceName[n]) ++n;
    // At most 31 units are copied into the zeroed structure, so the name stays terminated even
    // when it is cut.
    std::copy(pszFaceName, pszFaceName + n, lf.lfFaceName);
  }
  return CreateFontIndirectW(&lf);
}

int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  if (FontObject* font = findFont(h)) {
    if (!pv) return sizeof(LOGFONTW);
    LOGFONTW lf = font->request;
    // The matched name replaces the requested one. Clearing the array first keeps the tail of a
    // longer requested name from showing behind the new terminator.
    std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), u'\0');
    copyName(lf.lfFaceName, LF_FACESIZE, font->face);
    // A short buffer gets the leading part of the structure: 28 bytes hold the numeric fields and
    // none of the name. A zero or negative size copies nothing.
    const int n = std::min<int>(c, sizeof lf);
    if (n <= 0) return 0;
    std::memcpy(pv, &lf, n);
    return n;
  }
  if (BitmapObject* bitmap = findBitmap(h)) {
    if (!pv) return sizeof(BITMAP);
    BITMAP bm{};
    bm.bmWidth = bitmap->width;
    bm.bmHeight = bitmap->height;
    bm.bmWidthBytes = bitmap->pitch;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(bitmap->bitCount);
    // Points at the bitmap's own memory, which ~BitmapObject frees, so the caller may use it only
    // while the bitmap exists.
    bm.bmBits = bitmap->bits;
    const int n = std::min<int>(c, sizeof bm);
    if (n <= 0) return 0;
    std::memcpy(pv, &bm, n);
    return n;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

// Takes no lock of its own, because the metrics are complete before createFontObject returns the
// font and are not changed afterwards.
BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
  FontObject* font = fontOfDC(hdc);
  if (!font || !lptm) return FALSE;
  *lptm = font->metrics;
  return TRUE;
}

int WINAPI GetTextFaceW(HDC hdc, int c, LPWSTR lpName) {
  FontObject* font = fontOfDC(hdc);
  if (!font) return 0;
  if (!lpName) return static_cast<int>(font->face.size()) + 1;
  if (c <= 0) return 0;
  copyName(lpName, static_cast<size_t>(c), font->face);
  // The count includes the terminator. A five-unit name with c = 4 copies three units and returns
  // 4; with a null buffer it reports the 6 units needed.
  return static_cast<int>(std::min<size_t>(font->face.size(), c - 1)) + 1;
}

int WINAPI EnumFontFamiliesExW(HDC hdc, LPLOGFONTW lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam, DWORD) {
  if (!findDC(hdc) || !lpLogfont || !lpProc) return 0;
  std::vector<EnumEntry> entries;
  {
    std::lock_guard<std::mutex> guard(fontLock());
    entries = collectFamilies(*lpLogfont);
  }
  // The callback runs without the lock: it may well ask GDI for more.
  int result = 1;
  for (const EnumEntry& entry : entries) {
    // The LOGFONTW is the first member of the ENUMLOGFONTEXW, so a callback can cast back to reach
    // the full name, style and script. Both pointers refer to the local list and end with this
    // call. The last callback value is returned, or 1 if there was nothing to list.
    result = lpProc(&entry.logFont.elfLogFont, reinterpret_cast<const TEXTMETRICW*>(&entry.metrics),
                    TRUETYPE_FONTTYPE, lParam);
    if (result == 0) break;
  }
  return result;
}

}  // extern "C"
