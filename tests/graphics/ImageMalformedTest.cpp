// Broken image files: every decoder rejects truncated files, forged sizes,
// palette indices past the palette and malformed headers with -1, reads and
// writes nothing outside its buffers (the sanitizer build and the fuzz
// targets watch that) and leaves no tracked memory behind.
#include <zlib.h>

#include "ImageFixtures.h"
#include "ImageTestSupport.h"

namespace {

using imagefixture::Bytes;

struct Outcome {
  int result;
  bool leaked;
};

Outcome Decode(const std::vector<uint8_t>& bytes, size_t size) {
  const imagetest::TrackedUse before;
  BaseImage image{};
  const int result = LoadBaseImage(nullptr, bytes.data(), static_cast<int64_t>(size), 0, &image);
  ReleaseBaseImage(&image);
  return Outcome{result, TrackedTotalSize() != before.bytes || TrackedCount() != before.count};
}

void BigEndian32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PngChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  BigEndian32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  BigEndian32(out, static_cast<uint32_t>(crc32(0, out->data() + start, static_cast<uInt>(out->size() - start))));
}

// A PNG from raw rows (each with its filter byte), written here so that
// sizes, palettes and chunks can be forged.
std::vector<uint8_t> Png(uint32_t width, uint32_t height, int depth, int colourType, const std::vector<uint8_t>& rows,
                         const std::vector<uint8_t>& plte = {}, const std::vector<uint8_t>& trns = {}) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  BigEndian32(&ihdr, width);
  BigEndian32(&ihdr, height);
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType), 0, 0, 0});
  PngChunk(&png, "IHDR", ihdr);
  if (!plte.empty()) PngChunk(&png, "PLTE", plte);
  if (!trns.empty()) PngChunk(&png, "tRNS", trns);
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9);
  packed.resize(packedSize);
  PngChunk(&png, "IDAT", packed);
  PngChunk(&png, "IEND", {});
  return png;
}

struct TruncationCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  // Trailing bytes a reader may do without: a TGA 2.0 footer, the end-of-
  // bitmap mark after the last line end of RLE8 data, a TIFF's tag values
  // that decoding does not use (kTiffTail: everything past its directory).
  size_t optionalTail;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const TruncationCase& c, std::ostream* os) { *os << c.name; }
constexpr size_t kTiffTail = ~size_t{0};

// Where the first directory of a classic little-endian TIFF ends.
size_t TiffDirectoryEnd(const std::vector<uint8_t>& b) {
  const size_t at = b[4] | b[5] << 8 | b[6] << 16 | static_cast<size_t>(b[7]) << 24;
  const size_t count = b[at] | b[at + 1] << 8;
  return at + 2 + count * 12 + 4;
}

std::vector<uint8_t> MagickFile(const char* options, const char* file) {
  const int width = 19, height = 11;
  EXPECT_TRUE(imagetest::MagickWrite(imagetest::Pattern(width, height, true), width, height, options, file));
  return imagetest::ReadBytes(std::string(file).substr(std::string(file).find(':') + 1));
}

const TruncationCase kTruncations[] = {
    {"png_rgba", [] { return MagickFile("", "PNG32:t.png"); }, 0},
    {"png_palette", [] { return MagickFile("", "PNG8:t8.png"); }, 0},
    {"png_interlaced_16", [] { return MagickFile("-interlace PNG -depth 16", "PNG64:t16.png"); }, 0},
    {"bmp_24", [] { return MagickFile("-alpha off", "BMP3:t.bmp"); }, 0},
    {"bmp_rle8", [] { return MagickFile("-alpha off -type Palette -compress RLE", "BMP3:trle.bmp"); }, 2},
    {"tga_rle", [] { return MagickFile("-compress RLE", "TGA:t.tga"); }, 26},
    {"jpeg", [] { return MagickFile("-alpha off", "JPEG:t.jpg"); }, 0},
    {"jpeg_progressive", [] { return MagickFile("-alpha off -interlace JPEG", "JPEG:tp.jpg"); }, 0},
    {"tiff", [] { return MagickFile("-compress LZW -endian LSB", "TIFF:t.tif"); }, kTiffTail},
    {"dds_dxt5", [] { return MagickFile("-define dds:compression=dxt5 -define dds:mipmaps=0", "DDS:t.dds"); }, 0},
    {"dds_plain", [] { return MagickFile("-define dds:compression=none -define dds:mipmaps=0", "DDS:tp.dds"); }, 0},
    {"bgra", [] { return imagefixture::Bgra(0x08080808, 5, 3, std::vector<uint8_t>(60, 7)); }, 0},
};

