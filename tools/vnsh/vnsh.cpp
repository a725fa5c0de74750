// vantle-vnsh: compiles a GLSL 4.50 shader with `glslangValidator -G` and wraps the
// SPIR-V as a VNSH blob, the "bytecode" of the Direct3D stand-in.
//
//   vantle-vnsh [--stage vertex|pixel|geometry] [-D NAME[=VALUE]]... [-I DIR]...
//        [--glslang PATH] [--embed SYMBOL] -o OUTPUT INPUT
//
// The stage defaults from the extension (.vert .frag .geom). With --embed,
// OUTPUT is a C++ source defining `const unsigned char SYMBOL[]` and
// `const unsigned int SYMBOL_size` instead of the raw blob.
//
// What the source declares becomes the signature:
// - vertex inputs `layout(location = L) in ... NAME;` where NAME is a
//   semantic with an optional index (TEXCOORD1), optionally after a
//   lowercase prefix ending in '_' (in_TEXCOORD1);
// - `layout(std140, binding = S) uniform Block {...}` is constant-buffer slot S;
// - `layout(binding = S) uniform sampler2D ...` reads shader-resource slot S
//   through sampler slot S.
// Bindings are moved into the stage's own GL range in the SPIR-V.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vnsh_format.h"

namespace {

// Prints to stderr and ends the process with status 1. Because it never returns, callers carry on
// after a failed check as if the condition held, and whatever must be cleaned up has to be cleaned
// up before the call.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "vantle-vnsh: %s\n", message.c_str());
  std::exit(1);
}

