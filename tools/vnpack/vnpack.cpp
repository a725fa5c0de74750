// vnpack: builds the embedded shader packages of the Direct3D 11 backend,
// and lists what they hold.
//
//   vnpack build --vnsh PATH [--glslang PATH] --shaders DIR --out DIR [--jobs N]
//       Compiles every present variant of every package (GLSL 4.50 through
//       vantle-vnsh, which runs glslangValidator -G), lays out each package
//       (u16 size table + VNSH blobs; the named package is an archive),
//       LZ-codes it and writes DIR/VnShaderPackages.cpp with the embedded
//       texts, and DIR/<package>.txt with each text for the listing.
//   vnpack list [DIR]
//       Decodes the texts as the library does and prints, per package and
//       group, the entries present and absent.
//
// The variant tables below are the one place that says which source and
// switches make each entry; the group sizes come from the library's header.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveWriter.h"
#include "Encoders.h"
#include "file/VnArchive_.h"
#include "file/VnCodec.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#include "model/d3d11/VnModelD3D11ShaderIndex.h"

// Both commands start from the table that Packages returns, where a variant's place, counted
// through the groups of its package, is its entry number in the built image. Build turns the
// present variants into jobs, compiles them on worker threads through CompileVariant, then lays
// out, codes and writes one package after another. List builds the same table for names and
// counts, but takes what is present from the decoded size tables. Errors end the process through
// Fail, except in the workers, which record theirs for Build to report after the join.
extern char** environ;

// The generator links the library without its packages (it makes them).
// The library's backend objects come along and name the texts, so the
// generator answers with empty ones; it never starts a device.
extern const char kVnShaderPackageBase[] = "";
// A const object at namespace scope has internal linkage by default; extern makes these names
// visible to the library objects that refer to them.
extern const char kVnShaderPackageFilter[] = "";
extern const char kVnShaderPackageNamed[] = "";
extern const char kVnShaderPackage3D[] = "";
extern const char kVnShaderPackageModel[] = "";

