// Shared by the X file tests: loading an image through LoadXFile, the
// project's X files, a frame by name, and a writer of binary X tokens for forged files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ModelTestSupport.h"

inline std::string XDataPath(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/data/x/" + name;
}
inline std::string XDataFile(const std::string& name) {
  std::vector<unsigned char> bytes = ReadFileBytes(XDataPath(name));
  return std::string(bytes.begin(), bytes.end());
}

inline const BaseFrame* FrameNamed(const ModelBase* base, const char* name) {
  for (int i = 0; i < base->frameCount; i++)
    if (std::strcmp(base->frames[i].name, name) == 0) return &base->frames[i];
  return nullptr;
}

class XFileTest : public ModelTest {
 protected:
  // A ModelBase from an X image; the data folder is the model's folder.
  int LoadX(const std::string& image) {
    ModelLoadParams params;
    InitModelLoadParams(&params);
    std::string copy = image;
    params.fileImage = copy.c_str();
    params.fileSize = static_cast<int>(image.size());
    std::string folder = XDataPath("");
    std::u16string wide(folder.begin(), folder.end());
    params.directory = wide.c_str();
    params.filePath = u"test.x";
    return LoadXFile(&params, 0);
  }
  // -1 with a log line equal to want among those written, and nothing left allocated.
  void ExpectRejected(const std::string& image, const std::string& want, const std::string& name) {
    int64_t before = TrackedTotalSize();
    int countBefore = TrackedCount();
    size_t mark = LogMark();
    EXPECT_EQ(LoadX(image), -1) << name;
    EXPECT_EQ(TrackedTotalSize(), before) << name;
    EXPECT_EQ(TrackedCount(), countBefore) << name;
    std::vector<std::string> lines = LogSince(mark);
    bool found = false;
    for (const std::string& line : lines) found = found || line == want;
    EXPECT_TRUE(found) << name << ": no line \"" << want << "\" in " << lines.size() << " lines"
                       << (lines.empty() ? std::string() : ", last \"" + lines.back() + "\"");
  }
};

inline const char kXTextHeader[] = "xof 0303txt 0032\n";

// Binary X tokens after a header of the given float size.
class XBinary {
 public:
  explicit XBinary(bool doubles = false) : doubles_(doubles) { out_ = doubles ? "xof 0303bin 0064" : "xof 0303bin 0032"; }
  XBinary& Name(const std::string& text) { return Token(1).U32(text.size()).Raw(text); }
  XBinary& String(const std::string& text) { return Token(2).U32(text.size()).Raw(text).Token(20); }
  XBinary& Ints(const std::vector<int>& values) {
    Token(6).U32(values.size());
    for (int v : values) U32(static_cast<uint32_t>(v));
    return *this;
  }
  XBinary& Floats(const std::vector<double>& values) {
    Token(7).U32(values.size());
    for (double v : values) {
      if (doubles_) {
        Raw(std::string(reinterpret_cast<const char*>(&v), 8));
      } else {
        float f = static_cast<float>(v);
        Raw(std::string(reinterpret_cast<const char*>(&f), 4));
      }
    }
    return *this;
  }
  XBinary& Open() { return Token(10); }
  XBinary& Close() { return Token(11); }
  // A data object's keyword, its name (may be empty) and "{".
  XBinary& Object(const std::string& keyword, const std::string& name = "") {
    Name(keyword);
    if (!name.empty()) Name(name);
    return Open();
  }
  XBinary& Token(uint16_t token) { return Raw(std::string(reinterpret_cast<const char*>(&token), 2)); }
  XBinary& U32(uint32_t v) { return Raw(std::string(reinterpret_cast<const char*>(&v), 4)); }
  XBinary& Raw(const std::string& bytes) {
    out_ += bytes;
    return *this;
  }
  const std::string& Image() const { return out_; }

 private:
  bool doubles_;
  std::string out_;
};

// A triangle mesh of one face in binary tokens, without its closing "}".
inline XBinary& XBinaryTriangle(XBinary& b) {
  return b.Object("Mesh").Ints({3}).Floats({0, 0, 0, 0, 1, 0, 1, 0, 0}).Ints({1, 3, 0, 1, 2});
}