class ImageTruncation : public ::testing::TestWithParam<TruncationCase> {
 protected:
  static void SetUpTestSuite() { Decode({1, 2, 3}, 3); }  // the log's first open is no leak
};

// Every cut of the file fails cleanly; a cut in an optional tail may still decode.
TEST_P(ImageTruncation, EveryCutIsRejectedWithoutLeaks) {
  const std::vector<uint8_t> bytes = GetParam().make();
  ASSERT_GT(bytes.size(), 64u);
  ASSERT_EQ(Decode(bytes, bytes.size()).result, 0);
  const size_t tail = GetParam().optionalTail;
  const size_t required = tail == kTiffTail ? TiffDirectoryEnd(bytes) : bytes.size() - tail;
  const size_t step = bytes.size() / 400 + 1;
  for (size_t cut = 1; cut < bytes.size(); cut += cut < 200 ? 1 : step) {
    // A copy of exactly the cut length, so that a read past it is a read past the block.
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
    const Outcome outcome = Decode(part, part.size());
    if (cut < required) {
      EXPECT_EQ(outcome.result, -1) << "cut at " << cut;
    }
    EXPECT_FALSE(outcome.leaked) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ImageTruncation, ::testing::ValuesIn(kTruncations),
                         [](const ::testing::TestParamInfo<TruncationCase>& info) { return std::string(info.param.name); });

// Headers that claim more than the data holds or than any image may be.
TEST(ImageMalformed, ForgedSizesAndFields) {
  const std::vector<uint8_t> rows = {0, 1, 2, 3, 0, 4, 5, 6};  // 1 x 2 RGB
  std::vector<uint8_t> bmp = imagefixture::Bmp(2, 2, 24, 0, {}, std::vector<uint8_t>(16, 9));
  std::vector<uint8_t> tga = imagefixture::Tga(2, 2, 2, 24, 0x20, std::vector<uint8_t>(12, 9));
  const imagefixture::DdsFormat dxt1{0x4, imagefixture::FourCC("DXT1"), 0, 0, 0, 0, 0};
  std::vector<uint8_t> dds = imagefixture::Dds(8, 8, 0, dxt1, std::vector<uint8_t>(32, 0));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto with32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  auto with16 = [](std::vector<uint8_t> b, size_t at, int v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
  };
  cases.push_back({"bmp width beyond data", with32(bmp, 18, 1000)});
  cases.push_back({"bmp huge width", with32(bmp, 18, 0x7FFFFFFF)});
  cases.push_back({"bmp height INT_MIN", with32(bmp, 22, 0x80000000)});
  cases.push_back({"bmp zero width", with32(bmp, 18, 0)});
  cases.push_back({"bmp pixel offset past end", with32(bmp, 10, 0xFFFFFFF0)});
  cases.push_back({"bmp header size past end", with32(bmp, 14, 0x10000)});
  cases.push_back({"bmp bits 7", with16(bmp, 28, 7)});
  cases.push_back({"bmp 4-bit rle", with32(with16(bmp, 28, 8), 30, 2)});
  cases.push_back({"tga width beyond data", with16(tga, 12, 300)});
  cases.push_back({"tga depth 8 true colour", [&] { auto b = tga; b[16] = 8; return b; }()});
  cases.push_back({"tga map without entries", [&] { auto b = tga; b[1] = 1; b[2] = 1; b[16] = 8; return b; }()});
  cases.push_back({"dds height beyond data", with32(dds, 12, 4096)});
  cases.push_back({"dds huge size", with32(with32(dds, 12, 0xFFFFFFFF), 16, 0xFFFFFFFF)});
  cases.push_back({"dds unknown fourcc", with32(dds, 84, imagefixture::FourCC("ABCD"))});
  cases.push_back({"dds header size", with32(dds, 4, 100)});
  cases.push_back({"dds unknown d3dformat", with32(dds, 84, 99)});
  cases.push_back({"bgra height beyond data", imagefixture::Bgra(0x08080808, 2, 1000, std::vector<uint8_t>(8, 1))});
  cases.push_back({"bgra negative width", imagefixture::Bgra(0x08080808, -2, 1, std::vector<uint8_t>(8, 1))});
  cases.push_back({"png 30000 x 30000 from 8 rows", Png(30000, 30000, 8, 2, rows)});
  cases.push_back({"png rows missing", Png(1, 5, 8, 2, rows)});
  cases.push_back({"png zero width", Png(0, 2, 8, 2, rows)});
  cases.push_back({"png width 2^31", Png(0x80000000u, 2, 8, 2, rows)});
  cases.push_back({"png bad depth", Png(1, 2, 3, 2, rows)});
  cases.push_back({"png bad filter", Png(1, 2, 8, 2, {5, 1, 2, 3, 0, 4, 5, 6})});
  cases.push_back({"png palette missing", Png(1, 2, 8, 3, {0, 0, 0, 0})});
  {
    std::vector<uint8_t> png = Png(1, 2, 8, 2, rows);
    png[png.size() - 20] ^= 0x40;  // inside the IDAT data: the CRC no longer matches
    cases.push_back({"png bad crc", png});
  }
  {
    std::vector<uint8_t> png = Png(1, 2, 8, 2, rows);
    std::vector<uint8_t> ihdr(png.begin() + 8, png.begin() + 33);
    png.insert(png.begin() + 33, ihdr.begin(), ihdr.end());
    cases.push_back({"png second IHDR", png});
  }
  for (const Case& c : cases) {
    const Outcome outcome = Decode(c.bytes, c.bytes.size());
    EXPECT_EQ(outcome.result, -1) << c.name;
    EXPECT_FALSE(outcome.leaked) << c.name;
  }
}

// A palette index past the palette's entries rejects the file.
TEST(ImageMalformed, PaletteIndicesPastThePalette) {
  const std::vector<uint8_t> twoEntries = {0, 0, 255, 0, 0, 255, 0, 0};
  const std::vector<uint8_t> cases[] = {
      imagefixture::Bmp(2, 1, 8, 0, twoEntries, {1, 2, 0, 0}),
      imagefixture::Bmp(2, 1, 8, 1, twoEntries, {2, 1, 0, 1}),           // an RLE run of index 1 is fine...
      imagefixture::Bmp(2, 1, 8, 1, twoEntries, {0, 3, 1, 5, 0, 0, 0, 1}),  // ...an absolute run with 5 is not
      imagefixture::Tga(1, 2, 1, 8, 0x20, {0, 2}, {1, 2, 3, 4, 5, 6}, 24),
      Png(2, 1, 8, 3, {0, 0, 2}, {1, 2, 3, 4, 5, 6}),
      Png(8, 1, 1, 3, {0, 0x01}, {1, 2, 3}),  // 1-bit index 1, one entry
  };
  const int expected[] = {-1, 0, -1, -1, -1, -1};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Outcome outcome = Decode(cases[i], cases[i].size());
    EXPECT_EQ(outcome.result, expected[i]) << "case " << i;
    EXPECT_FALSE(outcome.leaked) << "case " << i;
  }
}

