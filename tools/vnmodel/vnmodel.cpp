// vnmodel: writes MV1 binary files from any model the library loads, and
// prints what a model holds. Loading goes through the library's loader order
// without graphics, so the textures travel as the file images they were
// read from; a failure prints the reasons the library logged.
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Encoders.h"
#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnASyncLoad.h"
#include "file/VnFile.h"
#include "model/VnModel.h"
#include "model/VnModelMv1.h"

namespace {

// Main turns the arguments into one command. Info and Convert each load the model through
// LoadBase, work on the ModelBase behind the handle and delete the handle when they no longer need
// it. Info measures the frames and triangle lists, while Convert serialises the base, LZ-codes the
// image and writes it behind the mark. Failures depend on the log: main sets up its folder and
// counts the start-up lines in gLogLinesAtStart, and Fail closes the log and prints the lines
// after that count.
const char kUsage[] =
    "usage: vnmodel convert IN OUT.mv1 [--chain-depth N]\n"
    "       vnmodel info FILE\n"
    "       vnmodel --help\n"
    "\n"
    "  convert          writes OUT.mv1 from any model file the library loads (MQO, MQOZ, MV1)\n"
    "  info             prints frames, meshes, materials, textures, triangles (after triangulation,\n"
    "                   double-sided copies included), vertices (of the triangle lists) and\n"
    "                   bounds X0 Y0 Z0 X1 Y1 Z1 (the bind pose in world space), one per line\n"
    "  --chain-depth N  LZ match candidates tried per position, 1-4096 (default 32)\n"
    "  --help           this text\n";

std::string gLogFolder;
size_t gLogLinesAtStart = 0;  // lines the start-up wrote, which are no reason

// Reads the whole log afresh on each call; a file that cannot be opened gives no lines. Empty
// lines are kept, because Fail uses gLogLinesAtStart as an index into a later result and the
// numbering must not shift.
std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  std::ifstream in(gLogFolder + "/Log.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    // The prefix goes only when everything before the first colon is digits. "1523:\tno file" has
    // its colon and its first non-digit both at 4, so the text starts at 5 and the tab is skipped
    // next; "Z:/a.mqo" has them at 1 and 0 and stays whole.
    size_t start = colon != std::string::npos && line.find_first_not_of("0123456789") == colon ? colon + 1 : 0;
    while (start < line.size() && line[start] == '\t') start++;
    lines.push_back(line.substr(start));
  }
  return lines;
}

// The limit is in bytes, not in char16_t units: a 19-character folder becomes 21 units with "Z:",
// 22 with the terminator, and so needs 44 bytes. Widening byte by byte is enough because the
// mkdtemp template is plain ASCII.
int LogFolder(char16_t* folder, size_t bytes) {
  std::u16string wide = u"Z:";
  for (char c : gLogFolder) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  if ((wide.size() + 1) * 2 > bytes) return -1;
  std::memcpy(folder, wide.c_str(), (wide.size() + 1) * 2);
  return 0;
}

// UTF-16 never needs more units than UTF-8 has bytes, so size + 1 units hold the text and its
// terminator. The returned byte count includes that terminator: "ab" gives 6 bytes, and 6 / 2 - 1
// leaves 2 units. A result of zero or less gives an empty string.
std::u16string Widen(const std::string& utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  int bytes = ConvertString(utf8.c_str(), -1, VN_CHARCODE_UTF8, out.data(), out.size() * 2, VN_CHARCODE_UTF16LE);
  out.resize(bytes > 0 ? static_cast<size_t>(bytes) / 2 - 1 : 0);
  return out;
}

// What the library logged, without the time stamps, as the reason.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vnmodel: %s\n", message.c_str());
  // The log is closed before LogLines opens the same file. After a failure inside Main, main still
  // goes through its own clean-up and calls LogClose again.
  LogClose();
  const std::vector<std::string> lines = LogLines();
  for (size_t i = gLogLinesAtStart; i < lines.size(); i++)
    if (!lines[i].empty()) std::fprintf(stderr, "vnmodel: %s\n", lines[i].c_str());
  return 1;
}

// Exit status 2 separates a bad command line from the 1 that Fail returns for failed work; the log
// is not consulted here.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "vnmodel: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// The base of a model file, or -1.
int LoadBase(const std::string& path) {
  return MV1LoadModelBaseFile(Widen(path).c_str());
}

