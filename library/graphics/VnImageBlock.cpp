// Decoding of 4 x 4 blocks of the block-compressed formats: DXT1-5 (BC1-3)
// and BC7, into blue, green, red, alpha bytes.
#include <cstring>

#include "graphics/VnGraphicsBaseImage.h"

namespace {

void DecodeColourBlock(const uint8_t* block, bool fourColour, uint8_t out[64]);
void DecodeExplicitAlpha(const uint8_t* block, uint8_t out[64]);
void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t out[64]);
void DecodeBc7(const uint8_t* block, uint8_t out[64]);
void Unpremultiply(uint8_t out[64]);

}  // namespace

// Writes 16 pixels, pixel i at out[4 * i], and returns 0; an unsupported format code returns -1
// and leaves out untouched. The caller must supply a whole block: 8 bytes are read for DXT1 and 16
// for the other formats.
int DecodeColorBlock(int formatCode, const uint8_t* block, uint8_t out[64]) {
  switch (formatCode) {
    case VN_COLORFORMAT_DXT1:
      DecodeColourBlock(block, false, out);
      return 0;
    case VN_COLORFORMAT_DXT2:
    case VN_COLORFORMAT_DXT3:
      // Colour is in the second half of the block, alpha in the first. The colour pass must run
      // first because it writes 255 into each alpha byte, which the alpha pass then replaces.
      DecodeColourBlock(block + 8, true, out);
      DecodeExplicitAlpha(block, out);
      if (formatCode == VN_COLORFORMAT_DXT2) Unpremultiply(out);
      return 0;
    case VN_COLORFORMAT_DXT4:
    case VN_COLORFORMAT_DXT5:
      DecodeColourBlock(block + 8, true, out);
      DecodeInterpolatedAlpha(block, out);
      // Needs the real alpha values already in out, so it comes last.
      if (formatCode == VN_COLORFORMAT_DXT4) Unpremultiply(out);
      return 0;
    case VN_COLORFORMAT_BC7:
    case VN_COLORFORMAT_BC7_SRGB:
      // Both BC7 codes give the same bytes; no sRGB conversion takes place here.
      DecodeBc7(block, out);
      return 0;
    default:
      return -1;
  }
}

namespace {

void Expand565(uint16_t v, int c[3]) {
  const int r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
  // Repeating the top bits in the low ones makes the full range reachable: 31 becomes 248 | 7 =
  // 255, and 16 becomes 128 | 4 = 132.
  c[0] = r << 3 | r >> 2;
  c[1] = g << 2 | g >> 4;
  c[2] = b << 3 | b >> 2;
}

// DXT1 chooses three colours and transparent black when the first
// endpoint is not above the second; the other formats always use four.
void DecodeColourBlock(const uint8_t* block, bool fourColour, uint8_t out[64]) {
  // Endpoints are little-endian and compared as raw 16-bit values, before expansion, since their
  // order carries the mode.
  const uint16_t e0 = static_cast<uint16_t>(block[0] | block[1] << 8), e1 = static_cast<uint16_t>(block[2] | block[3] << 8);
  int c[4][4];
  Expand565(e0, c[0]);
  Expand565(e1, c[1]);
  c[0][3] = c[1][3] = c[2][3] = c[3][3] = 255;
  if (fourColour || e0 > e1) {
    for (int i = 0; i < 3; ++i) {
      // With endpoint values 255 and 0, entries 2 and 3 become 170 and 85.
      c[2][i] = (2 * c[0][i] + c[1][i]) / 3;
      c[3][i] = (c[0][i] + 2 * c[1][i]) / 3;
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      c[2][i] = (c[0][i] + c[1][i]) / 2;
      c[3][i] = 0;
    }
    c[3][3] = 0;
  }
  // Two bits per pixel, pixel 0 in the lowest bits of byte 4. The casts keep the shift by 24 out
  // of signed arithmetic.
  const uint32_t indices = static_cast<uint32_t>(block[4]) | static_cast<uint32_t>(block[5]) << 8 |
                           static_cast<uint32_t>(block[6]) << 16 | static_cast<uint32_t>(block[7]) << 24;
  for (int i = 0; i < 16; ++i) {
    const int* colour = c[indices >> (2 * i) & 3];
    uint8_t* o = out + 4 * i;
    // The table is red first, while the output is blue first.
    o[0] = static_cast<uint8_t>(colour[2]);
    o[1] = static_cast<uint8_t>(colour[1]);
    o[2] = static_cast<uint8_t>(colour[0]);
    o[3] = static_cast<uint8_t>(colour[3]);
  }
}

void DecodeExplicitAlpha(const uint8_t* block, uint8_t out[64]) {
  for (int i = 0; i < 16; ++i) {
    // Two pixels share a byte, low nibble first: pixel 3 is the high nibble of byte 1. Multiplying
    // by 17 maps 0..15 onto 0..255, so 8 gives 136.
    const int a = block[i / 2] >> (4 * (i & 1)) & 15;
    out[4 * i + 3] = static_cast<uint8_t>(a * 17);
  }
}

// Replaces just the alpha bytes. The order of the two endpoints selects the table: first above
// second gives six steps between them, otherwise four steps plus fixed 0 and 255.
void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t out[64]) {
  int a[8];
  a[0] = block[0];
  a[1] = block[1];
  if (a[0] > a[1]) {
    // Endpoints 200 and 60 give a[2] = (6 * 200 + 60) / 7 = 180, down to a[7] = 80.
    for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1]) / 7;
  } else {
    // Endpoints 60 and 200 give a[2] = (4 * 60 + 200) / 5 = 88, up to a[5] = 172.
    for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1]) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  // The 3-bit indices cross byte borders (pixel 5 uses bits 15 to 17), so all 48 bits are gathered
  // into one integer first.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[4 * i + 3] = static_cast<uint8_t>(a[bits >> (3 * i) & 7]);
}

