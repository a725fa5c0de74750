// Metasequoia loader: text and zip-compressed ".mqo" files into a read-model,
// then converted to a ModelBase.
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/VnChar.h"
#include "core/VnFormat.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "model/VnModelLoader.h"
#include "model/VnModelRead.h"

namespace {

// Largest depth an object may name; depthFrames has one slot more because depth 1024 itself is
// accepted.
constexpr int kMqoMaxDepth = 1024;
// Largest count a Material chunk may declare. The loader's material arrays have one slot more, so
// that "NoMaterial" still fits at index 1024 behind a full list.
constexpr int kMqoMaxMaterials = 1024;
// Size of a token buffer including its terminator. GetToken refuses a token of 1024 bytes or more,
// so whatever is passed as its output must be this large.
constexpr int kTokenBytes = 1024;
// Byte offset where tokenizing of a plain text file starts, past the header that LoadMqo has
// compared as raw bytes. ObjectPass comes back to it for its own walk.
constexpr int kMqoTextStart = 43;
constexpr int kMqoCompressedTextStart = 60;
// Face and UV tables are sized by faces x largest corner count; past this
// many entries the file is refused rather than exhausting memory.
constexpr int64_t kMqoMaxFaceEntries = 1 << 25;

// A cursor over text it does not own: the caller's file image, or the inflated buffer that LoadMqo
// frees. The file image need not end in a zero byte, so reads are bounded by size and not by a
// terminator.
struct MqoTokenizer {
  int compressed;
  // Decides how GetToken steps through quoted strings and how object names are converted:
  // Shift_JIS for plain files, UTF-8 for zipped ones.
  int charCode;
  const char* text;
  int size;
  // Next byte to read, kept within 0 to size. A GetToken that fails on malformed text leaves it
  // where it was; one that runs out of text leaves it at size. The passes tell a normal end from
  // an error by this.
  int cursor;
};

// State of one load, allocated zeroed, so that no frame is known at any depth and no material is
// marked used when parsing starts.
struct MqoLoader {
  MqoTokenizer tokens;
  ReadModel model;
  // The latest frame seen at each depth. An object of depth d is attached to entry d - 1, so with
  // depths 0, 1, 2, 1 the fourth object becomes a child of the first.
  ReadFrame* depthFrames[kMqoMaxDepth + 1];
  // Counts the file's own materials without "NoMaterial", which makes it also the index of that
  // fallback.
  int fileMaterialCount;
  ReadMaterial* fileMaterials[kMqoMaxMaterials + 1];  // the file's, then "NoMaterial"
  // Position of a file material in the current object's own list. It means something only while
  // usedInObject is set for the same index.
  int localIndex[kMqoMaxMaterials + 1];
  // Cleared at the end of each object, while usedAnywhere collects over the whole file.
  uint8_t usedInObject[kMqoMaxMaterials + 1];
  uint8_t usedAnywhere[kMqoMaxMaterials + 1];
  // Shared by the parsing functions: the next GetToken or ReadInt overwrites it, so text that is
  // needed longer must be copied out first.
  char token[kTokenBytes];
  char16_t objectName[512];
};

// SKIP_ALL also passes over line ends. With SKIP_SPACES a token has to be on the current line: a
// line end is then an unexpected character and GetToken fails.
enum SkipMode { SKIP_ALL = 0, SKIP_SPACES = 1 };

int GetToken(MqoTokenizer* t, char* out, int mode);
int AtLineEnd(MqoTokenizer* t);
int SkipChunk(MqoTokenizer* t, char* token);
int ReadInt(MqoLoader* l, int* value, int mode = SKIP_ALL);
int ReadReal(MqoLoader* l, float* value, int mode = SKIP_ALL);
int Unquote(char* token);
bool Is(const char* token, const char* word) { return std::strcmp(token, word) == 0; }
int InflateZipEntry(const uint8_t* image, int size, char** textOut, int* textSize);
int MaterialPass(MqoLoader* l);
int ObjectPass(MqoLoader* l);
int LoadObject(MqoLoader* l);
int ReadFaces(MqoLoader* l, ReadMesh* mesh);
int Mirror(MqoLoader* l, ReadMesh* mesh, int axes);
void FinishObjectTransform(ReadFrame* frame, ReadMesh* mesh);
int LogObject(MqoLoader* l, const char16_t* format, int number = 0);
}  // namespace

// Recognises the container by its first bytes, points the tokenizer at the text, then walks that
// text twice, for materials and for objects, before converting the read-model. Once the read-model
// is cleared there is no early return: failures fall through to the shared clean-up with result
// still -1.
int LoadMqo(const ModelLoadParams* params, int asyncFlag) {
  const uint8_t* image = static_cast<const uint8_t*>(params->fileImage);
  int size = params->fileSize;
  if (image == nullptr || size < 4) return -1;

  static const char kHeaderCrLf[] = "Metasequoia Document\r\n";
  static const char kHeaderLf[] = "Metasequoia Document\nF";
  char* inflated = nullptr;
  MqoLoader* l = static_cast<MqoLoader*>(VN_ALLOC_ZERO(sizeof(MqoLoader)));
  if (l == nullptr) return -1;
  // Both headers are 22 bytes long: 20 characters of title plus CR LF, or plus LF and the "F" that
  // begins the next line. The size test must come first, since files of 4 bytes already get this
  // far.
  if (size >= 22 && (std::memcmp(image, kHeaderCrLf, 22) == 0 || std::memcmp(image, kHeaderLf, 22) == 0)) {
    l->tokens = {0, VN_CHARCODE_SHIFT_JIS, reinterpret_cast<const char*>(image), size, kMqoTextStart};
  } else if (image[0] == 'P' && image[1] == 'K' && image[2] == 3 && image[3] == 4) {
    int textSize = 0;
    if (InflateZipEntry(image, size, &inflated, &textSize) != 0) {
      VN_FREE(l);
      return -1;
    }
    l->tokens = {1, VN_CHARCODE_UTF8, inflated, textSize, kMqoCompressedTextStart};
  } else {
    VN_FREE(l);
    return -1;
  }
  // A text shorter than its start offset, such as a plain file of 30 bytes against offset 43,
  // starts at its end. The passes then see an empty file and no read goes outside the buffer.
  if (l->tokens.cursor > l->tokens.size) l->tokens.cursor = l->tokens.size;

  ClearReadModel(&l->model);
  l->model.charCode = l->tokens.charCode;
  l->model.keepFrameSmoothing = 1;
  int result = -1;
  // A failed path copy skips the parsing but still reaches the clean-up below.
  bool copied = true;
  if (params->filePath) {
    int bytes = (WideStrLen(params->filePath) + 1) * 2;
    l->model.filePath = static_cast<char16_t*>(VN_ALLOC(bytes));
    if (l->model.filePath) std::memcpy(l->model.filePath, params->filePath, bytes);
    else copied = false;
  }
  if (params->directory) {
    int bytes = (WideStrLen(params->directory) + 1) * 2;
    l->model.directory = static_cast<char16_t*>(VN_ALLOC(bytes));
    if (l->model.directory) std::memcpy(l->model.directory, params->directory, bytes);
    else copied = false;
  }
  // Materials must come first: a face names its material by index, is checked against the material
  // count and copies the diffuse colour into its vertices. With two walks the order of the chunks
  // in the file does not matter.
  if (copied && MaterialPass(l) == 0 && ObjectPass(l) == 0) {
    // A material no face uses keeps its record but draws no texture.
    for (int m = 0; m <= l->fileMaterialCount; m++)
      if (!l->usedAnywhere[m]) l->fileMaterials[m]->diffuseTextures.count = 0;
    result = ConvertReadModel(params, &l->model, params->directory, asyncFlag);
  }
  // The tokenizer points into the inflated text, so that buffer has to outlive both passes. The
  // caller's file image is not freed here.
  FreeReadModel(&l->model);
  if (inflated) VN_FREE(inflated);
  VN_FREE(l);
  return result;
}