// Every allocation of a decode may fail: the decode fails, nothing leaks.
TEST(ImageMalformed, AllocationFailuresLeakNothing) {
  const int width = 21, height = 9;
  const std::vector<uint8_t> pattern = imagetest::Pattern(width, height, true);
  for (const char* file : {"PNG32:f.png", "PNG64:f16.png", "BMP3:f.bmp", "TGA:f.tga", "JPEG:f.jpg", "TIFF:f.tif",
                           "DDS:f.dds"}) {
    ASSERT_TRUE(imagetest::MagickWrite(pattern, width, height, "", file));
    const std::vector<uint8_t> bytes = imagetest::ReadBytes(std::string(file).substr(std::string(file).find(':') + 1));
    BaseImageLoadOptions options{};
    options.convertToPlain = 1;
    options.useKeyColor = 1;
    for (int n = 1; n < 12; ++n) {
      const imagetest::TrackedUse before;
      BaseImage image{};
      TrackedFailNthAlloc(n);
      const int result = LoadBaseImage(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), 0, &image, &options);
      TrackedFailNthAlloc(0);
      ReleaseBaseImage(&image);
      EXPECT_TRUE(result == 0 || result == -1);
      EXPECT_EQ(TrackedTotalSize(), before.bytes) << file << " allocation " << n;
      EXPECT_EQ(TrackedCount(), before.count) << file << " allocation " << n;
    }
  }
}

}  // namespace