namespace {

// A default-constructed variant is an absent one: it still takes up an entry, with size 0, so the
// entries after it keep their numbers.
struct Variant {
  bool present = false;
  std::string source;  // relative to the shaders directory
  std::string stage;   // vertex or pixel
  std::vector<std::string> defines;
};

// The order of the variants is the order of the entries, so inserting one in the middle renumbers
// all that follow, in later groups as well.
struct Group {
  std::string name;
  std::vector<Variant> variants;
};

// The groups are flattened in order into one size table. An archive package has no table, and its
// groups stay empty.
struct Package {
  std::string name;      // file and listing name
  std::string symbol;    // the text constant
  bool archive = false;  // the named package: an archive instead of a size table
  std::vector<Group> groups;
};

// D("LAYOUT", 3) gives "LAYOUT=3"; a comparison passed as the value comes out as 0 or 1.
std::string D(const char* name, int value) { return std::string(name) + "=" + std::to_string(value); }

Variant Shader(const std::string& source, const std::string& stage, std::vector<std::string> defines) {
  return {true, source, stage, std::move(defines)};
}

Group Absent(const std::string& name, int count) { return {name, std::vector<Variant>(size_t(count))}; }

// Takes the sizes from the library's layout, so the entry numbers are right before any shader
// exists. ModelGroups starts from this and fills in slots.
std::vector<Group> AbsentGroups(const D3D11PackageGroup* layout, int count) {
  std::vector<Group> groups;
  for (int g = 0; g < count; ++g)
    groups.push_back(Absent(layout[g].stage == D3D11_SHADER_VERTEX ? "vertex shaders" : "pixel shaders",
                            layout[g].count));
  return groups;
}

// The order of the add calls fixes the entry numbers, so each loop has to undo the index in the
// way the library composes it. A group number without a case would return an empty group, which
// would shift the entries of the groups after it.
Group BaseGroup(int group) {
  const D3D11PackageGroup& g = kD3D11BaseShaderGroups[group];
  Group out;
  auto add = [&](Variant v) { out.variants.push_back(std::move(v)); };
  switch (group) {
    case D3D11_BASE_STANDARD_VS:
      out.name = "standard vertex shaders";
      for (int layout = 0; layout < g.count; ++layout) add(Shader("base/Standard.vert", "vertex", {D("LAYOUT", layout)}));
      break;
    case D3D11_BASE_UNTEXTURED_PS:
      out.name = "fixed-function pixel shaders without texture";
      // The alpha test is the lowest bit and the blend class the rest: index 5 gives BLEND_CLASS=2
      // and ALPHA_TEST=1.
      for (int index = 0; index < g.count; ++index)
        add(Shader("base/FixedFunction.frag", "pixel",
                   {"TEXTURED=0", "BLEND_TYPE=-1", D("BLEND_CLASS", index / 2), "IGNORE_COLOR=0", "ALPHA_OFF=0",
                    D("ALPHA_TEST", index % 2)}));
      break;
    case D3D11_BASE_TEXTURED_PS:
      out.name = "fixed-function pixel shaders with texture";
      for (int index = 0; index < g.count; ++index) {
        // The block number selects the blend type, starting at -1 for block 0. Inside a block, bit
        // 0 is the alpha test, bit 1 ALPHA_OFF, bit 2 IGNORE_COLOR and the bits above them the
        // blend class. An inBlock of 13 gives alphaTest 1 and rest 6, hence BLEND_CLASS=1,
        // IGNORE_COLOR=1 and ALPHA_OFF=0.
        const int inBlock = index % D3D11_TEXTURED_PS_BLOCK, alphaTest = inBlock % 2, rest = inBlock / 2;
        add(Shader("base/FixedFunction.frag", "pixel",
                   {"TEXTURED=1", D("BLEND_TYPE", index / D3D11_TEXTURED_PS_BLOCK - 1), D("BLEND_CLASS", rest / 4),
                    D("IGNORE_COLOR", (rest >> 1) & 1), D("ALPHA_OFF", rest & 1), D("ALPHA_TEST", alphaTest)}));
      }
      break;
    case D3D11_BASE_MASK_PS:
    case D3D11_BASE_INVERSE_MASK_PS:
      out.name = group == D3D11_BASE_MASK_PS ? "mask pixel shader" : "inverted-effect mask pixel shader";
      // The single mask shader is built with CHANNEL=-1, while the group versions below count
      // their channels from 0.
      add(Shader("base/Mask.frag", "pixel", {D("INVERTED", group == D3D11_BASE_INVERSE_MASK_PS), "CHANNEL=-1"}));
      break;
    case D3D11_BASE_MASK_GROUP_PS:
    case D3D11_BASE_INVERSE_MASK_GROUP_PS:
      out.name = group == D3D11_BASE_MASK_GROUP_PS ? "mask pixel shaders" : "inverted-effect mask pixel shaders";
      for (int channel = 0; channel < g.count; ++channel)
        add(Shader("base/Mask.frag", "pixel",
                   {D("INVERTED", group == D3D11_BASE_INVERSE_MASK_GROUP_PS), D("CHANNEL", channel)}));
      break;
    case D3D11_BASE_COPY_VS:
      out.name = "simple-copy vertex shader";
      add(Shader("base/SimpleCopy.vert", "vertex", {"COORDS=2"}));
      break;
    case D3D11_BASE_COPY8_VS:
      out.name = "simple-copy vertex shader with 8 texture coordinates";
      add(Shader("base/SimpleCopy.vert", "vertex", {"COORDS=8"}));
      break;
    case D3D11_BASE_COPY_PS:
      out.name = "simple-copy pixel shader";
      add(Shader("base/SimpleCopy.frag", "pixel", {}));
      break;
  }
  return out;
}

// The model package (layout in model/d3d11/VnModelD3D11ShaderIndex.h):
// rigid, batched rigid and GPU-skinned lists, with and without normal maps,
// on both shading paths, every light combination, the normal and toon
// families and the toon outline. Shadow passes and multi-texture blends stay
// absent.
std::vector<Group> ModelGroups() {
  // All slots start absent and the loops below assign by index, so a combination that no loop
  // reaches simply stays absent.
  std::vector<Group> groups = AbsentGroups(kD3D11ModelShaderGroups, D3D11_MODEL_SHADER_GROUP_COUNT);
  const int vertexKinds[] = {MV1_VERTEX_KIND_RIGID, MV1_VERTEX_KIND_SKIN4, MV1_VERTEX_KIND_SKIN8,
                             MV1_VERTEX_KIND_BATCHED};
  // Rigid kinds place a vertex by one matrix; skinned kinds (skin type = kind)
  // blend the palette first. Both end in ModelFinishVertex.
  auto vertexSource = [](int kind) {
    return kind == MV1_VERTEX_KIND_SKIN4 || kind == MV1_VERTEX_KIND_SKIN8 ? "model/ModelSkin.vert"
                                                                          : "model/ModelRigid.vert";
  };
  // The skinned kinds pass their own numeric value as SKIN_TYPE; the two rigid kinds share one
  // source and differ only in BATCHED.
  auto kindDefines = [](int kind) {
    if (kind == MV1_VERTEX_KIND_SKIN4 || kind == MV1_VERTEX_KIND_SKIN8) return std::vector<std::string>{D("SKIN_TYPE", kind)};
    return std::vector<std::string>{D("BATCHED", kind == MV1_VERTEX_KIND_BATCHED)};
  };
  // The library itself splits a light combination into three types, so the switches cannot drift
  // from the numbering it uses when it picks a shader.
  auto lightDefines = [](int lights) {
    int types[3] = {0, 0, 0};
    Graphics_D3D11_LightTypes3(lights, types);
    return std::vector<std::string>{D("LIGHT0_TYPE", types[0]), D("LIGHT1_TYPE", types[1]),
                                    D("LIGHT2_TYPE", types[2])};
  };
  // Takes the first list by value, so a braced list can be passed directly and extended without
  // touching the caller's data.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  // This reference and the ones like it below stay valid because groups is not resized after its
  // creation.
  Group& pixelLitVs = groups[MV1_SHADER_GROUP_PIXEL_LIT_VS];
  pixelLitVs.name = "model vertex shaders, per-pixel path (pass, vertex kind, normal map)";
  // The library's index function decides the slot, so the loop order here does not matter. Two
  // passes, four kinds and two normal-map settings fill 16 slots.
  for (int pass : {MV1_PASS_NORMAL, MV1_PASS_OUTLINE})
    for (int kind : vertexKinds)
      for (int normalMap = 0; normalMap < 2; ++normalMap)
        pixelLitVs.variants[ModelPixelLitVertexIndex(pass, kind, normalMap)] =
            Shader(vertexSource(kind), "vertex",
                   join(kindDefines(kind), {D("NORMAL_MAP", normalMap), D("OUTLINE", pass == MV1_PASS_OUTLINE)}));

  Group& vertexLitVs = groups[MV1_SHADER_GROUP_VERTEX_LIT_VS];
  vertexLitVs.name = "model vertex shaders, vertex lighting (vertex kind, lights, specular)";
  // Lighting is worked out per vertex here, so the light types are switches of the vertex shader;
  // the matching pixel shaders below need only the specular and alpha-test switches.
  for (int kind : vertexKinds)
    for (int lights = 0; lights < kModelLightCombinations; ++lights)
      for (int specular = 0; specular < 2; ++specular)
        vertexLitVs.variants[ModelVertexLitVertexIndex(0, kind, lights, specular)] =
            Shader(vertexSource(kind), "vertex",
                   join(join({"VERTEX_LIGHTING=1", D("USE_SPECULAR", specular)}, kindDefines(kind)),
                        lightDefines(lights)));

  Group& vertexLitPs = groups[MV1_SHADER_GROUP_VERTEX_LIT_PS];
  vertexLitPs.name = "model pixel shaders, vertex lighting (specular, alpha test)";
  for (int specular = 0; specular < 2; ++specular)
    for (int alphaTest = 0; alphaTest < 2; ++alphaTest)
      vertexLitPs.variants[ModelVertexLitPixelIndex(0, specular, alphaTest)] = Shader(
          "model/ModelVertexLit.frag", "pixel", {D("USE_SPECULAR", specular), D("ALPHA_TEST", alphaTest)});

  Group& outlinePs = groups[MV1_SHADER_GROUP_OUTLINE_PS];
  outlinePs.name = "model pixel shaders, toon outline (alpha test)";
  for (int alphaTest = 0; alphaTest < 2; ++alphaTest)
    outlinePs.variants[ModelOutlinePixelIndex(alphaTest)] =
        Shader("model/ModelOutline.frag", "pixel", {D("ALPHA_TEST", alphaTest)});

  Group& pixelLitPs = groups[MV1_SHADER_GROUP_PIXEL_LIT_PS];
  pixelLitPs.name = "model pixel shaders, per-pixel path (family, lights, specular, normal map, alpha test)";
  // Each family and light combination takes eight variants: two each for specular, normal map and
  // alpha test.
  for (int family = 0; family < kModelFamilies; ++family)
    for (int lights = 0; lights < kModelLightCombinations; ++lights)
      for (int specular = 0; specular < 2; ++specular)
        for (int normalMap = 0; normalMap < 2; ++normalMap)
          for (int alphaTest = 0; alphaTest < 2; ++alphaTest)
            pixelLitPs.variants[ModelPixelLitPixelIndex(family, lights, specular, normalMap, alphaTest)] = Shader(
                "model/ModelLit.frag", "pixel",
                join({D("FAMILY", family), D("USE_SPECULAR", specular), D("NORMAL_MAP", normalMap),
                      D("ALPHA_TEST", alphaTest)},
                     lightDefines(lights)));
  return groups;
}

// Packages in the library's order. Only what the library draws today is
// present; the rest are absent entries (size 0) until their drawing lands.
std::vector<Package> Packages() {
  std::vector<Package> packages;
  Package base{"base", "kVnShaderPackageBase", false, {}};
  // Groups are added in numeric order, so a group's position in the package equals its number in
  // the library's table.
  for (int group = 0; group < D3D11_BASE_SHADER_GROUP_COUNT; ++group) base.groups.push_back(BaseGroup(group));
  packages.push_back(base);
  packages.push_back({"filter", "kVnShaderPackageFilter", false,
                      {Absent("filter pixel shaders", D3D11_FILTER_SHADER_COUNT)}});
  // No groups are listed, so Build makes no compile jobs for this package and List counts files
  // instead of entries.
  packages.push_back({"named", "kVnShaderPackageNamed", true, {}});
  packages.push_back({"3D", "kVnShaderPackage3D", false,
                      AbsentGroups(kD3D11Shader3DGroups, D3D11_3D_SHADER_GROUP_COUNT)});
  packages.push_back({"model", "kVnShaderPackageModel", false, ModelGroups()});
  return packages;
}

// Exits the whole process, so it is called from the main thread only; the workers hand their
// messages back through CompileVariant.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "vnpack: %s\n", message.c_str());
  std::exit(1);
}