namespace {

// ---- Zip container

uint32_t Read32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// Zip fields are little-endian. Building them from bytes works at any alignment and on any host
// byte order.
uint32_t Read16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Walks the local file headers from the start of the image, from one entry to the next, and
// inflates the first whose name ends in lowercase ".mqo". On success the caller owns *textOut and
// must free it; on failure neither output is written.
int InflateZipEntry(const uint8_t* image, int size, char** textOut, int* textSize) {
  // Kept in 64 bits so that adding 32-bit sizes read from the file cannot wrap before they are
  // compared with the image size.
  int64_t at = 0;
  for (;;) {
    // A local header has 30 fixed bytes and begins with "PK", 3, 4. The central directory after
    // the last entry has another signature, so reaching it ends the search as "not found".
    if (at + 30 > size || Read32(image + at) != 0x04034B50) {
      LogFormat(u"MQO Load Error : 圧縮ファイル内に MQO ファイルが見つかりませんでした");
      return -1;
    }
    uint32_t compressedSize = Read32(image + at + 18);
    uint32_t uncompressedSize = Read32(image + at + 22);
    int nameLength = static_cast<int>(Read16(image + at + 26));
    int extraLength = static_cast<int>(Read16(image + at + 28));
    int64_t name = at + 30;
    // The name and the extra field follow the fixed header, then the data. With an entry at 0, an
    // 8-byte name and no extra field, the data begins at 38.
    int64_t data = name + nameLength + extraLength;
    // This check must precede the name comparison: it proves that the name lies inside the image
    // as well as the data.
    if (data > size || data + static_cast<int64_t>(compressedSize) > size) {
      LogFormat(u"MQO Load Error : 圧縮ファイル内に MQO ファイルが見つかりませんでした");
      return -1;
    }
    if (nameLength >= 4 && std::memcmp(image + name + nameLength - 4, ".mqo", 4) == 0) {
      // Deflate expands at most about 1032 to 1; a larger claim is a lie.
      if (uncompressedSize >= 0x7FFFFFF0u || uncompressedSize / 1032 > compressedSize + 1) {
        LogFormat(u"MQO Load Error : 圧縮された MQO ファイルの解凍に失敗しました");
        return -1;
      }
      // With the limits above, the size plus a terminator fits an int. An entry of 100 compressed
      // bytes may claim up to 105263 bytes, as 105263 / 1032 is 101, which is not more than 100 +
      // 1.
      char* text = static_cast<char*>(VN_ALLOC(static_cast<size_t>(uncompressedSize) + 1));
      if (text == nullptr) {
        LogFormat(u"MQO Load Error : 解凍した MQO ファイルを格納するメモリの確保に失敗しました");
        return -1;
      }
      z_stream stream;
      std::memset(&stream, 0, sizeof(stream));
      // Negative window bits select raw deflate data, which is how zip entries are stored: without
      // zlib's own header and checksum.
      int status = inflateInit2(&stream, -15);
      if (status == Z_OK) {
        stream.next_in = const_cast<Bytef*>(image + data);
        stream.avail_in = compressedSize;
        stream.next_out = reinterpret_cast<Bytef*>(text);
        stream.avail_out = uncompressedSize;
        // The whole input and the whole output buffer are supplied, so one call must finish the
        // stream. Any status but Z_STREAM_END means damaged or truncated data, or more output than
        // the header declared.
        status = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
      }
      if (status != Z_STREAM_END) {
        VN_FREE(text);
        LogFormat(u"MQO Load Error : 圧縮された MQO ファイルの解凍に失敗しました");
        return -1;
      }
      // The length really produced is used, which may be less than the header claimed. inflateEnd
      // releases zlib's internal state but leaves total_out readable.
      int produced = static_cast<int>(stream.total_out);
      text[produced] = 0;
      *textOut = text;
      *textSize = produced;
      return 0;
    }
    // Moves past at least the 30 header bytes each time, so the walk ends even when entries are
    // empty.
    at = data + compressedSize;
  }
}

// ---- Tokens

int LeadBytes(int code, uint8_t c) {
  // Tells from a character's first byte how many bytes it takes, so that the search for a closing
  // quote steps over whole characters. In Shift_JIS the pair 0x83 0x5C is one step of two bytes.
  if (code == VN_CHARCODE_SHIFT_JIS) return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
  if (code == VN_CHARCODE_UTF8) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
  }
  return 1;
}

// Chooses the kind of token by its first character: a quoted string, returned with its quotes; a
// single bracket; a number; or a word. Words run on over the bytes 0x39 to 0x7F, which include the
// underscore but not "(", so "mirror_axis" is one token and "V(" gives "V" and then "(". Any other
// first character is an error. The cursor moves on only when a token is returned, or when the text
// has run out.
int GetToken(MqoTokenizer* t, char* out, int mode) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(t->text);
  int at = t->cursor;
  while (at < t->size && (s[at] == ' ' || s[at] == '\t' || (mode == SKIP_ALL && (s[at] == '\r' || s[at] == '\n'))))
    at++;
  if (at >= t->size) {
    t->cursor = at;
    return -1;
  }
  int start = at;
  uint8_t c = s[at];
  if (c == '"') {
    at++;
    while (at < t->size && s[at] != '"') at += LeadBytes(t->charCode, s[at]);
    // An unclosed string leaves the cursor before its quote, so callers report an error and do not
    // take it for the end of the text. A multi-byte character cut off by the end may carry the
    // position past size, which this test covers too.
    if (at >= t->size) return -1;
    at++;
  } else if (c == '(' || c == ')' || c == '{' || c == '}') {
    at++;
  } else if (c == '-' || c == '.' || (c >= '0' && c <= '9')) {
    while (at < t->size && (s[at] == '-' || s[at] == '.' || (s[at] >= '0' && s[at] <= '9') || s[at] == 'e')) at++;
  } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    while (at < t->size && s[at] >= 0x39 && s[at] <= 0x7F) at++;
  } else {
    return -1;
  }
  int length = at - start;
  if (length >= kTokenBytes) return -1;
  std::memcpy(out, s + start, length);
  out[length] = 0;
  t->cursor = at;
  return 0;
}

