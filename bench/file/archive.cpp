// Reading every file of a 200 MiB tree of 2,000 files through the
// file-access table (FileOpen / FileRead / FileClose): from an archive that
// stands in for the folder (stored, and coded with LZ and Huffman) against
// the same files as plain files (looked for in archives first, as always,
// and with the plain-files-first setting). The peer is PhysicsFS reading the
// same folder mounted as a directory, and zip files of it made by `zip -6`
// and `zip -0`; the rounds are interleaved (--benchmark_enable_random_interleaving).
// The tree and the archives are made in a temporary directory when the
// benchmark starts and removed at the end.
#include <benchmark/benchmark.h>
#include <physfs.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ArchiveWriter.h"
#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "file/VnArchive_.h"
#include "file/VnFile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr size_t kReadChunk = 1 << 20;

constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr int64_t kTotalBytes = int64_t{200} << 20;

// Sizes of 20 to 180 KiB; the last file makes the total 200 MiB.
size_t FileSize(int index) {
  static std::vector<size_t> sizes;
  if (sizes.empty()) {
    int64_t sum = 0;
    for (int i = 0; i < kFiles; ++i) {
      sizes.push_back((20 + static_cast<size_t>(i * 7919 % 161)) * 1024);
      sum += static_cast<int64_t>(sizes.back());
    }
    sizes.back() = static_cast<size_t>(static_cast<int64_t>(sizes.back()) + kTotalBytes - sum);
  }
  return sizes[static_cast<size_t>(index)];
}

// Per file: a third text-like (LZ finds plenty), a third letters (Huffman
// gains), a third random.
std::vector<uint8_t> FileData(int index) {
  std::mt19937 rng(static_cast<unsigned>(index) * 2654435761u);
  const size_t size = FileSize(index);
  std::vector<uint8_t> out(size);
  switch (index % 3) {
    case 0: {
      static const char* kWords[] = {"vertex ", "face ", "0.125000 ", "-3.500000 ", "Material ", "\r\n", "uv ", "{ "};
      size_t at = 0;
      while (at < size) {
        const char* w = kWords[rng() % 8];
        while (*w && at < size) out[at++] = static_cast<uint8_t>(*w++);
      }
      break;
    }
    case 1:
      for (auto& b : out) b = static_cast<uint8_t>('a' + rng() % 20);
      break;
    default:
      for (auto& b : out) b = static_cast<uint8_t>(rng());
      break;
  }
  return out;
}

std::u16string Widen(const std::string& utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  int n = ConvertString(utf8.c_str(), -1, VN_CHARCODE_UTF8, out.data(), out.size() * 2, VN_CHARCODE_UTF16LE);
  out.resize(n > 0 ? static_cast<size_t>(n) / 2 - 1 : 0);
  for (char16_t& c : out) c = c == u'/' ? u'\\' : c;
  return u"Z:" + out;
}

struct Tree {
  fs::path base;
  std::vector<std::string> relative;  // "d00/f0000.bin"
  int64_t totalBytes = 0;
  std::vector<std::u16string> plain, stored, coded;
  std::vector<std::string> physfs;  // "/d00/f0000.bin"
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

void BuildTree() {
  Tree& tree = TheTree();
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/vantle-bench-archive-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  tree.base = pattern;
  vnarc::TreeNode root;
  root.directory = true;
  for (int d = 0; d < kFolders; ++d) {
    char folder[8];
    std::snprintf(folder, sizeof(folder), "d%02d", d);
    vnarc::TreeNode dir;
    dir.name = folder;
    dir.directory = true;
    fs::create_directories(tree.base / "plain" / folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const int index = d * kFilesPerFolder + f;
      char name[16];
      std::snprintf(name, sizeof(name), "f%04d.bin", index);
      vnarc::TreeNode file;
      file.name = name;
      file.data = FileData(index);
      tree.totalBytes += static_cast<int64_t>(file.data.size());
      std::string error;
      vnarc::WriteWholeFile(tree.base / "plain" / folder / name, file.data, &error);
      tree.relative.push_back(std::string(folder) + "/" + name);
      dir.children.push_back(std::move(file));
    }
    root.children.push_back(std::move(dir));
  }
  // STORED.VNA stands in for the folder "stored", CODED.VNA for "coded".
  struct Kind {
    const char* archive;
    bool compress;
  };
  for (const Kind& k : {Kind{"STORED.VNA", false}, Kind{"CODED.VNA", true}}) {
    vnarc::PackOptions options;
    options.compress = k.compress;
    options.lz.chainDepth = 8;  // packing speed; the reading is what is measured
    std::vector<uint8_t> image;
    std::string error;
    if (!vnarc::BuildArchive(root, options, &image, &error) ||
        !vnarc::WriteWholeFile(tree.base / k.archive, image, &error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      std::exit(1);
    }
  }
  // The peer's archives: the same folder as zip files.
  for (const char* level : {"-6", "-0"}) {
    const std::string command = "cd '" + (tree.base / "plain").string() + "' && zip -q -r " + level + " '" +
                                (tree.base / (std::string("zip") + level + ".zip")).string() + "' .";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "bench: zip failed (is zip installed?)\n");
      std::exit(1);
    }
  }
  for (const std::string& r : tree.relative) {
    tree.physfs.push_back("/" + r);
    tree.plain.push_back(Widen((tree.base / "plain" / r).string()));
    tree.stored.push_back(Widen((tree.base / "stored" / r).string()));
    tree.coded.push_back(Widen((tree.base / "coded" / r).string()));
  }
}