// DXT2 and DXT4 store colour multiplied by alpha.
void Unpremultiply(uint8_t out[64]) {
  for (int i = 0; i < 16; ++i) {
    uint8_t* o = out + 4 * i;
    const int a = o[3];
    // Alpha 0 would divide by zero, and 255 leaves the colour as it is.
    if (a == 0 || a == 255) continue;
    for (int k = 0; k < 3; ++k) {
      // Adding half of alpha rounds to nearest: colour 64 with alpha 128 gives 16384 / 128 = 128.
      // A colour above its alpha would exceed 255, hence the clamp.
      const int v = (o[k] * 255 + a / 2) / a;
      o[k] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

// ---- BC7

struct Bc7Mode {
  // Field widths in bits for one mode, apart from subsets, a count, and the two P-bit members,
  // which are flags. Zero means that the block has no such field.
  int subsets, partitionBits, rotationBits, selectionBits, colourBits, alphaBits, endpointPBits, sharedPBits,
      indexBits, secondIndexBits;
};
// Indexed by mode number. In each row the mode prefix, the fields and the indices less their
// anchor bits add up to exactly 128 bits, and DecodeBc7 relies on this to stay inside the block.
const Bc7Mode kBc7Modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Two-subset partitions: bit i is the subset of pixel i.
const uint16_t kBc7Partitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Three-subset partitions: two bits per pixel, pixel 0 lowest.
constexpr uint32_t P3(const char* s) {
  // Needs at least 16 digits of 0 to 2. A '1' at position 2 sets bit 4, which SubsetOf reads back
  // with a shift of 2 * pixel.
  uint32_t v = 0;
  for (int i = 0; i < 16; ++i) v |= static_cast<uint32_t>(s[i] - '0') << (2 * i);
  return v;
}
const uint32_t kBc7Partitions3[64] = {
    P3("0011001102212222"), P3("0001001122112221"), P3("0000200122112211"), P3("0222002200110111"),
    P3("0000000011221122"), P3("0011001100220022"), P3("0022002211111111"), P3("0011001122112211"),
    P3("0000000011112222"), P3("0000111111112222"), P3("0000111122222222"), P3("0012001200120012"),
    P3("0112011201120112"), P3("0122012201220122"), P3("0011011211221222"), P3("0011200122002220"),
    P3("0001001101121122"), P3("0111001120012200"), P3("0000112211221122"), P3("0022002200221111"),
    P3("0111011102220222"), P3("0001000122212221"), P3("0000001101220122"), P3("0000110022102210"),
    P3("0122012200110000"), P3("0012001211222222"), P3("0110122112210110"), P3("0000011012211221"),
    P3("0022110211020022"), P3("0110011020022222"), P3("0011012201220011"), P3("0000200022112221"),
    P3("0000000211221222"), P3("0222002200120011"), P3("0011001200220222"), P3("0120012001200120"),
    P3("0000111122220000"), P3("0120120120120120"), P3("0120201212010120"), P3("0011220011220011"),
    P3("0011112222000011"), P3("0101010122222222"), P3("0000000021212121"), P3("0022112200221122"),
    P3("0022001100220011"), P3("0220122102201221"), P3("0101222222220101"), P3("0000212121212121"),
    P3("0101010101012222"), P3("0222011102220111"), P3("0002111200021112"), P3("0000211221122112"),
    P3("0222011101110222"), P3("0002111211120002"), P3("0110011001102222"), P3("0000000021122112"),
    P3("0110011022222222"), P3("0022001100110022"), P3("0022112211220022"), P3("0000000000002112"),
    P3("0002000100020001"), P3("0222122202221222"), P3("0101222222222222"), P3("0111201122012220"),
};

// Anchor pixel of the second subset, by partition. These tables must match the partition tables
// entry for entry: a wrong anchor shifts the index bits that follow it.
const uint8_t kBc7Anchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                 15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
                                 15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
                                 6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15};
// With three subsets there are two further anchors, one from each of the next two tables.
const uint8_t kBc7Anchor3a[64] = {3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,
                                  3,  3,  8,  15, 3,  3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15,
                                  8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15,
                                  3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3};
const uint8_t kBc7Anchor3b[64] = {15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
                                  15, 8,  15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
                                  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
                                  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

// Weights out of 64 for 2-, 3- and 4-bit indices. The first is 0 and the last 64, so the end
// indices reproduce the endpoints exactly.
const uint8_t kWeights2[4] = {0, 21, 43, 64};
const uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Reads fields lowest bit first and advances position. There is no bounds check, so the widths
// asked for must fit the block.
struct BitReader {
  const uint8_t* data;
  int position;
  int Take(int count) {
    // A count of 0 returns 0 without moving, which lets DecodeBc7 ask for absent fields without a
    // test.
    int v = 0;
    for (int i = 0; i < count; ++i, ++position) v |= (data[position >> 3] >> (position & 7) & 1) << i;
    return v;
  }
};

int Interpolate(int a, int b, int index, int bits) {
  const int w = bits == 2 ? kWeights2[index] : bits == 3 ? kWeights3[index] : kWeights4[index];
  // The 32 rounds to nearest: from 0 to 255 with a 2-bit index of 1, (21 * 255 + 32) >> 6 = 84.
  return ((64 - w) * a + w * b + 32) >> 6;
}

// The partition comes from a field of at most 6 bits, so it stays within the 64 entries.
int SubsetOf(const Bc7Mode& mode, int partition, int pixel) {
  if (mode.subsets == 2) return kBc7Partitions2[partition] >> pixel & 1;
  if (mode.subsets == 3) return kBc7Partitions3[partition] >> (2 * pixel) & 3;
  return 0;
}

// An anchor's index is stored without its top bit, which is taken as 0. Pixel 0 is the anchor of
// the first subset.
bool IsAnchor(const Bc7Mode& mode, int partition, int pixel) {
  if (pixel == 0) return true;
  if (mode.subsets == 2) return pixel == kBc7Anchor2[partition];
  if (mode.subsets == 3) return pixel == kBc7Anchor3a[partition] || pixel == kBc7Anchor3b[partition];
  return false;
}

void DecodeBc7(const uint8_t* block, uint8_t out[64]) {
  // The mode is the number of zero bits below the lowest set bit: a first byte of 0x40 is mode 6.
  int modeNumber = 0;
  while (modeNumber < 8 && (block[0] >> modeNumber & 1) == 0) ++modeNumber;
  if (modeNumber == 8) {
    std::memset(out, 0, 64);  // a reserved mode decodes to transparent black
    return;
  }
  const Bc7Mode& mode = kBc7Modes[modeNumber];
  // Starts after the zeros and the set bit that ends them. From here the reads must follow the
  // stored order, since each one moves the shared position.
  BitReader bits{block, modeNumber + 1};
  const int partition = bits.Take(mode.partitionBits);
  const int rotation = bits.Take(mode.rotationBits);
  const int selection = bits.Take(mode.selectionBits);
  int endpoints[3][2][4] = {};  // subset, endpoint, r g b a
  // Values are grouped by channel: all reds for every subset and endpoint, then greens, then
  // blues, with alpha after them.
  for (int channel = 0; channel < 3; ++channel)
    for (int s = 0; s < mode.subsets; ++s)
      for (int e = 0; e < 2; ++e) endpoints[s][e][channel] = bits.Take(mode.colourBits);
  if (mode.alphaBits > 0)
    for (int s = 0; s < mode.subsets; ++s)
      for (int e = 0; e < 2; ++e) endpoints[s][e][3] = bits.Take(mode.alphaBits);
  int pBits[3][2] = {};
  if (mode.endpointPBits) {
    for (int s = 0; s < mode.subsets; ++s)
      for (int e = 0; e < 2; ++e) pBits[s][e] = bits.Take(1);
  } else if (mode.sharedPBits) {
    // One bit serves both endpoints of a subset.
    for (int s = 0; s < mode.subsets; ++s) pBits[s][0] = pBits[s][1] = bits.Take(1);
  }
  const bool hasP = mode.endpointPBits || mode.sharedPBits;
  for (int s = 0; s < mode.subsets; ++s) {
    for (int e = 0; e < 2; ++e) {
      for (int channel = 0; channel < 4; ++channel) {
        int width = channel < 3 ? mode.colourBits : mode.alphaBits;
        int v = endpoints[s][e][channel];
        // Must be tested before the P bit is added, or a mode without alpha would get an alpha
        // made of that bit alone.
        if (width == 0) {
          endpoints[s][e][channel] = 255;  // no alpha in this mode
          continue;
        }
        if (hasP) {
          // The P bit becomes the lowest bit of each stored channel of the endpoint, adding one
          // bit of precision.
          v = v << 1 | pBits[s][e];
          ++width;
        }
        // Widens to 8 bits by repeating the top bits: in mode 0, value 10 with P bit 1 is 21 in 5
        // bits, then 168 | 5 = 173.
        v <<= 8 - width;
        endpoints[s][e][channel] = v | v >> width;
      }
    }
  }
  // The whole primary set precedes the secondary one. Modes with a secondary set have one subset,
  // so pixel 0 is its sole anchor.
  int primary[16], secondary[16] = {};
  for (int i = 0; i < 16; ++i) primary[i] = bits.Take(mode.indexBits - (IsAnchor(mode, partition, i) ? 1 : 0));
  if (mode.secondIndexBits)
    for (int i = 0; i < 16; ++i) secondary[i] = bits.Take(mode.secondIndexBits - (i == 0 ? 1 : 0));
  for (int i = 0; i < 16; ++i) {
    const int s = SubsetOf(mode, partition, i);
    const int* e0 = endpoints[s][0];
    const int* e1 = endpoints[s][1];
    int colour[4];
    // Each index travels with its own width, because Interpolate picks the weight table by it.
    int colourIndex = primary[i], colourBits = mode.indexBits;
    int alphaIndex = primary[i], alphaBits = mode.indexBits;
    if (mode.secondIndexBits) {
      // The selection bit swaps which index set drives colour and alpha.
      if (selection) {
        colourIndex = secondary[i];
        colourBits = mode.secondIndexBits;
      } else {
        alphaIndex = secondary[i];
        alphaBits = mode.secondIndexBits;
      }
    }
    for (int channel = 0; channel < 3; ++channel)
      colour[channel] = Interpolate(e0[channel], e1[channel], colourIndex, colourBits);
    colour[3] = Interpolate(e0[3], e1[3], alphaIndex, alphaBits);
    // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It works on interpolated values
    // still in red-first order, so it must precede the output below.
    if (rotation != 0) {
      const int t = colour[3];
      colour[3] = colour[rotation - 1];
      colour[rotation - 1] = t;
    }
    uint8_t* o = out + 4 * i;
    o[0] = static_cast<uint8_t>(colour[2]);
    o[1] = static_cast<uint8_t>(colour[1]);
    o[2] = static_cast<uint8_t>(colour[0]);
    o[3] = static_cast<uint8_t>(colour[3]);
  }
}

}  // namespace