// After spaces and tabs: the end of the text or of the line.
int AtLineEnd(MqoTokenizer* t) {
  while (t->cursor < t->size && (t->text[t->cursor] == ' ' || t->text[t->cursor] == '\t')) t->cursor++;
  return t->cursor >= t->size || t->text[t->cursor] == '\r' || t->text[t->cursor] == '\n';
}

// Passes over the chunk's arguments up to its "{", then counts braces until the matching "}". A
// brace inside a quoted string does not count, because the string arrives as one token with its
// quotes. The text must have no token read beyond the chunk's name, or the opening brace could be
// missed.
int SkipChunk(MqoTokenizer* t, char* token) {
  do {
    if (GetToken(t, token, SKIP_ALL) != 0) return -1;
  } while (!Is(token, "{"));
  int depth = 1;
  while (depth > 0) {
    if (GetToken(t, token, SKIP_ALL) != 0) return -1;
    if (Is(token, "{")) depth++;
    if (Is(token, "}")) depth--;
  }
  return 0;
}

// Number tokens are ASCII whatever the file's code, so they are read here
// directly (the bulk of a file is numbers); other tokens go through the
// character-code readers.
bool IsNumberToken(const char* token) {
  return token[0] == '-' || token[0] == '.' || (token[0] >= '0' && token[0] <= '9');
}

// Reads digits up to the first other character, so "12.7" gives 12, and holds the result to the
// int range.
int ReadInt(MqoLoader* l, int* value, int mode) {
  if (GetToken(&l->tokens, l->token, mode) != 0) return -1;
  const char* p = l->token;
  if (!IsNumberToken(p)) {
    *value = CodeStringToInt(l->tokens.charCode, p);
    return 0;
  }
  bool negative = *p == '-';
  if (negative) p++;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // Stops growing once past the int range, which keeps the 64-bit sum from overflowing however
    // many digits follow: "99999999999" stops at 9999999999 and is then clamped to 2147483647.
    if (v <= 2147483648ll) v = v * 10 + (*p - '0');
    p++;
  }
  if (negative) v = -v;
  if (v > 2147483647ll) v = 2147483647ll;
  if (v < -2147483647ll - 1) v = -2147483647ll - 1;
  *value = static_cast<int>(v);
  return 0;
}

int ReadReal(MqoLoader* l, float* value, int mode) {
  if (GetToken(&l->tokens, l->token, mode) != 0) return -1;
  const char* p = l->token;
  if (!IsNumberToken(p)) {
    *value = static_cast<float>(CodeStringToReal(l->tokens.charCode, p));
    return 0;
  }
  double v = 0;
  const char* end = p + std::strlen(p);
  // from_chars does not depend on the locale, so "." is the decimal point everywhere. A lone "-"
  // or a value out of a double's range is read as 0 and does not fail the load.
  if (std::from_chars(p, end, v).ec != std::errc()) v = 0;
  *value = static_cast<float>(v);
  return 0;
}

// Strips the quotes in place; the ranges overlap, hence memmove. An empty pair of quotes becomes
// an empty string and succeeds, while a token that is not quoted fails unchanged.
int Unquote(char* token) {
  int length = static_cast<int>(std::strlen(token));
  if (length < 2 || token[0] != '"' || token[length - 1] != '"') return -1;
  std::memmove(token, token + 1, length - 2);
  token[length - 2] = 0;
  return 0;
}

// ---- Materials

// The material's only texture of a kind.
int SetFirstTexture(MqoLoader* l, int number, ReadTextureList* list, const char* name, const char* colorPath, int bump) {
  ReadTexture* texture = AddReadTexture(&l->model, name, colorPath, nullptr, bump, 0.1f, 0, 0);
  if (texture == nullptr) {
    LogFormat(u"MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", number);
    return -1;
  }
  // The slot is overwritten, not appended to, so a repeated attribute replaces the texture set
  // before.
  list->textures[0] = texture;
  list->count = 1;
  return 0;
}