// Grows a box over the world position of each frame's points. The box starts inverted, so the
// first point sets both corners.
void Bounds(const ModelBase* base, float lo[3], float hi[3]) {
  for (int k = 0; k < 3; k++) lo[k] = FLT_MAX, hi[k] = -FLT_MAX;
  // Adds a weighted transform of p to out, with row 3 of the matrix as the translation, so the
  // caller must clear out first. Weights of 0.5 on two bones that put a point at x 2 and x 4 add
  // up to 3.
  auto add = [&](const float p[3], const Matrix4x3& m, float weight, float out[3]) {
    for (int c = 0; c < 3; c++) out[c] += weight * (p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c]);
  };
  for (int f = 0; f < base->frameCount; f++) {
    const BaseFrame& frame = base->frames[f];
    for (int p = 0; p < frame.positionCount; p++) {
      // Each record holds three floats and, from byte 12 on, pairs of a bone index and a weight.
      // The index is an int32 and the weight is float bits, hence the memcpy below.
      const uint8_t* at = frame.positions + static_cast<size_t>(p) * frame.positionStride;
      const float* position = reinterpret_cast<const float*>(at);
      const int32_t* pairs = reinterpret_cast<const int32_t*>(at + 12);
      float world[3] = {0, 0, 0};
      // A skinned position sits where its bones put it: offset, then the bone's bind pose.
      if (frame.maxBoneWeights > 0 && pairs[0] >= 0) {
        // The list ends at maxBoneWeights or at the first negative index, whichever comes first.
        // An index picks an entry of the frame's own skinBones, and that entry names the frame
        // whose bind pose applies.
        for (int k = 0; k < frame.maxBoneWeights && pairs[2 * k] >= 0; k++) {
          const BaseSkinBone& bone = frame.skinBones[pairs[2 * k]];
          float weight, local[3] = {0, 0, 0};
          std::memcpy(&weight, &pairs[2 * k + 1], 4);
          // The offset step uses weight 1 so that the bone's weight counts once, in the step after
          // it.
          add(position, bone.offset, 1, local);
          add(local, base->frames[bone.frame].initialWorld, weight, world);
        }
      } else {
        add(position, frame.initialWorld, 1, world);
      }
      for (int k = 0; k < 3; k++) {
        if (world[k] < lo[k]) lo[k] = world[k];
        if (world[k] > hi[k]) hi[k] = world[k];
      }
    }
  }
  // Still inverted means no point was added, and the box becomes all zeros instead of printing
  // FLT_MAX. One axis is enough to test, since each point updates all three.
  if (lo[0] > hi[0])
    for (int k = 0; k < 3; k++) lo[k] = hi[k] = 0;
}

int Info(const std::string& path) {
  const int handle = LoadBase(path);
  ModelBase* base = GetModelBase(handle);
  if (base == nullptr) return Fail("cannot load " + path);
  int vertices = 0;
  for (int i = 0; i < base->triangleListCount; i++) vertices += base->triangleLists[i].vertexCount;
  float lo[3], hi[3];
  Bounds(base, lo, hi);
  std::printf("frames %d\nmeshes %d\nmaterials %d\ntextures %d\ntriangles %d\nvertices %d\n", base->frameCount,
              base->meshCount, base->materialCount, base->textureCount, base->triangleCount, vertices);
  std::printf("bounds %.6g %.6g %.6g %.6g %.6g %.6g\n", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  MV1DeleteModelBase(handle);
  return 0;
}

int Convert(const std::string& in, const std::string& out, int chainDepth) {
  const int handle = LoadBase(in);
  ModelBase* base = GetModelBase(handle);
  if (base == nullptr) return Fail("cannot load " + in);
  void* image = nullptr;
  size_t size = 0;
  const int serialised = MV1SerializeModelBase(base, &image, &size);
  // The serialised image is all that is needed from here on, so the model is released before the
  // result is even checked.
  MV1DeleteModelBase(handle);
  if (serialised != 0) return Fail("cannot write " + out);
  LzEncodeOptions options;
  options.chainDepth = chainDepth;
  std::vector<uint8_t> stream = LzEncode(static_cast<const uint8_t*>(image), size, options);
  VN_FREE(image);
  if (stream.empty()) return Fail(in + " is too large for one MV1 file");
  // The output is opened, and so truncated, only after loading and coding have succeeded; an
  // earlier failure leaves an existing file as it was.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(kMv1Mark, 4);
  file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  // Closing flushes the last buffered bytes, so the test below also catches a write error that
  // shows up only then.
  file.close();
  if (!file) return Fail("cannot write " + out);
  return 0;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is looked for before anything is parsed, so it wins even next to a wrong option or a
  // missing command.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  int chainDepth = 32;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i] == "--chain-depth") {
      if (i + 1 >= args.size()) return UsageError("--chain-depth needs a number");
      char* end = nullptr;
      const long value = std::strtol(args[++i].c_str(), &end, 10);
      // Trailing text such as "32x" leaves *end non-zero, and an empty argument gives 0, which is
      // below the range.
      if (*end != 0 || value < 1 || value > 4096) return UsageError("--chain-depth takes 1-4096");
      chainDepth = static_cast<int>(value);
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      // A lone "-" does not get here: it counts as a positional argument.
      return UsageError("unknown option " + args[i]);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.empty()) return UsageError("no command");
  const std::string& command = positional[0];
  if (command == "info") {
    if (positional.size() != 2) return UsageError("info takes one file");
    return Info(positional[1]);
  }
  if (command == "convert") {
    if (positional.size() != 3) return UsageError("convert takes IN and OUT");
    return Convert(positional[1], positional[2], chainDepth);
  }
  return UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  // The library's log goes to a folder of its own; its lines are the reasons a failure prints.
  char folder[] = "/tmp/vnmodel-XXXXXX";
  // mkdtemp replaces the X characters in place, so folder has to be a writable array and not a
  // pointer to a literal.
  if (mkdtemp(folder) == nullptr) return Fail("cannot make a folder for the log");
  gLogFolder = folder;
  EnsureSystemApi();
  SetLogFolderQuery(LogFolder);
  AsyncInit(WinAPI.GetCurrentThreadId());
  InitCharCodeModule();
  DetectNarrowCharCode();
  InitModelSystem();
  gLogLinesAtStart = LogLines().size();
  // The result is held back so that the clean-up below runs after a failed command too.
  const int result = Main(argc, argv);
  TermModelSystem();
  LogClose();
  std::error_code ignored;
  // With an error_code the removal does not throw, and a folder that cannot be removed leaves the
  // exit status unchanged.
  std::filesystem::remove_all(gLogFolder, ignored);
  return result;
}
