// vnencode: codes a file with one of the library's codecs.
//   vnencode lz IN OUT         LZ stream
//   vnencode huffman IN OUT    Huffman stream
//   vnencode embedded IN OUT   embedded-data text (LZ + Base64)
//   vnencode cpp NAME IN OUT   C++ source defining NAME as the embedded text
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "Encoders.h"

namespace {

bool ReadAll(const char* path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteAll(const char* path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

int Usage() {
  std::fprintf(stderr,
               "usage: vnencode lz|huffman|embedded IN OUT\n"
               "       vnencode cpp NAME IN OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
  const bool cpp = mode == "cpp";
  if ((cpp && argc != 5) || (!cpp && argc != 4)) return Usage();
  const char* inPath = argv[cpp ? 3 : 2];
  const char* outPath = argv[cpp ? 4 : 3];
  std::vector<uint8_t> input;
  if (!ReadAll(inPath, input)) {
    std::fprintf(stderr, "vnencode: cannot read %s\n", inPath);
    return 1;
  }
  std::vector<uint8_t> bytes;
  std::string text;
  if (mode == "lz") {
    bytes = LzEncode(input);
  } else if (mode == "huffman") {
    bytes = HuffmanEncode(input);
  } else if (mode == "embedded") {
    text = EmbeddedEncode(input);
  } else if (cpp) {
    text = EmbeddedCppSource(argv[2], EmbeddedEncode(input));
  } else {
    return Usage();
  }
  if (bytes.empty() && text.empty()) {
    std::fprintf(stderr, "vnencode: %s is too large to code\n", inPath);
    return 1;
  }
  const bool written = text.empty() ? WriteAll(outPath, bytes.data(), bytes.size())
                                    : WriteAll(outPath, text.data(), text.size());
  if (!written) {
    std::fprintf(stderr, "vnencode: cannot write %s\n", outPath);
    return 1;
  }
  return 0;
}