void ReadEvery(benchmark::State& state, const std::vector<std::u16string>& paths, int expectKind) {
  FileAccessTable* table = GetFileAccessTable();
  std::vector<uint8_t> buffer(kReadChunk);
  const int listingsBefore = ArchiveProbeListings();
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const std::u16string& path : paths) {
      FileStreamHandle h = table->FileOpen(path.c_str(), 0, 1, 0);
      if (h == 0 || table->FileGetKind(h) != expectKind) {
        state.SkipWithError("a file did not open as expected");
        return;
      }
      size_t n;
      while ((n = table->FileRead(buffer.data(), 1, buffer.size(), h)) > 0) bytes += static_cast<int64_t>(n);
      table->FileClose(h);
    }
    if (bytes != TheTree().totalBytes) {
      state.SkipWithError("short read");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * TheTree().totalBytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
  // Directories listed again for the archive probes (a changed or too new write time).
  state.counters["listings"] = benchmark::Counter(ArchiveProbeListings() - listingsBefore, benchmark::Counter::kAvgIterations);
}

void BM_PlainFiles(benchmark::State& state) { ReadEvery(state, TheTree().plain, 0); }
// The same with the plain-files-first setting: what probing for archives
// standing in for each directory costs a plain open.
void BM_PlainFilesFirst(benchmark::State& state) {
  SetArchivePlainFilesFirst(1);
  ReadEvery(state, TheTree().plain, 0);
  SetArchivePlainFilesFirst(0);
}
void BM_ArchiveStored(benchmark::State& state) { ReadEvery(state, TheTree().stored, 1); }
void BM_ArchiveCoded(benchmark::State& state) { ReadEvery(state, TheTree().coded, 1); }

// PhysicsFS with one search-path entry: the folder itself or a zip of it.
void PhysfsReadEvery(benchmark::State& state, const fs::path& mounted) {
  if (!PHYSFS_mount(mounted.c_str(), "/", 0)) {
    state.SkipWithError("PHYSFS_mount failed");
    return;
  }
  std::vector<uint8_t> buffer(kReadChunk);
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const std::string& path : TheTree().physfs) {
      PHYSFS_File* f = PHYSFS_openRead(path.c_str());
      if (f == nullptr) {
        state.SkipWithError("a file did not open");
        break;
      }
      PHYSFS_sint64 n;
      while ((n = PHYSFS_readBytes(f, buffer.data(), buffer.size())) > 0) bytes += n;
      PHYSFS_close(f);
    }
    if (bytes != TheTree().totalBytes) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  PHYSFS_unmount(mounted.c_str());
  state.SetBytesProcessed(state.iterations() * TheTree().totalBytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TheTree().physfs.size()));
}

void BM_PhysfsPlainFolder(benchmark::State& state) { PhysfsReadEvery(state, TheTree().base / "plain"); }
void BM_PhysfsZipStored(benchmark::State& state) { PhysfsReadEvery(state, TheTree().base / "zip-0.zip"); }
void BM_PhysfsZipDeflate6(benchmark::State& state) { PhysfsReadEvery(state, TheTree().base / "zip-6.zip"); }

BENCHMARK(BM_PhysfsPlainFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PhysfsZipStored)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PhysfsZipDeflate6)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainFilesFirst)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ArchiveStored)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ArchiveCoded)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BuildTree();
  // A running game's heap always holds live blocks; without one, every open
  // would obtain a fresh chunk for its file record and give it back at the
  // close, which is what the heap does for a chunk left empty.
  void* resident = TrackedAlloc(64, __FILE__, __LINE__);
  if (!PHYSFS_init(argv[0])) {
    std::fprintf(stderr, "bench: PHYSFS_init failed\n");
    return 1;
  }
  benchmark::AddCustomContext("tree", std::to_string(TheTree().relative.size()) + " files, " +
                                          std::to_string(TheTree().totalBytes >> 20) + " MiB");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PHYSFS_deinit();
  TermArchiveModule();
  TrackedFree(resident);
  std::error_code ec;
  fs::remove_all(TheTree().base, ec);
  return 0;
}
