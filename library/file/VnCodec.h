// The library's own codecs: LZ with a one-byte escape code, static Huffman
// with a transmitted weight table, and embedded data (Base64 text with a size
// prefix around an LZ stream). Decoders only; the data is coded by the tools.
//
// Every decoder takes the real size of its source and the capacity of its
// destination, checks each size and offset in the stream against them and
// returns -1 for a truncated, forged or corrupt stream, so that no input can
// make it read or write outside its buffers. A null destination measures:
// the decoded size announced by the header is returned and nothing is
// decoded. Sizes are 64-bit because headers announce up to 4 GiB (LZ) and
// more (Huffman), which an int could not tell apart from -1.
#pragma once

#include <cstddef>
#include <cstdint>

// LZ stream header: decoded size (4), total stream size with header (4),
// escape byte (1).
#define VN_LZ_HEADER_SIZE 9

// Decoded size of the LZ stream, or -1. The stream may sit at the start of a
// larger buffer; its header gives its own total size.
int64_t LzDecode(const void* stream, size_t streamSize, void* out, size_t outCapacity);

// Decoded size of the Huffman stream, or -1.
int64_t HuffmanDecode(const void* stream, size_t streamSize, void* out, size_t outCapacity);

// Decoded size of the embedded text (Base64 of an LZ stream), or -1.
// textLength is the number of characters available (a terminator or
// characters after the announced length are not read).
int64_t EmbeddedDecode(const char* text, size_t textLength, void* out, size_t outCapacity);
