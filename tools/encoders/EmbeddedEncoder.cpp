// Embedded-data text: Base64 (standard alphabet, no padding) of the byte
// count in 6 characters, then of the LZ stream.
#include "Encoders.h"

namespace {

// A character's index is its 6-bit value: 0 is A, 63 is /.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Groups of 3 bytes as 4 characters; a last 1 or 2 bytes as 2 or 3.
void AppendBase64(std::string& text, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; i += 3) {
    const size_t n = size - i < 3 ? size - i : 3;
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    // n bytes give n + 1 characters, the unused low bits being 0. A lone 0xFF makes the group
    // 0xFF0000, so values 63 and 48: "/w".
    for (size_t c = 0; c <= n; ++c) text.push_back(kAlphabet[(group >> (18 - 6 * c)) & 63]);
  }
}

}  // namespace

std::string EmbeddedEncodeStream(const uint8_t* stream, size_t size) {
  // Little-endian, whatever the machine's byte order.
  const uint8_t prefix[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  std::string text;
  text.reserve(6 + size / 3 * 4 + 4);
  // Coded apart from the stream: four bytes give 4 + 2 characters, so the stream starts on a fresh
  // group at character 6. One joint pass would give different text.
  AppendBase64(text, prefix, 4);
  AppendBase64(text, stream, size);
  return text;
}

std::string EmbeddedEncode(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> stream = LzEncode(data, size);
  // Even empty data gives a 9-byte header, so an empty stream means only that the size did not
  // fit.
  if (stream.empty()) return {};
  return EmbeddedEncodeStream(stream.data(), stream.size());
}

std::string EmbeddedEncode(const std::vector<uint8_t>& data) { return EmbeddedEncode(data.data(), data.size()); }

std::string EmbeddedCppSource(const std::string& name, const std::string& text, size_t lineChars) {
  // A step of 0 would never end the loop below.
  if (lineChars == 0) lineChars = 100;
  // A const array has internal linkage in C++ unless declared extern first; the declaration lets
  // other sources link to it.
  std::string source = "extern const char " + name + "[];\nconst char " + name + "[] =";
  // Without a literal the definition would not compile.
  if (text.empty()) source += "\n    \"\"";
  for (size_t i = 0; i < text.size(); i += lineChars) {
    // Adjacent literals join into one string, and the Base64 alphabet needs no escapes. 250
    // characters at 100 a line give pieces of 100, 100 and 50.
    source += "\n    \"" + text.substr(i, lineChars) + "\"";
  }
  source += ";\n";
  return source;
}
