// The zip writer of the model tests.
#include <zlib.h>

#include "ModelTestSupport.h"

namespace {
// Zip fields are little-endian, so the low byte goes first. Anything above 16 bits is dropped.
void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Put32 of 0x04034B50 writes 50 4B 03 04, which begins with the letters PK.
void Put32(std::string& out, unsigned v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
}  // namespace

// Each entry is written twice: header, name and data go to out, and a directory record goes to
// central. The directory is appended after the loop because it must follow all the data. An empty
// list still gives a valid archive of just the 22-byte end record.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  int count = 0;
  for (const auto& [name, data] : entries) {
    // deflate is called once with Z_FINISH, so the buffer must hold the whole result from the
    // start; the 64 bytes are spare room.
    std::string packed(compressBound(data.size()) + 64, '\0');
    z_stream s{};
    // Negative window bits make a raw deflate stream. Zip method 8 expects no zlib header or
    // trailer around the data.
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = data.size();
    s.next_out = reinterpret_cast<Bytef*>(packed.data());
    s.avail_out = packed.size();
    deflate(&s, Z_FINISH);
    packed.resize(s.total_out);
    deflateEnd(&s);
    unsigned crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    // Taken before the local header is appended, so that the directory record points at the
    // header's signature; the first entry gets 0.
    unsigned offset = out.size();
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 8);
    Put32(out, 0);
    Put32(out, crc);
    Put32(out, packed.size());
    Put32(out, data.size());
    Put16(out, name.size());
    Put16(out, 0);
    out += name;
    out += packed;
    Put32(central, 0x02014B50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 8);
    Put32(central, 0);
    Put32(central, crc);
    Put32(central, packed.size());
    Put32(central, data.size());
    Put16(central, name.size());
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central += name;
    count++;
  }
  unsigned centralOffset = out.size();
  out += central;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  Put16(out, count);
  Put32(out, central.size());
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}

namespace {
// The length counts only the data, while the CRC covers the type and the data. PNG numbers are
// big-endian, hence the loops from the high byte down. An empty IEND still takes 12 bytes: length
// 0, type and CRC.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  unsigned n = data.size();
  for (int i = 3; i >= 0; i--) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  std::string body = std::string(type, 4) + data;
  out += body;
  unsigned crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  for (int i = 3; i >= 0; i--) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
}
}  // namespace

std::string MakePng(int width, int height, const std::vector<unsigned char>& rgba) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  for (unsigned v : {static_cast<unsigned>(width), static_cast<unsigned>(height)})
    for (int i = 3; i >= 0; i--) header += static_cast<char>((v >> (8 * i)) & 0xFF);
  // The explicit length keeps the zero bytes; without it the string would end after 06 and the
  // header would miss its 13 bytes.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  PutChunk(out, "IHDR", header);
  std::string raw;
  for (int y = 0; y < height; y++) {
    // Each row starts with filter type 0, meaning unfiltered. A 2 x 2 image gives 2 * (1 + 8) = 18
    // raw bytes.
    raw += '\0';
    // The caller must supply width * height * 4 bytes; the size of rgba is not checked.
    raw.append(reinterpret_cast<const char*>(rgba.data()) + static_cast<size_t>(y) * width * 4, width * 4);
  }
  std::string packed(compressBound(raw.size()), '\0');
  uLongf size = packed.size();
  // IDAT needs the zlib wrapper that MakeZip leaves out. size goes in as the capacity and comes
  // back as the packed length.
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", "");
  return out;
}

// positions[i] goes with weights[i], and the count comes from positions alone, so both lists must
// have the same length. Their contents are copied into model memory, so the vectors need not
// outlive the call.
void AddInfluence(ReadModel* model, ReadMesh* mesh, const char* bone, const std::vector<int>& positions,
                  const std::vector<float>& weights) {
  ReadSkinWeight* w = AddReadSkinWeight(model, mesh);
  const char16_t* wide;
  ReadModelStrings(model, bone, 0, &w->boneName, &wide);
  w->influenceCount = static_cast<int>(positions.size());
  w->positionIndices = static_cast<int*>(ReadModelAlloc(model, sizeof(int) * positions.size()));
  w->weights = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * weights.size()));
  std::memcpy(w->positionIndices, positions.data(), sizeof(int) * positions.size());
  std::memcpy(w->weights, weights.data(), sizeof(float) * weights.size());
}

ReadMesh* AddSkinFixture(ReadModel* model) {
  ReadFrame* root = AddReadFrame(model, "root", nullptr);
  for (int b = 1; b <= 9; b++) AddReadFrame(model, ("bone" + std::to_string(b)).c_str(), root);
  ReadMesh* mesh = AddReadMesh(model, root);
  mesh->materials[0] = AddReadMaterial(model, "skin");
  mesh->materialCount = 1;
  mesh->positionCount = 12;
  mesh->positions = static_cast<float*>(ReadModelAlloc(model, sizeof(float) * 3 * 12));
  for (int p = 0; p < 12; p++) {
    // Triangle p / 3 lies in the plane z = p / 3 with corners (0, 0), (1, 0) and (2, 1). Position
    // 5, for example, is (2, 1, 1).
    mesh->positions[p * 3] = static_cast<float>(p % 3);
    mesh->positions[p * 3 + 1] = static_cast<float>((p % 3) == 2);
    mesh->positions[p * 3 + 2] = static_cast<float>(p / 3);
  }
  SetReadFaceCapacity(model, mesh, 4, 3);
  mesh->faceCount = 4;
  for (int f = 0; f < 4; f++) {
    mesh->faces[f].vertexCount = 3;
    // No position is shared between faces: face 2 uses 6, 7 and 8. An influence on one position
    // therefore touches one triangle only.
    for (int c = 0; c < 3; c++) mesh->faces[f].indices[0][c] = f * 3 + c;
  }
  return mesh;
}