// False means the file could not be opened. An empty file is a success and leaves an empty vector,
// and earlier contents of out are replaced.
bool ReadFile(const std::filesystem::path& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::string error;
  if (!vnarc::WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()), &error)) Fail(error);
}

// The paths without a default must be given; main checks that before Build runs.
struct BuildOptions {
  std::string vnsh, glslang = "glslangValidator", shaders, out;
  int jobs = 4;
};

// One variant through vantle-vnsh; the blob, or a failure message.
bool CompileVariant(const BuildOptions& options, const Variant& v, const std::filesystem::path& blobPath,
                    std::vector<uint8_t>* blob, std::string* error) {
  // The program is started without a shell, so each element arrives as one argument and paths with
  // spaces need no quoting. posix_spawn does not search PATH either: vnsh has to be a usable path.
  std::vector<std::string> args = {options.vnsh, "--glslang", options.glslang, "--stage", v.stage};
  for (const std::string& d : v.defines) args.insert(args.end(), {"-D", d});
  args.insert(args.end(), {"-o", blobPath.string(), (std::filesystem::path(options.shaders) / v.source).string()});
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must be complete before this loop; a
  // later insertion could move them.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // glslangValidator writes its messages, even the file name of a clean
  // compile, to stdout: kept aside and shown only for a failure.
  const std::filesystem::path messages = blobPath.string() + ".txt";
  // Only standard output goes to the messages file; the child's standard error still reaches the
  // terminal.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  // posix_spawn returns an error number directly, with 0 for success, so errno is not consulted.
  if (spawned != 0) {
    *error = "cannot start " + options.vnsh;
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The order matters: WEXITSTATUS has a meaning only after a normal exit, and the blob is read
  // only after status 0. A child ended by a signal counts as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ReadFile(blobPath, blob)) {
    std::string switches;
    for (const std::string& d : v.defines) switches += " " + d;
    std::vector<uint8_t> text;
    // The result is ignored on purpose: without a messages file the text stays empty and the error
    // still names the source and its switches.
    ReadFile(messages, &text);
    *error = v.source + " (" + switches + " ) did not compile\n" + std::string(text.begin(), text.end());
    return false;
  }
  // Both files go only after a success, which clears the names for the same worker's next job.
  std::filesystem::remove(blobPath);
  std::filesystem::remove(messages);
  return true;
}

