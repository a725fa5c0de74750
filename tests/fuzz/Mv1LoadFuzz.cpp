// Arbitrary bytes loaded as an MV1 file into a ModelBase and freed. A first
// byte 'R' offers the rest as the file as it is (the mark, the LZ header and
// stream); anything else is taken as the decoded image and wrapped in the
// mark and an LZ stream of literals, so that mutations reach the sections
// and records. A load either fails or gives a base that frees completely.
#include <cstdint>
#include <cstring>
#include <string>

#include "ModelFuzzSupport.h"
#include "core/VnMemory.h"
#include "model/VnModelMv1.h"

namespace {

// "MV11" and an LZ stream holding the bytes as literals.
std::string Wrap(const uint8_t* data, size_t size) {
  int counts[256] = {0};
  for (size_t i = 0; i < size; i++) counts[data[i]]++;
  int escape = 0;
  for (int b = 1; b < 256; b++)
    if (counts[b] < counts[escape]) escape = b;
  std::string body;
  for (size_t i = 0; i < size; i++) {
    body += static_cast<char>(data[i]);
    if (data[i] == escape) body += static_cast<char>(escape);
  }
  std::string out(kMv1Mark, 4);
  const uint32_t decoded = static_cast<uint32_t>(size), total = static_cast<uint32_t>(body.size() + 9);
  out.append(reinterpret_cast<const char*>(&decoded), 4);
  out.append(reinterpret_cast<const char*>(&total), 4);
  out += static_cast<char>(escape);
  return out + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareModelFuzzing();
  const bool raw = size > 0 && data[0] == 'R';
  std::string file = raw ? std::string(reinterpret_cast<const char*>(data + 1), size - 1) : Wrap(data, size);
  ModelLoadParams params = FuzzLoadParams(file.c_str(), file.size(), u"fuzz.mv1");
  params.fileName = u"fuzz.mv1";
  const int64_t before = TrackedTotalSize();
  const int base = LoadMv1(&params, 0);
  if (base >= 0) MV1DeleteModelBase(base);
  if (TrackedTotalSize() != before) __builtin_trap();
  return 0;
}
