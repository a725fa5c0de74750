// Helpers of the image decoding tests: patterns, files written by the
// system's own encoders (ImageMagick, libtiff and libjpeg tools) and their
// reference pixels, loads through LoadBaseImage and pixel comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/VnMemory.h"
#include "graphics/VnGraphicsBaseImage.h"

namespace imagetest {

// RGBA8 pattern: smooth colour ramps, alpha ramps across the image, with a
// few fully transparent and fully opaque pixels.
inline std::vector<uint8_t> Pattern(int width, int height, bool withAlpha) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 255);
      p[3] = withAlpha ? static_cast<uint8_t>((x + y) % 5 == 0 ? 0 : (x * 3 + y * 11) % 2 ? 255 : (x * 40) & 255)
                       : 255;
    }
  }
  return rgba;
}

// A pattern of few colours (for palette files): 6 colours, alpha 0 or 255.
inline std::vector<uint8_t> FewColours(int width, int height, bool withAlpha) {
  static const uint8_t colours[6][3] = {{255, 0, 0}, {0, 200, 0}, {10, 20, 250}, {255, 255, 255}, {0, 0, 0},
                                        {128, 64, 32}};
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const uint8_t* c = colours[(x / 3 + y) % 6];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = withAlpha && (x + 2 * y) % 7 == 0 ? 0 : 255;
    }
  }
  return rgba;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  fclose(f);
  return bytes;
}

inline std::string Run(const std::string& command) {
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return output;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, got);
  if (pclose(p) != 0) output = "<failed>";
  return output;
}

// The pixels of an image file as ImageMagick decodes it: RGBA8, top row first.
inline std::vector<uint8_t> MagickPixels(const std::string& path, int* width, int* height) {
  const std::string size = Run("identify -format '%w %h' '" + path + "[0]'");
  *width = *height = 0;
  if (sscanf(size.c_str(), "%d %d", width, height) != 2) return {};
  const std::string raw = Run("convert '" + path + "[0]' -depth 8 rgba:-");
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

// Writes rgba (width x height) through ImageMagick with the given options
// into path; true when it wrote the file.
inline bool MagickWrite(const std::vector<uint8_t>& rgba, int width, int height, const std::string& options,
                        const std::string& path) {
  WriteBytes("source.rgba", rgba);
  const std::string command = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                              " -depth 8 rgba:source.rgba " + options + " '" + path + "' 2>&1";
  return Run(command).empty() && !ReadBytes(path.substr(path.find(':') + 1)).empty();
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Loads from memory, the image made plain; the test fails on -1.
inline BaseImage LoadPlain(const std::vector<uint8_t>& bytes) {
  BaseImage image{};
  BaseImageLoadOptions options{};
  options.convertToPlain = 1;
  EXPECT_EQ(LoadBaseImage(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), 0, &image, &options), 0);
  return image;
}

// Largest channel difference between the image (flattened on black, as a
// screen shows it with alpha blending) and reference RGBA pixels (same).
inline int MaxFlattenedDifference(const BaseImage& image, const std::vector<uint8_t>& reference) {
  if (reference.size() != static_cast<size_t>(image.width) * image.height * 4) return 1000;
  int worst = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      int c[4];
      if (ReadBaseImagePixel(&image, x, y, c) < 0) return 1000;
      const uint8_t* r = &reference[(static_cast<size_t>(y) * image.width + x) * 4];
      for (int i = 0; i < 3; ++i) {
        const int d = std::abs(c[i] * c[3] / 255 - r[i] * r[3] / 255);
        if (d > worst) worst = d;
      }
      const int da = std::abs(c[3] - r[3]);
      if (da > worst) worst = da;
    }
  }
  return worst;
}

// Tracked memory in use, to check that a failed decode leaves nothing behind.
struct TrackedUse {
  int64_t bytes = TrackedTotalSize();
  int count = TrackedCount();
};

}  // namespace imagetest
