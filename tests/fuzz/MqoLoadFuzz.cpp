// Arbitrary bytes loaded as a Metasequoia file into a ModelBase and freed.
// A first byte 'Z' zips the rest first, so that mutations of the text also
// reach the compressed path; anything else is offered as it is (text or a
// zip image). A first byte 'O' (before any 'Z') turns welding, seam
// triangles and normal recalculation on for that input. A load either fails
// or gives a base that frees completely.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ModelFuzzSupport.h"
#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "file/VnFile.h"
#include "model/VnModel.h"
#include "model/VnModelLoader.h"

namespace {

void Put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string Zip(const uint8_t* data, size_t size) {
  std::string packed(compressBound(size) + 64, '\0');
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = size;
  s.next_out = reinterpret_cast<Bytef*>(packed.data());
  s.avail_out = packed.size();
  deflate(&s, Z_FINISH);
  packed.resize(s.total_out);
  deflateEnd(&s);
  std::string out;
  Put(out, 0x04034B50, 4);
  Put(out, 20, 2);
  Put(out, 0, 2);
  Put(out, 8, 2);
  Put(out, 0, 4);
  Put(out, crc32(0, data, size), 4);
  Put(out, packed.size(), 4);
  Put(out, size, 4);
  Put(out, 5, 2);
  Put(out, 0, 2);
  out += "a.mqo";
  out += packed;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareModelFuzzing();
  const bool optional = size > 0 && data[0] == 'O';
  if (optional) {
    data++;
    size--;
  }
  std::string image = size > 0 && data[0] == 'Z' ? Zip(data + 1, size - 1)
                                                 : std::string(reinterpret_cast<const char*>(data), size);
  ModelLoadParams params = FuzzLoadParams(image.c_str(), image.size(), u"fuzz.mqo");
  params.settings.weldPositions = params.settings.addDegenerateTriangles = params.settings.recalcNormals = optional;
  int64_t before = TrackedTotalSize();
  int base = LoadMqo(&params, 0);
  if (base >= 0) MV1DeleteModelBase(base);
  if (TrackedTotalSize() != before) __builtin_trap();
  return 0;
}
