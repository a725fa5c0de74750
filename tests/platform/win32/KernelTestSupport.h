// Helpers of the platform suite: a scratch directory on the real file system
// and conversions between its POSIX and Win32 ("Z:\...") names.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vn_test {

// Converts names between UTF-8 and UTF-16 and gives a test a directory of its own that disappears
// with the object. ScratchDir keeps the POSIX path, from which at and win derive the names for the
// standard library and for the Win32 calls. Both conversions size their buffer for the longest
// result plus a terminator and then cut it to the length reported.
inline std::u16string widen(const std::string& utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, reinterpret_cast<LPWSTR>(out.data()), (int)out.size());
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

inline std::string narrow(const std::u16string& text) {
  // One UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair four for its two
  // units.
  std::string out(text.size() * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), (int)out.size(), nullptr, nullptr);
  // The length -1 makes the count include the terminator, which is dropped here; a failed call
  // returns 0 and leaves an empty string.
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

// "/tmp/x/y" -> u"Z:\tmp\x\y"
inline std::u16string winPath(const std::string& posix) {
  std::u16string out = u"Z:" + widen(posix);
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

// Owns the directory on disk: a copy would hold the same path, and whichever object went first
// would delete it for both.
struct ScratchDir {
  std::string posix;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vn_platform_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    posix = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(posix, ec);
  }
  std::string at(const std::string& name) const { return posix + "/" + name; }
  std::u16string win(const std::string& name = "") const { return winPath(name.empty() ? posix : at(name)); }
  // Makes no parent directories; they have to exist already.
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(at(name), std::ios::binary) << content;
  }
};

inline std::string readAll(const std::string& posix) {
  std::ifstream in(posix, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vn_test