// Handles one attribute of a material's line, with its name already in l->token. It reads the "(",
// the values and the ")" from the same line and then stores the result. color carries the line's
// latest col value from one call to the next.
int MaterialAttribute(MqoLoader* l, int number, ReadMaterial* material, float color[4]) {
  char* token = l->token;
  // Points into the constant table and not at the token, because the token buffer is overwritten
  // by the reads below while the name is still needed.
  const char* name = nullptr;
  static const char* const kKnown[] = {"dbls", "col", "dif", "amb", "emi", "spc", "power", "tex", "aplane", "bump"};
  for (const char* known : kKnown)
    if (Is(token, known)) name = known;
  // The brackets and values of an unknown attribute are not skipped here; they arrive as later
  // tokens, match no name either and pass the same way.
  if (name == nullptr) return 0;  // unknown attributes pass unnoticed
  char16_t wideName[16];
  ConvertString(name, -1, VN_CHARCODE_ASCII, wideName, sizeof(wideName), VN_CHARCODE_UTF16LE);
  if (GetToken(&l->tokens, token, SKIP_SPACES) != 0 || !Is(token, "(")) {
    LogFormat(u"MQO Load Error : No.%d の Material の %s の後に ( がありませんでした", number, wideName);
    return -1;
  }
  float v[4] = {0, 0, 0, 0};
  int valueCount = Is(name, "col") ? 4 : 1;
  bool quoted = Is(name, "tex") || Is(name, "aplane") || Is(name, "bump");
  // A buffer apart from l->token, which the closing bracket is about to overwrite.
  char path[kTokenBytes];
  if (quoted) {
    if (GetToken(&l->tokens, path, SKIP_SPACES) != 0 || Unquote(path) != 0) {
      LogFormat(Is(name, "tex")      ? u"MQO Load Error : No.%d の tex の文字列読み込みに失敗しました"
                : Is(name, "aplane") ? u"MQO Load Error : No.%d の aplane の文字列読み込みに失敗しました"
                                     : u"MQO Load Error : No.%d の bump の文字列読み込みに失敗しました",
                number);
      return -1;
    }
  } else {
    for (int k = 0; k < valueCount; k++)
      if (ReadReal(l, &v[k], SKIP_SPACES) != 0) {
        LogFormat(u"MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました", number);
        return -1;
      }
  }
  if (GetToken(&l->tokens, token, SKIP_SPACES) != 0 || !Is(token, ")")) {
    LogFormat(u"MQO Load Error : No.%d の Material の %s の数値の後に ) がありませんでした", number, wideName);
    return -1;
  }

  if (Is(name, "dbls")) material->doubleSided = static_cast<int>(v[0]);
  else if (Is(name, "col")) std::memcpy(color, v, sizeof(v));
  else if (Is(name, "dif")) {
    // Scaled by the col read so far on this line, or by white if there was none: col(0.5 1 0 1)
    // followed by dif(0.8) gives 0.4, 0.8, 0. Alpha is filled in by MaterialPass when the line
    // ends.
    for (int c = 0; c < 3; c++) material->diffuse[c] = v[0] * color[c];
  } else if (Is(name, "amb")) {
    // amb, like spc, sets one grey level for all three channels; dif and emi are tinted by col.
    for (int c = 0; c < 3; c++) material->ambient[c] = v[0];
    material->ambient[3] = 0;
  } else if (Is(name, "emi")) {
    for (int c = 0; c < 3; c++) material->emissive[c] = v[0] * color[c];
    material->emissive[3] = 0;
  } else if (Is(name, "spc")) {
    for (int c = 0; c < 3; c++) material->specular[c] = v[0];
    material->specular[3] = 0;
  } else if (Is(name, "power")) {
    material->power = 4 * v[0];
  } else if (Is(name, "tex")) {
    if (SetFirstTexture(l, number, &material->diffuseTextures, path, path, 0) != 0) return -1;
  } else if (Is(name, "aplane")) {
    // Without a colour texture the alpha needs a record to hang on, so one is made that is named
    // after the alpha file and has no colour path.
    if (material->diffuseTextures.count == 0 &&
        SetFirstTexture(l, number, &material->diffuseTextures, path, nullptr, 0) != 0)
      return -1;
    ReadTexture* texture = material->diffuseTextures.textures[0];
    // The colour texture may be shared with an earlier material: that one
    // keeps its plain texture and this material gets its own record.
    bool shared = false;
    for (ReadMaterial* other = l->model.firstMaterial; other && other != material && !shared; other = other->next)
      shared = other->diffuseTextures.count > 0 && other->diffuseTextures.textures[0] == texture;
    if (shared) {
      texture = AddReadTexture(&l->model, texture->name, texture->colorPath, path, 0, 0.1f, 0, 0);
      if (texture == nullptr) {
        LogFormat(u"MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", number);
        return -1;
      }
      material->diffuseTextures.textures[0] = texture;
    }
    if (ReadModelStrings(&l->model, path, 0, &texture->alphaPath, &texture->wideAlphaPath) != 0) {
      LogFormat(u"MQO Load Error : No.%d の aplane の文字列の保存に失敗しました", number);
      return -1;
    }
  } else if (Is(name, "bump")) {
    const char* fileName = path;
    for (const char* p = path; *p; p++)
      if (*p == '\\' || *p == '/' || *p == ':') fileName = p + 1;
    if (SetFirstTexture(l, number, &material->normalTextures, fileName, path, 1) != 0) return -1;
  }
  return 0;
}

// Skips chunks until the first Material chunk, reads it and stops there. A file that has none is
// valid. In both cases "NoMaterial" is added last, so that faces without a material have an entry
// to refer to.
int MaterialPass(MqoLoader* l) {
  MqoTokenizer* t = &l->tokens;
  char* token = l->token;
  for (;;) {
    if (GetToken(t, token, SKIP_ALL) != 0) {
      // Running out of text between chunks is a normal end; a failure with text left is a
      // malformed token.
      if (t->cursor >= t->size) break;
      LogFormat(u"MQO Load Error : 予期せぬ EOF です");
      return -1;
    }
    if (Is(token, "Eof")) break;
    if (!Is(token, "Material")) {
      if (SkipChunk(t, token) != 0) {
        LogFormat(u"MQO Load Error : 予期せぬ EOF です");
        return -1;
      }
      continue;
    }
    int count = 0;
    if (ReadInt(l, &count) != 0) {
      LogFormat(u"MQO Load Error : 予期せぬ EOF です");
      return -1;
    }
    if (count < 0 || count > kMqoMaxMaterials) {
      LogFormat(u"MQO Load Error : マテリアルの数( %d )が不正です", count);
      return -1;
    }
    if (GetToken(t, token, SKIP_ALL) != 0 || !Is(token, "{")) {
      LogFormat(u"MQO Load Error : Material 数の後に { がありません");
      return -1;
    }
    for (int i = 0; i < count; i++) {
      if (GetToken(t, token, SKIP_ALL) != 0 || Unquote(token) != 0) {
        LogFormat(u"MQO Load Error : No.%d の Material 名の取得に失敗しました", i);
        return -1;
      }
      ReadMaterial* material = AddReadMaterial(&l->model, token);
      if (material == nullptr) {
        LogFormat(u"MQO Load Error : No.%d の Material オブジェクトの追加に失敗しました", i);
        return -1;
      }
      l->fileMaterials[l->fileMaterialCount++] = material;
      float color[4] = {1, 1, 1, 1};
      // A material takes exactly one line: its attributes are read until the line ends, in
      // whatever order they come.
      while (!AtLineEnd(t)) {
        if (GetToken(t, token, SKIP_SPACES) != 0) {
          LogFormat(u"MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました", i);
          return -1;
        }
        if (MaterialAttribute(l, i, material, color) != 0) return -1;
      }
      // Done after the whole line, since dif sets three channels only. A line without col gives an
      // opaque alpha of 1.
      material->diffuse[3] = color[3];
    }
    if (GetToken(t, token, SKIP_ALL) != 0 || !Is(token, "}")) {
      LogFormat(u"MQO Load Error : Material チャンクの終端に } がありません");
      return -1;
    }
    break;
  }
  ReadMaterial* fallback = AddReadMaterial(&l->model, "NoMaterial");
  if (fallback == nullptr) {
    LogFormat(u"MQO Load Error : Material オブジェクトの追加に失敗しました");
    return -1;
  }
  l->fileMaterials[l->fileMaterialCount] = fallback;
  return 0;
}

// ---- Objects

int ObjectPass(MqoLoader* l) {
  MqoTokenizer* t = &l->tokens;
  // Starts over from the top of the text. The Material chunk read by the first pass is now skipped
  // like any other chunk.
  t->cursor = kMqoTextStart < t->size ? kMqoTextStart : t->size;
  for (;;) {
    if (GetToken(t, l->token, SKIP_ALL) != 0) {
      if (t->cursor >= t->size) return 0;
      LogFormat(u"MQO Load Error : チャンク解析中に文字列解析エラーが発生しました");
      return -1;
    }
    if (Is(l->token, "Eof")) return 0;
    if (Is(l->token, "Object")) {
      if (LoadObject(l) != 0) return -1;
    } else if (SkipChunk(t, l->token) != 0) {
      LogFormat(u"MQO Load Error : チャンク解析中に文字列解析エラーが発生しました");
      return -1;
    }
  }
}

