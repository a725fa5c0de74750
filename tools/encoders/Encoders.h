// Encoders for the library's codecs: LZ, Huffman (whole or head/tail) and
// the embedded-data text. Tools only; what they produce is exactly what
// LzDecode, HuffmanDecode and EmbeddedDecode accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- LZ
struct LzEncodeOptions {
  int chainDepth = 32;     // candidates tried per position
  int niceLength = 64;     // a match this long ends the search (and the lazy step)
  bool lazy = true;        // try the next position before taking a match
  int windowBits = 20;     // up to 24: 3-byte distances reach 16 MiB back
};

// An LZ stream (9-byte header and body); empty when size does not fit the
// 32-bit header.
std::vector<uint8_t> LzEncode(const uint8_t* data, size_t size, const LzEncodeOptions& options = {});
std::vector<uint8_t> LzEncode(const std::vector<uint8_t>& data, const LzEncodeOptions& options = {});

// ---- Huffman
// A Huffman stream; its "coded size" field holds the whole stream size.
std::vector<uint8_t> HuffmanEncode(const uint8_t* data, size_t size);
std::vector<uint8_t> HuffmanEncode(const std::vector<uint8_t>& data);

// The archive's form for data of length L with a given HuffmanKB value:
// 255, or L <= kb * 2048, codes everything; otherwise the first and the last
// kb KiB are coded as one stream (head then tail) and the middle follows
// uncoded. bytes = the Huffman stream followed by the middle part;
// huffmanSize = the size of the Huffman stream alone.
struct HuffmanPartial {
  std::vector<uint8_t> bytes;
  size_t huffmanSize = 0;
};
HuffmanPartial HuffmanEncodePartial(const uint8_t* data, size_t size, int huffmanKB);
// The size of HuffmanEncodePartial's bytes, worked out without coding them.
size_t HuffmanPartialSize(const uint8_t* data, size_t size, int huffmanKB);

// Reverses the head/tail split: the decoded head + tail (as HuffmanDecode
// gives it) and the middle part back into the original order.
std::vector<uint8_t> HuffmanJoinPartial(const std::vector<uint8_t>& headTail, const uint8_t* middle,
                                        size_t middleSize, int huffmanKB);

// ---- Embedded data
// The embedded text of data: LZ-coded, then Base64 with the size prefix.
std::string EmbeddedEncode(const uint8_t* data, size_t size);
std::string EmbeddedEncode(const std::vector<uint8_t>& data);
// Base64 with the size prefix around bytes that are already an LZ stream.
std::string EmbeddedEncodeStream(const uint8_t* stream, size_t size);
// C++ source defining `extern const char name[]` as the text, split into
// string literals of at most lineChars characters.
std::string EmbeddedCppSource(const std::string& name, const std::string& text, size_t lineChars = 100);
