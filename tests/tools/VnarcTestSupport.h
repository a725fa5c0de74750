// Helpers of the vnarc tests: running the tool, trees of files on disk and
// their comparison.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace vnarc_test {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Runs command-line tools through the shell, generates repeatable file contents, and reads
// directory trees into maps that can be compared with ==. RunTool quotes its arguments, sends
// stdout and stderr to numbered files in the test directory, reads them back with Slurp and
// deletes them before it returns. WriteFile and the byte generators create the inputs,
// MakeSourceTree combines them into one fixed tree, and Snapshot reads such a tree back.
struct RunResult {
  bool exited = false;  // false: killed by a signal
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // A file that cannot be opened gives an empty string, just as an empty file does.
  return ss.str();
}

// Runs a tool with the arguments in the directory `cwd`.
inline RunResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                         const std::string& cwd = TestDirectory()) {
  static int serial = 0;
  const std::string base = TestDirectory() + "/.run" + std::to_string(++serial);
  // If the cd fails, the tool does not run. The tool and the output files are looked up after the
  // cd, so their paths must not be relative when `cwd` is another folder.
  std::string command = "cd " + Quote(cwd) + " && " + Quote(tool);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " >" + Quote(base + ".out") + " 2>" + Quote(base + ".err");
  int raw = std::system(command.c_str());
  RunResult r;
  // The shell reports a killed child as 128 + signal.
  r.exited = raw != -1 && WIFEXITED(raw) && WEXITSTATUS(raw) < 128;
  // Keeps the shell's code even for a killed child: signal 11 gives 139 here with `exited` false.
  // It is -1 when no exit code exists at all.
  r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Slurp(base + ".out");
  r.err = Slurp(base + ".err");
  fs::remove(base + ".out");
  fs::remove(base + ".err");
  return r;
}

inline RunResult RunVnarc(const std::vector<std::string>& args, const std::string& cwd = TestDirectory()) {
  return RunTool(VN_VNARC_PATH, args, cwd);
}

inline Bytes RandomBytes(size_t n, unsigned seed) {
  // The C++ standard fixes the sequence of mt19937 but not the results of its distributions, so
  // the raw numbers are used to get the same bytes everywhere.
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(rng());
  return out;
}

inline Bytes TextBytes(size_t n, unsigned seed) {
  static const char* kWords[] = {"Material", "Object", "vertex", "face", "uv", "1.000", "-0.250", "\r\n", "{", "}"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    std::string w = kWords[rng() % 10];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(' ');
  }
  // The loop runs past n by up to a word, and the cut may leave the last word incomplete.
  out.resize(n);
  return out;
}

inline Bytes LetterBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  // Only 26 of 256 byte values occur, about 4.7 bits of information per byte, but with few long
  // repeats.
  for (auto& b : out) b = static_cast<unsigned char>('A' + rng() % 26);
  return out;
}

inline void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Relative path ("a/b/c.txt", directories with a trailing '/') -> bytes.
inline std::map<std::string, Bytes> Snapshot(const fs::path& root) {
  std::map<std::string, Bytes> out;
  // The iterator lists a linked folder but does not descend into it. The map sorts by path, so the
  // order of the walk does not affect a comparison.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      out[rel + "/"] = {};
    } else {
      std::string s = Slurp(it->path().string());
      out[rel] = Bytes(s.begin(), s.end());
    }
  }
  return out;
}

// The source tree of the round trips: nested folders, names in mixed case
// and in Japanese, compressible, random, Huffman-friendly and empty files:
// between them every stored form.
inline void MakeSourceTree(const fs::path& root) {
  WriteFile(root / "ReadMe.TXT", TextBytes(3000, 1));
  // Must stay longer than 100001 bytes, because the round-trip test reads this file from that
  // offset.
  WriteFile(root / "lower.txt", TextBytes(120000, 2));
  WriteFile(root / "Noise.BIN", RandomBytes(70000, 3));
  WriteFile(root / "Letters.dat", LetterBytes(90000, 4));
  WriteFile(root / "empty", Bytes{});
  WriteFile(root / "one", Bytes{'1'});
  std::string line = "the same line again and again\n", repeated;
  while (repeated.size() < 50000) repeated += line;
  // The line has 30 characters, so the loop stops after 1667 of them with 50010 bytes.
  WriteFile(root / "Repeat.log", Bytes(repeated.begin(), repeated.end()));
  WriteFile(root / "Models" / "Chara.mqo", TextBytes(40000, 5));
  WriteFile(root / "Models" / "Tex" / "Skin.PNG", RandomBytes(5000, 6));
  WriteFile(root / "Models" / "Tex" / "deep" / "er" / "Leaf.txt", LetterBytes(700, 7));
  WriteFile(root / "MiXeD" / "CaSe.Bin", LetterBytes(3000, 8));
  // The tree is packed with code 932 as well as 65001, so each name in it must be writable in
  // both.
  WriteFile(root / "テスト" / "データ.txt", TextBytes(6000, 9));
  fs::create_directories(root / "EmptyDir");
}

}  // namespace vnarc_test