// The expanded package: K little-endian u16 sizes, then the blobs in order.
std::vector<uint8_t> LayOut(const std::vector<std::vector<uint8_t>>& blobs) {
  // No offsets are stored: a blob starts after the table plus the sizes before it. Sizes 300, 0
  // and 40 make a 6-byte table, and the third blob starts at 306. The size 300 is written as 2C
  // 01; Build has already refused sizes above 65535, whose upper bits would be lost here.
  std::vector<uint8_t> image;
  for (const std::vector<uint8_t>& blob : blobs) {
    image.push_back(uint8_t(blob.size()));
    image.push_back(uint8_t(blob.size() >> 8));
  }
  for (const std::vector<uint8_t>& blob : blobs) image.insert(image.end(), blob.begin(), blob.end());
  return image;
}

int Build(const BuildOptions& options) {
  // The jobs point into this vector, so it must not change or go away before the workers are
  // joined.
  std::vector<Package> packages = Packages();
  const std::filesystem::path out(options.out);
  std::filesystem::create_directories(out);

  // Every present variant of every package, compiled in parallel.
  struct Job {
    const Variant* variant;
    std::vector<uint8_t>* blob;
  };
  std::vector<std::vector<std::vector<uint8_t>>> blobs(packages.size());
  std::vector<Job> jobs;
  for (size_t p = 0; p < packages.size(); ++p) {
    size_t count = 0;
    for (const Group& g : packages[p].groups) count += g.variants.size();
    // Sized in full before any address is taken, because growing it later would move the elements
    // the jobs point to.
    blobs[p].resize(count);
    size_t entry = 0;
    for (const Group& g : packages[p].groups)
      for (const Variant& v : g.variants) {
        if (v.present) jobs.push_back({&v, &blobs[p][entry]});
        // Counts absent variants too; their blobs stay empty and become the zero sizes in the
        // table.
        ++entry;
      }
  }
  // Each fetch hands one job index to exactly one worker, which is all the scheduling there is.
  std::atomic<size_t> next{0};
  // Stops the workers from taking further jobs; compiles already running are allowed to finish.
  std::atomic<bool> failed{false};
  // One slot per job, so the threads write to different elements and need no lock.
  std::vector<std::string> errors(jobs.size());
  std::vector<std::thread> workers;
  // A count of zero or less still starts one worker.
  for (int w = 0; w < (options.jobs > 0 ? options.jobs : 1); ++w)
    workers.emplace_back([&, w] {
      for (size_t j; !failed && (j = next++) < jobs.size();) {
        // Named after the worker and not the job: a worker runs one compile at a time, so its file
        // is free again for the next, and two workers never share one. That is why w is captured
        // by value.
        const std::filesystem::path blobPath = out / ("variant-" + std::to_string(w) + ".vnsh");
        if (!CompileVariant(options, *jobs[j].variant, blobPath, jobs[j].blob, &errors[j])) failed = true;
      }
    });
  // Errors and blobs may be read only after all workers have ended.
  for (std::thread& t : workers) t.join();
  // The slots are in job order, so when several compiles failed the earliest in the table is
  // reported, whichever finished first.
  for (const std::string& e : errors)
    if (!e.empty()) Fail(e);

  std::string source = "// Generated by vnpack: the embedded shader packages.\n";
  for (size_t p = 0; p < packages.size(); ++p) {
    const Package& package = packages[p];
    std::vector<uint8_t> image;
    if (package.archive) {
      // No named shader is drawn yet: the archive holds no files.
      vnarc::TreeNode root;
      root.directory = true;
      vnarc::PackOptions archiveOptions;
      archiveOptions.charCode = 932;  // the library opens built-in archives with Shift-JIS names
      std::string error;
      if (!vnarc::BuildArchive(root, archiveOptions, &image, &error)) Fail(package.name + ": " + error);
    } else {
      // The table holds 16-bit sizes: 65535 bytes still fit, 65536 do not.
      for (const std::vector<uint8_t>& blob : blobs[p])
        if (blob.size() > 0xFFFF) Fail(package.name + ": a shader of " + std::to_string(blob.size()) +
                                       " bytes does not fit the size table");
      image = LayOut(blobs[p]);
    }
    // Both kinds of package are coded the same way from here on; an empty stream means the encoder
    // refused the image.
    const std::vector<uint8_t> stream = LzEncode(image);
    if (stream.empty()) Fail(package.name + ": too large for an LZ stream");
    const std::string text = EmbeddedEncodeStream(stream.data(), stream.size());
    WriteFile(out / (package.name + ".txt"), text);
    source += EmbeddedCppSource(package.symbol, text);
  }
  // Written last, so a package that fails leaves any earlier source file in place, although the
  // texts of the packages before it have already been replaced.
  WriteFile(out / "VnShaderPackages.cpp", source);
  return 0;
}