// Returns false only when the file cannot be opened. An empty file counts as success with an empty
// vector, which Parse later rejects for being shorter than a SPIR-V header.
bool ReadFile(const std::string& path, std::vector<char>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// SPIR-V opcodes and enumerants used here.
enum : uint32_t {
  kOpName = 5, kOpTypeImage = 25, kOpTypeSampler = 26, kOpTypeSampledImage = 27, kOpTypeArray = 28,
  kOpTypeStruct = 30, kOpTypePointer = 32, kOpVariable = 59, kOpDecorate = 71,
  kDecorationBlock = 2, kDecorationBufferBlock = 3, kDecorationBuiltIn = 11, kDecorationLocation = 30,
  kDecorationBinding = 33, kDecorationDescriptorSet = 34,
  kStorageUniformConstant = 0, kStorageInput = 1, kStorageUniform = 2, kStorageStorageBuffer = 12,
};

// Holds the whole module plus lookup tables keyed by SPIR-V id. The words stay complete because
// main patches bindings in them and then writes them out as the blob's payload.
struct Module {
  std::vector<uint32_t> words;
  std::map<uint32_t, std::string> names;
  // bindingWord keeps an index, not a pointer, so it stays valid when the Module is moved or
  // copied.
  std::map<uint32_t, uint32_t> location, bindingWord;  // id -> value / word index of the Binding literal
  std::set<uint32_t> builtIns, blocks, bufferBlocks;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;  // id -> (storage class, pointee)
  std::map<uint32_t, uint32_t> opcodeOf;                       // type id -> opcode
  struct Variable { uint32_t id, type, storage; };
  std::vector<Variable> variables;
};

// Walks the instruction stream once and only records facts by id. Nothing is resolved here, so
// main can join variable, pointer, type and decoration whatever order they appeared in.
Module Parse(std::vector<uint32_t> words) {
  Module m;
  m.words = std::move(words);
  // The five-word header starts with the SPIR-V magic number. The size is tested first so that
  // words[0] is not read from an empty vector.
  if (m.words.size() < 5 || m.words[0] != 0x07230203u) Fail("glslangValidator produced no SPIR-V module");
  for (size_t i = 5; i < m.words.size();) {
    // The first word of an instruction packs its length in words, itself included, above its
    // opcode: 0x00040047 is a 4-word instruction with opcode 71, kOpDecorate.
    const uint32_t count = m.words[i] >> 16, op = m.words[i] & 0xffff;
    // A zero count would keep the loop on the same word forever, and a count past the end would
    // let the cases below read outside the vector.
    if (count == 0 || i + count > m.words.size()) Fail("malformed SPIR-V");
    const uint32_t* w = &m.words[i];
    switch (op) {
      // The name is a nul-terminated string packed into words, lowest byte first, so reading it as
      // char* relies on a little-endian host.
      case kOpName: m.names[w[1]] = reinterpret_cast<const char*>(&w[2]); break;
      case kOpDecorate:
        if (count >= 3) {
          if (w[2] == kDecorationLocation && count >= 4) m.location[w[1]] = w[3];
          // The decoration's words are opcode, target id, decoration and literal, so the literal
          // that main rewrites sits at i + 3.
          if (w[2] == kDecorationBinding && count >= 4) m.bindingWord[w[1]] = uint32_t(i + 3);
          if (w[2] == kDecorationBuiltIn) m.builtIns.insert(w[1]);
          if (w[2] == kDecorationBlock) m.blocks.insert(w[1]);
          if (w[2] == kDecorationBufferBlock) m.bufferBlocks.insert(w[1]);
        }
        break;
      case kOpTypePointer: m.pointers[w[1]] = {w[2], w[3]}; break;
      case kOpTypeImage: case kOpTypeSampler: case kOpTypeSampledImage: case kOpTypeArray: case kOpTypeStruct:
        m.opcodeOf[w[1]] = op;
        break;
      case kOpVariable:
        // OpVariable stores its result type before its own id, hence w[2] before w[1] to match the
        // field order of Variable.
        if (count >= 4) m.variables.push_back({w[2], w[1], w[3]});
        break;
      default: break;
    }
    i += count;
  }
  return m;
}

// "in_TEXCOORD1" -> ("TEXCOORD", 1)
bool SemanticOf(const std::string& name, std::string* semantic, uint32_t* index) {
  std::string s = name;
  size_t underscore = s.rfind('_');
  // Only the last underscore is considered, and everything before it must be lowercase letters.
  // "in_TEXCOORD1" loses "in_", while "SV_Position" stays whole because its prefix is uppercase.
  if (underscore != std::string::npos) {
    bool lowercasePrefix = underscore > 0;
    for (size_t i = 0; i < underscore; ++i)
      if (!std::islower(static_cast<unsigned char>(s[i]))) lowercasePrefix = false;
    if (lowercasePrefix) s = s.substr(underscore + 1);
  }
  // Steps back over trailing digits: "TEXCOORD1" has length 9 and stops at 8, giving "TEXCOORD"
  // and index 1. Without digits the index is 0.
  size_t digits = s.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
  // Rejects names that are empty or all digits, and those that would leave no room for a
  // terminating nul in the fixed-size field main copies into.
  if (digits == 0 || digits >= sizeof(VnshInput::semantic)) return false;
  *semantic = s.substr(0, digits);
  *index = digits < s.size() ? uint32_t(std::stoul(s.substr(digits))) : 0;
  return true;
}

std::vector<uint32_t> RunGlslang(const std::string& glslang, const std::string& stage, const std::string& input,
                                 const std::vector<std::string>& extra) {
  // mkstemp overwrites the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/vantle-vnsh-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) Fail("cannot create a temporary file");
  // Only the reserved name is needed; the compiler process opens the file itself.
  close(fd);
  const std::string spv = tmpl;
  std::vector<std::string> args = {glslang, "-G", "-S", stage};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-o", spv, input});
  std::vector<char*> argv;
  // These pointers refer to the strings inside args, so args must not change until execvp has used
  // them.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) Fail("cannot start glslangValidator");
  if (pid == 0) {
    // execvp returns only on failure. The child then leaves through _exit, so it does not flush
    // stdio buffers inherited from the parent, and the nonzero status makes the parent report
    // failure.
    execvp(argv[0], argv.data());
    std::perror("vantle-vnsh: glslangValidator");
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<char> bytes;
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ReadFile(spv, &bytes);
  // Removed before the result is checked, since Fail would exit and leave the file behind.
  std::remove(spv.c_str());
  if (!ok) Fail("glslangValidator failed on " + input);
  if (bytes.size() % 4) Fail("SPIR-V size is not a multiple of 4");
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

}  // namespace

const char kUsage[] =
    "usage: vantle-vnsh [--stage vertex|pixel|geometry] [-D NAME[=VALUE]]... [-I DIR]...\n"
    "                   [--glslang PATH] [--embed SYMBOL] -o OUTPUT INPUT\n"
    "Compiles a GLSL 4.50 shader to SPIR-V and wraps it as a VNSH blob.\n"
    "  --stage S        vertex, pixel or geometry (default: from INPUT's extension .vert .frag .geom)\n"
    "  -D NAME[=VALUE]  a preprocessor definition (default: none)\n"
    "  -I DIR           an include folder (default: none)\n"
    "  --glslang PATH   the compiler (default: glslangValidator on the PATH)\n"
    "  --embed SYMBOL   write a C++ source defining SYMBOL[] and SYMBOL_size (default: the raw blob)\n"
    "  -o OUTPUT        the file written (required)\n"
    "  --help           this text\n";

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Help is looked for in a separate first pass, so it is printed even when other arguments are
    // wrong or missing.
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::string stage, output, input, embed, glslang = "glslangValidator";
  std::vector<std::string> extra;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value after " + a);
      return argv[++i];
    };
    // The exact "-D" and "-I" tests come before the prefix tests, so a separate value is joined on
    // ("-D X" becomes "-DX") and an already joined one passes through. If several inputs are
    // given, the last one wins.
    if (a == "--stage") stage = next();
    else if (a == "-o") output = next();
    else if (a == "--glslang") glslang = next();
    else if (a == "--embed") embed = next();
    else if (a == "-D" || a == "-I") extra.push_back((a == "-D" ? "-D" : "-I") + next());
    else if (a.rfind("-D", 0) == 0 || a.rfind("-I", 0) == 0) extra.push_back(a);
    else if (!a.empty() && a[0] == '-') Fail("unknown option " + a);
    else input = a;
  }
  if (input.empty() || output.empty()) Fail("usage: vnsh [--stage S] [-D X] [-I DIR] [--embed SYMBOL] -o OUTPUT INPUT");
  if (stage.empty()) {
    // Without a dot, npos + 1 wraps to 0 and the whole input is compared. An unmatched extension
    // leaves the stage empty, which fails below.
    const std::string ext = input.substr(input.find_last_of('.') + 1);
    stage = ext == "vert" ? "vertex" : ext == "frag" ? "pixel" : ext == "geom" ? "geometry" : "";
  }
  VnshStage vnStage;
  std::string glslangStage;
  if (stage == "vertex") vnStage = kVnshVertex, glslangStage = "vert";
  else if (stage == "pixel") vnStage = kVnshPixel, glslangStage = "frag";
  else if (stage == "geometry") vnStage = kVnshGeometry, glslangStage = "geom";
  else Fail("unknown stage '" + stage + "'");

  Module m = Parse(RunGlslang(glslang, glslangStage, input, extra));
  std::vector<VnshInput> inputs;
  std::vector<VnshConstantBuffer> buffers;
  std::vector<VnshSampler> samplers;
  for (const Module::Variable& v : m.variables) {
    auto pointer = m.pointers.find(v.type);
    if (pointer == m.pointers.end()) continue;
    const uint32_t pointee = pointer->second.second;
    const std::string name = m.names.count(v.id) ? m.names[v.id] : "";
    if (v.storage == kStorageInput) {
      // Only vertex inputs enter the signature. Built-ins and input blocks are skipped because
      // they carry no semantic.
      if (vnStage != kVnshVertex || m.builtIns.count(v.id) || m.blocks.count(pointee)) continue;
      if (!m.location.count(v.id)) Fail("vertex input '" + name + "' has no location");
      VnshInput in{};
      std::string semantic;
      if (!SemanticOf(name, &semantic, &in.semanticIndex)) Fail("vertex input '" + name + "' names no semantic");
      // The struct was zeroed and SemanticOf bounded the length, so the copied text stays
      // nul-terminated.
      std::memcpy(in.semantic, semantic.c_str(), semantic.size());
      in.location = m.location[v.id];
      if (in.location >= 16) Fail("vertex input '" + name + "' has a location above 15");
      inputs.push_back(in);
    } else if (v.storage == kStorageUniform && m.blocks.count(pointee)) {
      if (!m.bindingWord.count(v.id)) Fail("uniform block '" + name + "' has no binding");
      // A reference into the module's words: assigning to it changes the SPIR-V that is written
      // out.
      uint32_t& binding = m.words[m.bindingWord[v.id]];
      if (binding >= kVnshMaxConstantBuffers) Fail("uniform block '" + name + "' binding is not a slot 0-13");
      // The entry pairs the declared slot with its GL binding. For a stage valued 1, slot 3
      // becomes kVnshUniformBindingsPerStage + 3. It must be built before the next line overwrites
      // the slot.
      buffers.push_back({binding, vnStage * kVnshUniformBindingsPerStage + binding});
      binding = buffers.back().binding;
    } else if (v.storage == kStorageUniformConstant && m.opcodeOf[pointee] == kOpTypeSampledImage) {
      if (!m.bindingWord.count(v.id)) Fail("sampler '" + name + "' has no binding");
      uint32_t& binding = m.words[m.bindingWord[v.id]];
      if (binding >= kVnshTextureUnitsPerStage) Fail("sampler '" + name + "' binding is not a slot 0-31");
      // One number serves as both texture and sampler slot, so the tighter sampler limit applies
      // as well.
      if (binding >= 16) Fail("sampler '" + name + "' needs a sampler slot above 15");
      samplers.push_back({vnStage * kVnshTextureUnitsPerStage + binding, uint16_t(binding), uint16_t(binding)});
      binding = samplers.back().binding;
    } else if (v.storage == kStorageUniformConstant || v.storage == kStorageStorageBuffer ||
               (v.storage == kStorageUniform && m.bufferBlocks.count(pointee))) {
      // Arrays of samplers, separate textures or samplers, storage images and storage buffers end
      // up here, so they stop the build instead of being left out of the signature.
      Fail("'" + name + "': only uniform blocks and combined samplers are supported");
    }
  }
  if (inputs.size() > kVnshMaxInputs || samplers.size() > kVnshMaxSamplers) Fail("too many inputs or samplers");

  VnshHeader h{};
  std::memcpy(h.magic, "VNSH", 4);
  h.version = kVnshVersion;
  h.stage = vnStage;
  h.inputCount = uint16_t(inputs.size());
  h.constantBufferCount = uint16_t(buffers.size());
  h.samplerCount = uint16_t(samplers.size());
  // Covers the header and all three tables, which makes it the offset of the SPIR-V within the
  // blob. The appends below must add exactly these parts.
  h.headerSize = uint32_t(sizeof h + inputs.size() * sizeof(VnshInput) + buffers.size() * sizeof(VnshConstantBuffer) +
                          samplers.size() * sizeof(VnshSampler));
  h.spirvSize = uint32_t(m.words.size() * 4);
  std::string blob(reinterpret_cast<const char*>(&h), sizeof h);
  blob.append(reinterpret_cast<const char*>(inputs.data()), inputs.size() * sizeof(VnshInput));
  blob.append(reinterpret_cast<const char*>(buffers.data()), buffers.size() * sizeof(VnshConstantBuffer));
  blob.append(reinterpret_cast<const char*>(samplers.data()), samplers.size() * sizeof(VnshSampler));
  // Appended after the loop above, so these words already hold the moved bindings.
  blob.append(reinterpret_cast<const char*>(m.words.data()), m.words.size() * 4);

  std::ofstream out(output, std::ios::binary);
  if (!out) Fail("cannot write " + output);
  if (embed.empty()) {
    out.write(blob.data(), std::streamsize(blob.size()));
  } else {
    out << "// Generated by vnsh from " << input << "\n";
    // A const object at namespace scope has internal linkage in C++; declaring it extern first
    // lets other source files link to it.
    out << "extern const unsigned char " << embed << "[];\nextern const unsigned int " << embed << "_size;\n";
    out << "alignas(4) const unsigned char " << embed << "[] = {";
    // Bytes go out in decimal, 16 to a line. The cast to unsigned char prevents sign extension, so
    // 0xFF prints as 255.
    for (size_t i = 0; i < blob.size(); ++i)
      out << (i % 16 ? "" : "\n  ") << unsigned(static_cast<unsigned char>(blob[i])) << ",";
    out << "\n};\nconst unsigned int " << embed << "_size = " << blob.size() << ";\n";
  }
  // Stream errors are sticky, so this one test covers the earlier writes.
  return out ? 0 : 1;
}