// Logs a message about the current object and returns -1, so that callers can report and fail in
// one statement. The format gets the object's name first and number second; objectName must
// therefore be set before the first call.
int LogObject(MqoLoader* l, const char16_t* format, int number) {
  char16_t text[1024];
  FormatStringN(VN_CHARCODE_UTF16LE, 1, GetNarrowCharCode(), VN_CHARCODE_UTF16LE, text, 1024, format, l->objectName,
                number);
  LogText(text);
  return -1;
}

// Reads one Object chunk into a frame and a mesh. The attributes are gathered until the closing
// brace; then the mesh is dropped or given its materials, its positions are made local to the
// frame, and finally it is mirrored. That order matters, since mirroring works on the local
// positions.
int LoadObject(MqoLoader* l) {
  MqoTokenizer* t = &l->tokens;
  char* token = l->token;
  if (GetToken(t, token, SKIP_ALL) != 0 || Unquote(token) != 0) {
    LogFormat(u"MQO Load Error : Object チャンクの名前の取得に失敗しました");
    return -1;
  }
  char name[kTokenBytes];
  // The name is copied because the token buffer is reused right away; both buffers have the same
  // size.
  std::memcpy(name, token, sizeof(name));
  l->objectName[0] = 0;
  ConvertString(name, -1, t->charCode, l->objectName, sizeof(l->objectName), VN_CHARCODE_UTF16LE);
  if (GetToken(t, token, SKIP_ALL) != 0 || !Is(token, "{")) {
    LogFormat(u"MQO Load Error : Object チャンク名の後に { がありません");
    return -1;
  }
  if (GetToken(t, token, SKIP_ALL) != 0) {
    LogFormat(u"MQO Load Error : Object チャンクの depth 取得に失敗しました");
    return -1;
  }
  int depth = 0;
  bool ended = false;
  if (Is(token, "depth")) {
    if (ReadInt(l, &depth) != 0) {
      LogFormat(u"MQO Load Error : Object チャンクの depth 取得に失敗しました");
      return -1;
    }
    if (depth < 0 || depth > kMqoMaxDepth) {
      LogObject(l, u"MQO Load Error : Object %s チャンクの depth の値( %d )が不正です\n", depth);
      return -1;
    }
  } else if (Is(token, "}")) {
    ended = true;  // an empty object
  }
  // If no object of the depth above has been read, the slot is still null and the frame is added
  // without a parent, as one of depth 0 is.
  ReadFrame* parent = depth > 0 ? l->depthFrames[depth - 1] : nullptr;
  ReadFrame* frame = AddReadFrame(&l->model, name, parent);
  if (frame == nullptr) {
    LogFormat(u"MQO Load Error : フレームオブジェクトの追加に失敗しました");
    return -1;
  }
  l->depthFrames[depth] = frame;
  frame->scale[0] = frame->scale[1] = frame->scale[2] = 1;
  frame->rotateOrder = 0;
  ReadMesh* mesh = AddReadMesh(&l->model, frame);
  if (mesh == nullptr) {
    LogFormat(u"MQO Load Error : メッシュオブジェクトの追加に失敗しました");
    return -1;
  }

  // -1 means that no shading line has been read, which facet below treats like shading 1.
  int shading = -1, mirror = 0, mirrorAxes = 0;
  const double kDegree = 3.14159265358979323846 / 180.0;
  while (!ended) {
    if (GetToken(t, token, SKIP_ALL) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
    if (Is(token, "}")) break;
    float v[3];
    int n = 0;
    if (Is(token, "visible")) {
      if (ReadInt(l, &n) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
      frame->visible = n == 15;
    } else if (Is(token, "shading")) {
      if (ReadInt(l, &shading) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
      // Together with the facet branch this makes shading 0 give angle 0 whichever of the two
      // lines comes first.
      if (shading == 0) frame->smoothingAngle = 0;
    } else if (Is(token, "facet")) {
      if (ReadReal(l, &v[0]) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
      // The facet angle counts when shading is absent or 1, and is converted to radians: 59.5
      // degrees become about 1.038. With any other shading read before it, the angle is 0.
      frame->smoothingAngle = (shading != -1 && shading != 1) ? 0.0f : static_cast<float>(v[0] * kDegree);
    } else if (Is(token, "scale") || Is(token, "rotation") || Is(token, "translation")) {
      bool scale = Is(token, "scale"), rotation = Is(token, "rotation");
      for (int k = 0; k < 3; k++)
        if (ReadReal(l, &v[k]) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
      if (scale) {
        std::memcpy(frame->scale, v, sizeof(v));
      } else if (rotation) {
        // The file gives the angle about y first, then x, then z. Positions have their z negated
        // on loading, which reverses the sense of turns about x and y but not about z. So "30 10
        // 0" becomes -10 degrees about x and -30 about y, in radians.
        frame->rotate[1] = static_cast<float>(-v[0] * kDegree);
        frame->rotate[0] = static_cast<float>(-v[1] * kDegree);
        frame->rotate[2] = static_cast<float>(v[2] * kDegree);
      } else {
        frame->translate[0] = v[0];
        frame->translate[1] = v[1];
        // Negated like the z of the vertices, so that frame and positions share one coordinate
        // system.
        frame->translate[2] = -v[2];
      }
    } else if (Is(token, "mirror")) {
      if (ReadInt(l, &mirror) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
    } else if (Is(token, "mirror_axis")) {
      if (ReadInt(l, &mirrorAxes) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
    } else if (Is(token, "vertex")) {
      int count = 0;
      // Each vertex takes at least six bytes of text.
      if (ReadInt(l, &count) != 0 || count < 0 || count > t->size / 6 + 1)
        return LogObject(l, u"MQO Load Error : Object %s チャンクの vertex の数の取得に失敗しました\n");
      if (GetToken(t, token, SKIP_ALL) != 0 || !Is(token, "{"))
        return LogObject(l, u"MQO Load Error : Object %s チャンクの vertex 後に { がありません\n");
      // A second vertex chunk in the same object replaces the first.
      if (mesh->positions) ReadModelFree(&l->model, mesh->positions);
      mesh->positionCount = 0;
      // One vertex more than needed, so that a count of 0 does not ask for an empty block.
      mesh->positions = static_cast<float*>(ReadModelAlloc(&l->model, sizeof(float) * 3 * (static_cast<size_t>(count) + 1)));
      if (mesh->positions == nullptr)
        return LogObject(l, u"MQO Load Error : Object %s チャンクの頂点座標を保存するメモリ領域の確保に失敗しました\n");
      for (int i = 0; i < count; i++) {
        float* p = mesh->positions + 3 * static_cast<size_t>(i);
        if (ReadReal(l, &p[0]) != 0 || ReadReal(l, &p[1]) != 0 || ReadReal(l, &p[2]) != 0)
          return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
        p[2] = -p[2];
      }
      // Set once all vertices are in. Faces are checked against this count, so a face chunk that
      // comes before its vertex chunk fails on its first corner.
      mesh->positionCount = count;
      if (GetToken(t, token, SKIP_ALL) != 0 || !Is(token, "}"))
        return LogObject(l, u"MQO Load Error : Object %s チャンクの vertex の終端に } がありません\n");
    } else if (Is(token, "face")) {
      if (ReadFaces(l, mesh) != 0) return -1;
    }
  }

  // Only the mesh goes; the frame stays, because later objects may have it as their parent and
  // take its world matrix.
  if (mesh->faceCount == 0) {
    RemoveReadMesh(&l->model, frame, mesh);
    mesh = nullptr;
  } else {
    // The mesh's materials: the object's own list in first-use order.
    for (int m = 0; m <= l->fileMaterialCount; m++)
      if (l->usedInObject[m]) mesh->materials[l->localIndex[m]] = l->fileMaterials[m];
    // A mesh whose single material has a diffuse alpha of 0 is dropped like an empty one.
    if (mesh->materialCount == 1 && mesh->materials[0]->diffuse[3] == 0) {
      RemoveReadMesh(&l->model, frame, mesh);
      mesh = nullptr;
    }
  }
  // Must follow the loop that fills the mesh's materials, and must happen before the next object,
  // whose local numbering starts again from 0.
  std::memset(l->usedInObject, 0, sizeof(l->usedInObject));
  FinishObjectTransform(frame, mesh);
  if (mirror == 1 && mesh && Mirror(l, mesh, mirrorAxes & 7) != 0) return -1;
  return 0;
}

// One face's parts; stores nothing when face is null (the syntax pass).
int ReadOneFace(MqoLoader* l, ReadMesh* mesh, ReadFace* face, int* colorUsed, int* uvUsed, int* corners) {
  MqoTokenizer* t = &l->tokens;
  char* token = l->token;
  int k = 0;
  if (ReadInt(l, &k) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
  // Bounds the corner count by the text's length, so that a damaged number cannot drive the loops
  // or the table sizes beyond what the file could hold.
  if (k < 0 || k > t->size) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
  if (GetToken(t, token, SKIP_ALL) != 0 || !Is(token, "V"))
    return LogObject(l, u"MQO Load Error : Object %s チャンクの face の頂点数の数の後に V がありません\n");
  if (GetToken(t, token, SKIP_SPACES) != 0 || !Is(token, "("))
    return LogObject(l, u"MQO Load Error : Object %s チャンクの face の V の ( がありません\n");
  for (int c = 0; c < k; c++) {
    int index = 0;
    if (ReadInt(l, &index) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
    if (index < 0 || index >= mesh->positionCount)
      return LogObject(l, u"MQO Load Error : Object %s チャンクの face の %d番目の V の頂点インデックスが不正です\n", c);
    if (face) face->indices[0][c] = index;
  }
  if (GetToken(t, token, SKIP_SPACES) != 0 || !Is(token, ")"))
    return LogObject(l, u"MQO Load Error : Object %s チャンクの face の V の ) がありません\n");
  *corners = k;

  int material = -1;
  bool hasUv = false, hasColor = false;
  for (;;) {
    // Called to step over blanks, its result ignored. The text is then looked at without taking a
    // token, because what follows may belong to the next face or be the closing brace, and must
    // stay unread.
    AtLineEnd(t);
    const char* at = t->text + t->cursor;
    int left = t->size - t->cursor;
    if (left >= 1 && at[0] == 'M') {
      GetToken(t, token, SKIP_SPACES);
      if (GetToken(t, token, SKIP_SPACES) != 0 || !Is(token, "("))
        return LogObject(l, u"MQO Load Error : Object %s チャンクの face の M の ( がありません\n");
      if (ReadInt(l, &material) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
      // The index has to name one of the file's own materials; "NoMaterial" is reached by leaving
      // M out, not by its number.
      if (material < 0 || material >= l->fileMaterialCount || material >= kMqoMaxMaterials)
        return LogObject(l, u"MQO Load Error : Object %s チャンクの face の M の値( %d )が不正です\n", material);
      if (GetToken(t, token, SKIP_SPACES) != 0 || !Is(token, ")"))
        return LogObject(l, u"MQO Load Error : Object %s チャンクの face の M の ) がありません\n");
    } else if (left >= 2 && at[0] == 'U' && at[1] == 'V') {
      GetToken(t, token, SKIP_SPACES);
      if (GetToken(t, token, SKIP_SPACES) != 0 || !Is(token, "("))
        return LogObject(l, u"MQO Load Error : Object %s チャンクの face の UV の ( がありません\n");
      for (int c = 0; c < k; c++) {
        float uv[2];
        if (ReadReal(l, &uv[0]) != 0 || ReadReal(l, &uv[1]) != 0)
          return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
        if (face) {
          // An entry is four floats wide, of which the file fills the first two.
          float* entry = mesh->uvs[0] + 4 * static_cast<size_t>(*uvUsed + c);
          entry[0] = uv[0];
          entry[1] = uv[1];
          face->indices[3][c] = *uvUsed + c;
        }
      }
      if (GetToken(t, token, SKIP_SPACES) != 0 || !Is(token, ")"))
        return LogObject(l, u"MQO Load Error : Object %s チャンクの face の UV の ) がありません\n");
      hasUv = true;
    } else if (left >= 3 && std::memcmp(at, "COL", 3) == 0) {
      GetToken(t, token, SKIP_SPACES);
      if (GetToken(t, token, SKIP_SPACES) != 0 || !Is(token, "("))
        return LogObject(l, u"MQO Load Error : Object %s チャンクの face の COL の ( がありません\n");
      for (int c = 0; c < k; c++) {
        if (GetToken(t, token, SKIP_ALL) != 0) return LogObject(l, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
        // Read as unsigned 32-bit: alpha bytes of 128 and above are common.
        int64_t value = CodeStringToInt64(token);
        if (value < 0) value = 0;
        if (value > 0xFFFFFFFFll) value = 0xFFFFFFFFll;
        uint32_t color = static_cast<uint32_t>(value);
        if (face) {
          float* entry = mesh->colors + 4 * static_cast<size_t>(*colorUsed + c);
          // Red is in the lowest byte and alpha in the highest: 4278190335, which is 0xFF0000FF,
          // becomes 1, 0, 0, 1.
          entry[0] = (color & 0xFF) / 255.0f;
          entry[1] = ((color >> 8) & 0xFF) / 255.0f;
          entry[2] = ((color >> 16) & 0xFF) / 255.0f;
          entry[3] = (color >> 24) / 255.0f;
          face->indices[2][c] = *colorUsed + c;
        }
      }
      if (GetToken(t, token, SKIP_SPACES) != 0 || !Is(token, ")"))
        return LogObject(l, u"MQO Load Error : Object %s チャンクの face の COL の ) がありません\n");
      hasColor = true;
    } else {
      break;
    }
  }
  // The syntax pass must leave here, since its counters are null. Leaving early for fewer than
  // three corners also means that a point or a line does not mark its material as used.
  if (face == nullptr || k < 3) return 0;

  int fileIndex = material >= 0 ? material : l->fileMaterialCount;  // "NoMaterial"
  // Numbers materials by first use within the object: faces with file materials 5, 2, 5 get local
  // indices 0, 1, 0.
  if (!l->usedInObject[fileIndex]) {
    l->usedInObject[fileIndex] = 1;
    l->localIndex[fileIndex] = mesh->materialCount++;
  }
  l->usedAnywhere[fileIndex] = 1;
  face->material = l->localIndex[fileIndex];
  face->vertexCount = k;
  const float* diffuse = l->fileMaterials[fileIndex]->diffuse;
  for (int c = 0; c < k; c++) {
    float* entry = mesh->colors + 4 * static_cast<size_t>(*colorUsed + c);
    // Vertex colours from the file are multiplied by the diffuse of a named material; for a face
    // without M they stay as read.
    if (hasColor) {
      if (material >= 0)
        for (int ch = 0; ch < 4; ch++) entry[ch] *= diffuse[ch];
    } else {
      // Every face gets its own colour entries, so that one face's COL
      // never colours another face.
      std::memcpy(entry, diffuse, sizeof(float) * 4);
      face->indices[2][c] = *colorUsed + c;
    }
  }
  *colorUsed += k;
  // A face without UV takes up no entries, and its UV indices keep the 0 that ReadFaces put there.
  if (hasUv) *uvUsed += k;
  return 0;
}

// Goes through the chunk twice: a syntax pass checks it and finds the largest corner count, then
// the tables are allocated and a second pass from the same start fills them. The vertex chunk must
// have been read before.
int ReadFaces(MqoLoader* l, ReadMesh* mesh) {
  MqoTokenizer* t = &l->tokens;
  char* token = l->token;
  int count = 0;
  if (ReadInt(l, &count) != 0 || count < 0 || count > t->size / 6 + 1)
    return LogObject(l, u"MQO Load Error : Object %s チャンクの face の数の取得に失敗しました\n");
  if (GetToken(t, token, SKIP_ALL) != 0 || !Is(token, "{"))
    return LogObject(l, u"MQO Load Error : Object %s チャンクの face 後に { がありません\n");
  int start = t->cursor;
  int largest = 1;
  for (int i = 0; i < count; i++) {
    int corners = 0;
    if (ReadOneFace(l, mesh, nullptr, nullptr, nullptr, &corners) != 0) return -1;
    if (corners > largest) largest = corners;
  }
  if (GetToken(t, token, SKIP_ALL) != 0 || !Is(token, "}"))
    return LogObject(l, u"MQO Load Error : Object %s チャンクの face の終端に } がありません\n");
  int end = t->cursor;
  t->cursor = start;

  // Room for each face at the largest corner count, computed in 64 bits because the product can
  // exceed an int: 100 faces of at most 4 corners need 400 entries. An empty chunk is sized as one
  // face.
  int64_t entries = static_cast<int64_t>(largest) * (count > 0 ? count : 1);
  if (entries > kMqoMaxFaceEntries || SetReadFaceCapacity(&l->model, mesh, count > 0 ? count : 1, largest) != 0)
    return LogObject(l, u"MQO Load Error : Object %s チャンクの面情報を保存するメモリ領域の確保に失敗しました\n");
  mesh->faceCount = 0;
  for (int s = 0; s < kReadMaxUvSets; s++) mesh->uvCount[s] = 0;
  mesh->uvs[0] = static_cast<float*>(ReadModelAlloc(&l->model, sizeof(float) * 4 * static_cast<size_t>(entries)));
  if (mesh->uvs[0] == nullptr)
    return LogObject(l, u"MQO Load Error : Object %s チャンクの uv座標を保存するメモリ領域の確保に失敗しました\n");
  mesh->colors = static_cast<float*>(ReadModelAlloc(&l->model, sizeof(float) * 4 * static_cast<size_t>(entries)));
  if (mesh->colors == nullptr)
    return LogObject(l, u"MQO Load Error : Object %s チャンクの 頂点カラーを保存するメモリ領域の確保に失敗しました\n");
  for (int64_t e = 0; e < entries * 4; e++) mesh->colors[e] = 1;

  int colorUsed = 0, uvUsed = 0;
  for (int i = 0; i < count; i++) {
    ReadFace* face = &mesh->faces[mesh->faceCount];
    int colorBefore = colorUsed, uvBefore = uvUsed;
    // Clears all index rows: row 0 holds positions, row 2 colours and row 3 the first UV set. This
    // is needed for new faces and for a slot left over from a point or line.
    for (int k = 0; k < 3 + kReadMaxUvSets; k++) std::memset(face->indices[k], 0, sizeof(int) * largest);
    int corners = 0;
    if (ReadOneFace(l, mesh, face, &colorUsed, &uvUsed, &corners) != 0) return -1;
    if (corners < 3) {
      // Points and lines draw nothing; the slot is reused.
      colorUsed = colorBefore;
      uvUsed = uvBefore;
      continue;
    }
    mesh->faceCount++;
  }
  // The second pass stops in front of the chunk's closing brace; this moves past it, where the
  // syntax pass ended.
  t->cursor = end;
  mesh->colorCount = colorUsed;
  // At least one entry is counted, because faces without UV refer to entry 0.
  mesh->uvCount[0] = uvUsed > 0 ? uvUsed : 1;
  return 0;
}

// Builds the frame's matrices, moves the mesh's positions into the frame's space and resets the
// separate transform values. mesh may be null, in which case only the frame is finished; its
// children need the world matrix.
void FinishObjectTransform(ReadFrame* frame, ReadMesh* mesh) {
  // Local matrix: scale, then rotations about x, y and z, then translation.
  Matrix4x3 local;
  SetIdentity4x3(&local);
  for (int k = 0; k < 3; k++) local.m[k][k] = frame->scale[k];
  for (int axis = 0; axis < 3; axis++) {
    float angle = frame->rotate[axis];
    if (angle == 0) continue;
    float c = std::cos(angle), s = std::sin(angle);
    Matrix4x3 r;
    SetIdentity4x3(&r);
    if (axis == 0) { r.m[1][1] = c; r.m[1][2] = s; r.m[2][1] = -s; r.m[2][2] = c; }
    if (axis == 1) { r.m[0][0] = c; r.m[0][2] = -s; r.m[2][0] = s; r.m[2][2] = c; }
    if (axis == 2) { r.m[0][0] = c; r.m[0][1] = s; r.m[1][0] = -s; r.m[1][1] = c; }
    MultiplyMatrix4x3(&local, local, r);
  }
  for (int k = 0; k < 3; k++) local.m[3][k] = frame->translate[k];
  Matrix4x3 world = local;
  // The parent's world matrix is complete by now: its object stood earlier in the file and was
  // finished by this same function.
  if (frame->parent) {
    Matrix4x3 parentWorld;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) parentWorld.m[r][c] = frame->parent->worldMatrix[r][c];
    MultiplyMatrix4x3(&world, local, parentWorld);
  }
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) {
      frame->localMatrix[r][c] = local.m[r][c];
      frame->worldMatrix[r][c] = world.m[r][c];
    }
  // The file's positions are in model space; the frame's are local to it.
  Matrix4x3 inverse;
  // With a world translation of 15 along x, a vertex at x = 17 is stored as 2. If the matrix has
  // no inverse, for example with a scale of 0 on one axis, the positions stay as they are.
  if (mesh && InvertMatrix4x3(&inverse, world) == 0) {
    for (int i = 0; i < mesh->positionCount; i++) {
      float* p = mesh->positions + 3 * static_cast<size_t>(i);
      float x = p[0], y = p[1], z = p[2];
      for (int c = 0; c < 3; c++)
        p[c] = x * inverse.m[0][c] + y * inverse.m[1][c] + z * inverse.m[2][c] + inverse.m[3][c];
    }
  }
  // The matrices now hold the whole placement, so the separate values go back to identity.
  for (int k = 0; k < 3; k++) {
    frame->translate[k] = 0;
    frame->rotate[k] = 0;
    frame->scale[k] = 1;
  }
}

int BitCount(int bits) { return (bits & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1); }

// Adds one reflected copy of the mesh for each non-empty combination of the axes, with bits 1, 2
// and 4 for x, y and z. Axes 3 gives four copies: the original and those mirrored in x, in y and
// in both. Positions are duplicated per copy; colours and UVs are shared.
int Mirror(MqoLoader* l, ReadMesh* mesh, int axes) {
  int copies = 1 << BitCount(axes);
  if (copies == 1) return 0;
  const int positionCount = mesh->positionCount;
  const int faceCount = mesh->faceCount;
  const int corners = mesh->maxFaceVertices;
  uint8_t* planes = static_cast<uint8_t*>(ReadModelAlloc(&l->model, static_cast<size_t>(positionCount) + 1));
  if (planes == nullptr)
    return LogObject(l, u"MQO Load Error : Object %s チャンクのミラーリング頂点データ情報フラグ格納用メモリの確保に失敗しました\n");
  float* positions =
      static_cast<float*>(ReadModelAlloc(&l->model, sizeof(float) * 3 * static_cast<size_t>(positionCount) * copies + 4));
  if (positions == nullptr)
    return LogObject(l, u"MQO Load Error : Object %s チャンクのミラーリング頂点データ格納用メモリの確保に失敗しました\n");
  // Each block starts as a copy of the unmirrored positions, so that a mask of several axes is
  // applied to the original and not to an earlier reflection.
  for (int c = 0; c < copies; c++)
    std::memcpy(positions + 3 * static_cast<size_t>(positionCount) * c, mesh->positions, sizeof(float) * 3 * positionCount);
  // The faces must be grown before the loop below takes references into mesh->faces. The product
  // is checked in 64 bits first, since the mirrored count may not fit an int.
  if (static_cast<int64_t>(faceCount) * copies * corners > kMqoMaxFaceEntries ||
      SetReadFaceCapacity(&l->model, mesh, faceCount * copies, corners) != 0)
    return LogObject(l, u"MQO Load Error : Object %s チャンクのミラーリング面データ格納用メモリの確保に失敗しました\n");
  ReadModelFree(&l->model, mesh->positions);
  mesh->positions = positions;

  int copy = 0;
  for (int mask = 1; mask <= 7; mask++) {
    // Takes just the masks made up of requested axes: for axes 5 these are 1, 4 and 5, which
    // become copies 1, 2 and 3.
    if ((mask & axes) != mask) continue;
    copy++;
    const int bits = BitCount(mask);
    float* block = positions + 3 * static_cast<size_t>(positionCount) * copy;
    for (int p = 0; p < positionCount; p++) {
      planes[p] = 0;
      for (int axis = 0; axis < 3; axis++) {
        if (!(mask & (1 << axis))) continue;
        // Counts the mirror planes the vertex lies on exactly. When this reaches the number of
        // mirrored axes, the vertex is its own reflection.
        if (block[p * 3 + axis] != 0) block[p * 3 + axis] = -block[p * 3 + axis];
        else planes[p]++;
      }
    }
    for (int f = 0; f < faceCount; f++) {
      const ReadFace& from = mesh->faces[f];
      ReadFace& to = mesh->faces[faceCount * copy + f];
      to.vertexCount = from.vertexCount;
      to.material = from.material;
      int n = from.vertexCount;
      // An odd number of reflections turns a face inside out, so its corners are taken in reverse;
      // two reflections cancel out.
      bool reverse = (bits & 1) && (n == 3 || n == 4);
      for (int c = 0; c < n; c++) {
        int source = c;
        // A triangle takes its corners in the order 0, 2, 1 and a quad in the order 3, 2, 1, 0.
        if (reverse) source = n == 3 ? (c == 0 ? 0 : 3 - c) : 3 - c;
        // Starts at row 1: these rows point at the same colour and UV entries as the source
        // corner, so no new entries are needed.
        for (int k = 1; k < 3 + kReadMaxUvSets; k++) to.indices[k][c] = from.indices[k][source];
        int position = from.indices[0][source];
        // A vertex on the mirror plane keeps its original index, which joins the halves along the
        // seam. Others move to this copy's block: vertex 10 of 100 becomes 210 in copy 2.
        if (n == 3 || n == 4) to.indices[0][c] = planes[position] == bits ? position : position + copy * positionCount;
        else to.indices[0][c] = position;
      }
    }
  }
  mesh->positionCount = positionCount * copies;
  mesh->faceCount = faceCount * copies;
  return 0;
}

}  // namespace