// "0-3, 7, 9-11"
std::string Ranges(const std::vector<int>& indices) {
  std::string text;
  // Each pass takes the longest run of consecutive values, so the input must be in ascending
  // order. For 4, 5, 9 the first pass moves j to 1 and writes "4-5", then i becomes 2 and the
  // second writes "9".
  for (size_t i = 0; i < indices.size();) {
    size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(indices[i]);
    if (j > i) text += "-" + std::to_string(indices[j]);
    i = j + 1;
  }
  return text.empty() ? "none" : text;
}

int List(const std::string& dir) {
  for (const Package& package : Packages()) {
    std::vector<uint8_t> text;
    if (!ReadFile(std::filesystem::path(dir) / (package.name + ".txt"), &text)) Fail("no package text in " + dir);
    // The first call has no buffer and only asks for the size; the second fills a buffer of
    // exactly that size and has to return the same number. A negative result means the text is
    // malformed.
    const int64_t size = EmbeddedDecode(reinterpret_cast<const char*>(text.data()), text.size(), nullptr, 0);
    std::vector<uint8_t> image(size_t(size > 0 ? size : 0));
    if (size < 0 || EmbeddedDecode(reinterpret_cast<const char*>(text.data()), text.size(), image.data(),
                                   image.size()) != size)
      Fail(package.name + ": the text does not decode");
    if (package.archive) {
      Archive* archive = ArchiveOpenMemory(image.data(), int64_t(image.size()), nullptr, u"");
      if (!archive) Fail(package.name + ": not an archive");
      int files = 0;
      FileInfo info;
      if (ArchiveSearch* search = ArchiveFindFirst(archive, "*", &info)) {
        // The first find has already filled info, so the body runs before the next entry is asked
        // for. When nothing matches there is no search, and the count stays 0.
        do {
          if (!info.IsDirectory) ++files;
        } while (ArchiveFindNext(search, &info) == 0);
        ArchiveFindClose(search);
      }
      ArchiveClose(archive);
      std::printf("%s: archive of %zu bytes, %d shader files\n", package.name.c_str(), image.size(), files);
      continue;
    }
    size_t count = 0;
    for (const Group& g : package.groups) count += g.variants.size();
    // Each entry takes two bytes, so this check keeps the reads of the table below inside the
    // image.
    if (image.size() < count * 2) Fail(package.name + ": the size table is cut short");
    int present = 0;
    // The shift binds tighter than the OR, so the bytes 2C 01 read as 0x2C | 0x100, which is 300.
    // Any size other than zero counts as present, whatever the variant table says.
    for (size_t i = 0; i < count; ++i) present += (image[2 * i] | image[2 * i + 1] << 8) != 0;
    std::printf("%s: %zu entries, %d present, %zu absent\n", package.name.c_str(), count, present,
                count - size_t(present));
    // Runs on across the groups, while i starts again at 0 in each: the printed ranges are numbers
    // within the group, not within the package.
    size_t entry = 0;
    for (size_t g = 0; g < package.groups.size(); ++g) {
      const Group& group = package.groups[g];
      std::vector<int> have, missing;
      for (size_t i = 0; i < group.variants.size(); ++i, ++entry)
        ((image[2 * entry] | image[2 * entry + 1] << 8) ? have : missing).push_back(int(i));
      std::printf("  group %zu, %s (%zu): %zu present [%s], %zu absent [%s]\n", g, group.name.c_str(),
                  group.variants.size(), have.size(), Ranges(have).c_str(), missing.size(), Ranges(missing).c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments the command is empty and falls through to the usage text.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "list") return List(argc > 2 ? argv[2] : VN_PACKAGE_DIR);
  if (command != "build") {
    std::fprintf(stderr,
                 "usage: vnpack build --vnsh PATH [--glslang PATH] --shaders DIR --out DIR [--jobs N]\n"
                 "       vnpack list [DIR]\n");
    return 2;
  }
  BuildOptions options;
  // Each option takes a value, so the arguments are read in pairs. The missing value is checked
  // before the name, so an unknown option at the very end is reported as lacking its value.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Fail("missing value after " + a);
    const std::string value = argv[++i];
    if (a == "--vnsh") options.vnsh = value;
    else if (a == "--glslang") options.glslang = value;
    else if (a == "--shaders") options.shaders = value;
    else if (a == "--out") options.out = value;
    else if (a == "--jobs") options.jobs = std::atoi(value.c_str());
    else Fail("unknown option " + a);
  }
  // The compiler, the sources and the output folder have no defaults. A --jobs value that is not a
  // number has become 0 through atoi, and Build then uses one worker.
  if (options.vnsh.empty() || options.shaders.empty() || options.out.empty()) Fail("build needs --vnsh, --shaders and --out");
  return Build(options);
}
