// Archive writer. Layout: the 64-byte header, the stored data of every file
// in file-table order, then the stored head block (name table, file table,
// directory table) running to the end of the archive.
#include "ArchiveWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <unordered_map>

#include "Vantle.h"
#include "core/VnChar.h"
#include "file/VnArchive_.h"

namespace vnarc {
namespace {

// As a coded size it tells the reader that this coding was not applied; as a parent offset it
// marks the root directory.
constexpr int64_t kNone = -1;

// ---- Keys: two CRC-32s, over the bytes at even and at odd positions.
uint32_t CrcStep(uint32_t crc, uint8_t byte) {
  crc ^= byte;
  // Bitwise CRC-32 with the reflected polynomial, lowest bit first. The starting value and the
  // final inversion are left to MakeKey, which runs two of these side by side.
  for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  return crc;
}

struct Key {
  uint8_t bytes[7];
};

Key MakeKey(std::string text) {
  // A text under 4 bytes is lengthened with the default text. The test is on the whole text passed
  // in: the key "ab" alone is lengthened for the head block, but "ab" followed by "A.TXT" is not.
  if (text.size() < 4) text += GetArchiveDefaultKeyText();
  uint32_t even = 0xFFFFFFFFu, odd = 0xFFFFFFFFu;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (i % 2 == 0) even = CrcStep(even, b);
    else odd = CrcStep(odd, b);
  }
  even = ~even;
  odd = ~odd;
  Key key;
  for (int i = 0; i < 4; ++i) key.bytes[i] = static_cast<uint8_t>(even >> (8 * i));
  // Only three bytes of the odd CRC are used; its top byte is dropped. All four of the even one
  // are in.
  for (int i = 0; i < 3; ++i) key.bytes[4 + i] = static_cast<uint8_t>(odd >> (8 * i));
  return key;
}

// XOR with the repeating 7-byte key, so a second run with the same phase and key restores the
// data. With phase 10 the first byte meets key byte 3 and the fifth meets key byte 0.
void Scramble(uint8_t* data, size_t size, int64_t phase, const Key& key) {
  for (size_t i = 0; i < size; ++i) data[i] ^= key.bytes[static_cast<uint64_t>(phase + static_cast<int64_t>(i)) % 7];
}

// ---- Names
struct CodedName {
  std::string upper;    // bytes in the name code
  // Has the same byte length as upper, which CodeName checks and AddName relies on.
  std::string written;
};

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out(text.size() + 1, u'\0');
  int bytes = ConvertString(text.c_str(), -1, VN_CHARCODE_UTF8, out.data(), out.size() * 2, VN_CHARCODE_UTF16LE);
  out.resize(bytes > 0 ? static_cast<size_t>(bytes) / 2 - 1 : 0);
  return out;
}

bool ToCode(const std::u16string& text, int code, std::string* out) {
  int needed = ConvertString(text.c_str(), -1, VN_CHARCODE_UTF16LE, nullptr, 0, code);
  if (needed <= 0) return false;
  std::string bytes(static_cast<size_t>(needed), '\0');
  if (ConvertString(text.c_str(), -1, VN_CHARCODE_UTF16LE, bytes.data(), bytes.size(), code) != needed) return false;
  // The measured size includes a terminator of one code unit, which has to go: with 2-byte units
  // "ab" takes 6 bytes and 4 are kept.
  int unit = GetCharCodeUnitSize(code);
  bytes.resize(bytes.size() - static_cast<size_t>(unit));
  // A character the code cannot hold is dropped by the conversion: refuse it.
  std::u16string back(bytes.size() + 2, u'\0');
  // Four zero bytes end the text for any unit of up to four bytes, so the conversion back finds
  // its end in each of these codes.
  std::string terminated = bytes + std::string(4, '\0');
  int backBytes = ConvertString(terminated.data(), -1, code, back.data(), back.size() * 2, VN_CHARCODE_UTF16LE);
  back.resize(backBytes > 0 ? static_cast<size_t>(backBytes) / 2 - 1 : 0);
  if (back != text) return false;
  *out = bytes;
  return true;
}

bool CodeName(const std::string& utf8, int code, CodedName* name, std::string* error) {
  std::u16string wide = Utf8ToUtf16(utf8);
  std::u16string upper = wide;
  for (char16_t& c : upper) {
    // Only the letters a to z are folded, so "é.txt" becomes "é.TXT". The upper form also goes
    // into the file keys, so another folding rule would change how the data is scrambled.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  // Both forms must come out equally long, as a name entry stores a single unit count for the two.
  if (!ToCode(wide, code, &name->written) || !ToCode(upper, code, &name->upper) ||
      name->upper.size() != name->written.size()) {
    *error = "the name \"" + utf8 + "\" cannot be written in character code " + std::to_string(code);
    return false;
  }
  // The limit counts bytes in the name code, not characters, and the 4 leave room for a
  // terminator.
  if (name->written.size() + 4 > static_cast<size_t>(kArchiveInnerPathBytes)) {
    *error = "the name \"" + utf8 + "\" is too long";
    return false;
  }
  return true;
}

// ---- Little-endian records
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

template <typename Record>
void PutRecord(std::vector<uint8_t>& out, size_t at, const Record& record) {
  // Grows the table if needed and never shrinks it, so a record can be written into space reserved
  // earlier. The struct's memory is copied as it is, which ties the archive to its member layout.
  if (out.size() < at + sizeof(Record)) out.resize(at + sizeof(Record));
  std::memcpy(out.data() + at, &record, sizeof(Record));
}

// Name entry: unit count, parity, the upper-cased name and the name as
// written, each zero-filled to whole 4-byte units (at least one zero byte).
int64_t AddName(std::vector<uint8_t>& table, const CodedName& name) {
  int64_t offset = static_cast<int64_t>(table.size());
  // The + 1 guarantees the closing zero: 3 bytes need one unit, 4 bytes need two. "A.TXT" takes 2
  // units, so its entry is 4 + 8 + 8 = 20 bytes, and the root's empty name takes 4 + 4 + 4 = 12.
  const size_t units = name.written.size() / 4 + 1;
  uint16_t parity = 0;
  // A plain byte sum kept to 16 bits, over the upper-cased form only: "AB" gives 65 + 66 = 131.
  for (unsigned char c : name.upper) parity = static_cast<uint16_t>(parity + c);
  Put16(table, static_cast<uint16_t>(units));
  Put16(table, parity);
  for (const std::string* form : {&name.upper, &name.written}) {
    table.insert(table.end(), form->begin(), form->end());
    table.insert(table.end(), units * 4 - form->size(), 0);
  }
  return offset;
}

struct Stored {
  std::vector<uint8_t> bytes;
  int64_t pressSize = kNone;
  int64_t huffSize = kNone;
};

// Each entry says on its own whether it is LZ-coded and whether Huffman-
// coded, so the smallest of the four forms is kept. Huffman alone often beats
// Huffman over LZ output: where matches are rare (random letters, say) the
// escape codes and distance bytes cost more than the matches save. The
// Huffman sizes are worked out first and only the form kept is coded.
Stored SmallestCoding(const std::vector<uint8_t>& data, const PackOptions& options) {
  enum class Form { Stored, Huffman, LzHuffman, Lz };
  Form form = Form::Stored;
  size_t smallest = data.size();
  auto consider = [&](Form candidate, size_t size) {
    // A tie keeps the earlier candidate, so stored data wins over any coding that saves nothing.
    // If Huffman alone and LZ with Huffman both give 800 bytes, Huffman alone stays and a reader
    // has one step less to undo.
    if (size >= smallest) return;
    smallest = size;
    form = candidate;
  };
  consider(Form::Huffman, HuffmanPartialSize(data.data(), data.size(), options.huffmanKB));
  std::vector<uint8_t> lz = LzEncode(data, options.lz);
  // An empty result means that LZ could not code the data. Both LZ forms then drop out, and the
  // choice is between stored and Huffman.
  if (!lz.empty()) {
    consider(Form::LzHuffman, HuffmanPartialSize(lz.data(), lz.size(), options.huffmanKB));
    consider(Form::Lz, lz.size());
  }
  Stored best;
  if (form == Form::Stored) {
    best.bytes = data;
    return best;
  }
  const bool withLz = form == Form::LzHuffman || form == Form::Lz;
  // Taken before lz is moved from, and also needed when Huffman coding follows, since the entry
  // records both steps.
  if (withLz) best.pressSize = static_cast<int64_t>(lz.size());
  if (form == Form::Lz) {
    best.bytes = std::move(lz);
    return best;
  }
  const std::vector<uint8_t>& source = withLz ? lz : data;
  HuffmanPartial huffman = HuffmanEncodePartial(source.data(), source.size(), options.huffmanKB);
  best.huffSize = static_cast<int64_t>(huffman.huffmanSize);
  best.bytes = std::move(huffman.bytes);
  return best;
}

Stored CodeData(const std::vector<uint8_t>& data, const PackOptions& options) {
  Stored stored;
  // Begins as an uncoded copy, and each coding step replaces bytes. Huffman coding therefore works
  // on the LZ output if there is one.
  stored.bytes = data;
  if (!options.compress || data.empty() || options.coding == Coding::Stored) return stored;
  if (options.coding == Coding::Best) return SmallestCoding(data, options);
  if (options.coding == Coding::Lz || options.coding == Coding::LzHuffman) {
    std::vector<uint8_t> lz = LzEncode(data, options.lz);
    // When LZ cannot code the data, Lz ends up stored and LzHuffman as Huffman alone. Apart from
    // that a form chosen by name is kept even if it is larger; only Best compares sizes.
    if (!lz.empty()) {
      stored.pressSize = static_cast<int64_t>(lz.size());
      stored.bytes = std::move(lz);
    }
  }
  if (options.coding == Coding::Huffman || options.coding == Coding::LzHuffman) {
    HuffmanPartial huffman = HuffmanEncodePartial(stored.bytes.data(), stored.bytes.size(), options.huffmanKB);
    stored.huffSize = static_cast<int64_t>(huffman.huffmanSize);
    stored.bytes = std::move(huffman.bytes);
  }
  return stored;
}

// Codes every file of the tree, the files shared out over one thread per
// processor; each file's result depends on its own bytes only, so the
// archive is the same as when coded one by one.
std::unordered_map<const TreeNode*, Stored> CodeTree(const TreeNode& root, const PackOptions& options) {
  // The node addresses become the keys of the result, and BuildArchive looks its children up by
  // them, so the tree must not be changed or moved until the archive is built.
  std::vector<const TreeNode*> files;
  std::vector<const TreeNode*> pending{&root};
  while (!pending.empty()) {
    const TreeNode* node = pending.back();
    pending.pop_back();
    for (const TreeNode& child : node->children) (child.directory ? pending : files).push_back(&child);
  }
  // Largest first, so that a big file does not start last.
  std::stable_sort(files.begin(), files.end(),
                   [](const TreeNode* a, const TreeNode* b) { return a->data.size() > b->data.size(); });
  // One slot for each file, allocated before any thread starts. A thread writes only to the index
  // it drew from next, so the slots need no lock.
  std::vector<Stored> results(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) results[i] = CodeData(files[i]->data, options);
  };
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1 below.
  const unsigned wanted = options.threads > 0 ? static_cast<unsigned>(options.threads) : std::thread::hardware_concurrency();
  const size_t threads = std::min<size_t>(std::max(1u, wanted), files.size());
  std::vector<std::thread> team;
  // Starts at 1 because the calling thread does its share through work() as well. With no files at
  // all, no thread starts and work() returns at once.
  for (size_t t = 1; t < threads; ++t) team.emplace_back(work);
  work();
  for (std::thread& member : team) member.join();
  std::unordered_map<const TreeNode*, Stored> coded;
  for (size_t i = 0; i < files.size(); ++i) coded.emplace(files[i], std::move(results[i]));
  return coded;
}

int64_t FileTime(const struct timespec& t) {
  // Steps of 100 ns since 1601, the form SetWriteTime turns back. The Unix time 0 becomes
  // 116444736000000000, and nanoseconds below 100 are lost.
  return (static_cast<int64_t>(t.tv_sec) + 11644473600LL) * 10000000LL + t.tv_nsec / 100;
}

// What a tree read carries down: the directories on the current path (by
// identity, so that a followed link cannot lead back into them) and the
// links followed on it.
struct ReadState {
  bool followLinks;
  // May be null; links are then skipped without a record.
  std::vector<std::string>* skippedLinks;
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  // Links to directories on the current path only. ReadNode takes each one off again when its
  // folder is done, so links side by side do not add up.
  int linksFollowed;
};

bool ReadNode(const std::filesystem::path& path, TreeNode* node, std::string* error, ReadState& state) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool link = S_ISLNK(st.st_mode);
  // Overwrites st with the link's target, so the times, the type and the identity used below are
  // those of what it points to. A dangling link fails here.
  if (link && ::stat(path.c_str(), &st) != 0) {
    *error = "cannot follow the link " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  if (link && state.linksFollowed >= kMaxLinksFollowed) {
    *error = "more than " + std::to_string(kMaxLinksFollowed) + " links on the path " + path.string();
    return false;
  }
  for (const auto& ancestor : state.ancestors) {
    // Device and inode are compared because a link gives the same folder another path. Only the
    // enclosing folders count: two links side by side to one folder are fine and store it twice.
    if (ancestor.first == st.st_dev && ancestor.second == st.st_ino) {
      *error = "the link " + path.string() + " leads back into its own folder";
      return false;
    }
  }
  node->lastWriteTime = FileTime(st.st_mtim);
  node->lastAccessTime = FileTime(st.st_atim);
  node->creationTime = FileTime(st.st_ctim);
  if (S_ISDIR(st.st_mode)) {
    node->directory = true;
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (auto it = std::filesystem::directory_iterator(path, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      entries.push_back(it->path());
    }
    // A failing step of the iteration ends the loop just as the end of the directory does. Without
    // this test a half-read directory would be packed as if it were complete.
    if (ec) {
      *error = "cannot list " + path.string() + ": " + ec.message();
      return false;
    }
    // The system lists entries in no fixed order; sorting makes the order in the archive depend on
    // the names alone.
    std::sort(entries.begin(), entries.end());
    state.ancestors.emplace_back(st.st_dev, st.st_ino);
    state.linksFollowed += link ? 1 : 0;
    for (const auto& entry : entries) {
      struct stat own;
      // Has to come before the recursive call, because ReadNode follows any link it is given. The
      // top directory does not pass this test, so it may itself be a link even when links are
      // skipped.
      if (!state.followLinks && ::lstat(entry.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
        if (state.skippedLinks != nullptr) state.skippedLinks->push_back(entry.string());
        continue;
      }
      TreeNode child;
      child.name = entry.filename().string();
      if (!ReadNode(entry, &child, error, state)) return false;
      node->children.push_back(std::move(child));
    }
    state.linksFollowed -= link ? 1 : 0;
    state.ancestors.pop_back();
    return true;
  }
  // Pipes, sockets and devices stop the whole pack. The test comes before the open, which could
  // block on a pipe.
  if (!S_ISREG(st.st_mode)) {
    *error = path.string() + " is neither a file nor a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path.string();
    return false;
  }
  node->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read " + path.string();
    return false;
  }
  return true;
}

}  // namespace

// Used both for the command line and by BuildArchive, so that callers that bypass the command line
// meet the same limit.
bool IsArchiveCharCode(int code) {
  switch (code) {
    case 932: case 936: case 949: case 950: case 1200: case 1201: case 1252:
    case 32764: case 32766: case 32767: case 65001:
      return true;
    default:
      return false;
  }
}

bool ReadTree(const std::filesystem::path& dir, TreeNode* root, std::string* error, bool followLinks,
              std::vector<std::string>* skippedLinks) {
  *root = TreeNode{};
  if (!std::filesystem::is_directory(dir)) {
    *error = dir.string() + " is not a directory";
    return false;
  }
  ReadState state{followLinks, skippedLinks, {}, 0};
  return ReadNode(dir, root, error, state);
}

bool BuildArchive(const TreeNode& root, const PackOptions& options, std::vector<uint8_t>* image, std::string* error) {
  if (!IsArchiveCharCode(options.charCode)) {
    *error = "unsupported character code " + std::to_string(options.charCode);
    return false;
  }
  if (options.huffmanKB < 0 || options.huffmanKB > 255) {
    *error = "the Huffman size must be 0 to 255 KiB";
    return false;
  }
  // Cut before any name is appended, so the limit applies to the key text alone and file names
  // always count in full.
  const std::string keyText =
      (options.hasKey ? options.keyText : std::string(GetArchiveDefaultKeyText())).substr(0, kArchiveKeyTextMax);
  const int code = options.charCode;

  // Coding comes first and in parallel. Scrambling waits for the loop below, because its key
  // depends on the names of the enclosing directories.
  std::unordered_map<const TreeNode*, Stored> coded = CodeTree(root, options);
  std::vector<uint8_t> names, files, dirs, data;
  // The root's own entry: an empty name.
  CodedName rootName;
  if (!CodeName("", code, &rootName, error)) return false;
  // Sits at offset 0 of the file table, and its data offset of 0 points to the root's record in
  // the directory table, the place where Walk begins.
  ArchiveFileEntry rootEntry{AddName(names, rootName), kArchiveDirectoryAttribute, root.creationTime,
                             root.lastAccessTime, root.lastWriteTime, 0, 0, kNone, kNone};
  PutRecord(files, 0, rootEntry);

  // Breadth first: a directory's entries are consecutive in the file table.
  struct Pending {
    const TreeNode* node;
    int64_t dirOffset;
    int64_t ownEntry;
    int64_t parent;
    std::string keySuffix;  // upper-cased names of the enclosing directories, innermost first
  };
  std::vector<Pending> queue{{&root, 0, 0, kNone, std::string()}};
  dirs.resize(kArchiveDirEntrySize);
  for (size_t q = 0; q < queue.size(); ++q) {
    // A copy, because queue.push_back below may move the elements while this one is still in use.
    const Pending current = queue[q];
    const auto& children = current.node->children;
    // The first child's offset is the present end of the file table, so this must come before the
    // resize. An empty directory records that offset with a count of 0.
    ArchiveDirEntry dirEntry{current.ownEntry, current.parent, static_cast<int64_t>(children.size()),
                             static_cast<int64_t>(files.size())};
    PutRecord(dirs, static_cast<size_t>(current.dirOffset), dirEntry);
    size_t at = files.size();
    // Reserves room for all children at once. Subdirectories are queued and add their own blocks
    // later, which keeps each directory's entries together.
    files.resize(files.size() + children.size() * kArchiveFileEntrySize);
    for (const TreeNode& child : children) {
      if (child.name.empty() || child.name == "." || child.name == ".." ||
          child.name.find_first_of("\\/") != std::string::npos) {
        *error = "the name \"" + child.name + "\" cannot be stored";
        return false;
      }
      CodedName name;
      if (!CodeName(child.name, code, &name, error)) return false;
      ArchiveFileEntry entry{AddName(names, name), 0x20, child.creationTime, child.lastAccessTime,
                             child.lastWriteTime, 0, 0, kNone, kNone};
      const int64_t fileOffset = static_cast<int64_t>(at);
      if (child.directory) {
        entry.Attributes = kArchiveDirectoryAttribute;
        // The record's place is fixed and reserved now and filled when the directory's turn comes,
        // so the next sibling gets an offset of its own.
        entry.DataOffset = static_cast<int64_t>(dirs.size());
        dirs.resize(dirs.size() + kArchiveDirEntrySize);
        // For a/b/c.txt the file key is built from the key text followed by "C.TXT", "B" and "A",
        // without separators. Moving or renaming a file therefore changes its key.
        queue.push_back({&child, entry.DataOffset, fileOffset, current.dirOffset, name.upper + current.keySuffix});
      } else {
        Stored& stored = coded.at(&child);
        // Counted from the start of the data area, not of the archive; the header's DataStart
        // gives the distance.
        entry.DataOffset = static_cast<int64_t>(data.size());
        entry.Size = static_cast<int64_t>(child.data.size());
        entry.PressSize = stored.pressSize;
        entry.HuffSize = stored.huffSize;
        if (options.scramble) {
          Key key = MakeKey(keyText + name.upper + current.keySuffix);
          // The phase is the file's size before coding, even though the bytes being scrambled are
          // the coded ones.
          Scramble(stored.bytes.data(), stored.bytes.size(), entry.Size, key);
        }
        data.insert(data.end(), stored.bytes.begin(), stored.bytes.end());
        // Swapping with an empty vector really gives the memory back, where clear() would keep it.
        // The bytes are already in data, so each file is held twice only for a moment.
        std::vector<uint8_t>().swap(stored.bytes);
      }
      PutRecord(files, at, entry);
      at += kArchiveFileEntrySize;
    }
  }

  std::vector<uint8_t> head = names;
  head.insert(head.end(), files.begin(), files.end());
  head.insert(head.end(), dirs.begin(), dirs.end());
  // HeadSize has 32 bits in the header, and it is the size before coding.
  if (head.size() > 0xFFFFFFFFu) {
    *error = "too many files for one archive";
    return false;
  }
  ArchiveHeader header{};
  header.Magic[0] = 'V';
  header.Magic[1] = 'N';
  header.Version = kArchiveVersion;
  header.HeadSize = static_cast<uint32_t>(head.size());
  header.DataStart = kArchiveHeaderSize;
  header.HeadOffset = kArchiveHeaderSize + static_cast<int64_t>(data.size());
  // Both table offsets are relative to the start of the uncoded head block, whose name table
  // begins at 0.
  header.FileTableOffset = static_cast<int64_t>(names.size());
  header.DirTableOffset = static_cast<int64_t>(names.size() + files.size());
  header.CharCode = static_cast<uint32_t>(code);
  header.Flags = (options.scramble ? 0 : kArchiveFlagNoScramble) | (options.compress ? 0 : kArchiveFlagHeadStored);
  header.HuffmanKB = static_cast<uint8_t>(options.huffmanKB);

  std::vector<uint8_t> storedHead = head;
  if (options.compress) {
    std::vector<uint8_t> lz = LzEncode(head, options.lz);
    if (lz.empty()) {
      *error = "the head block is too large to code";
      return false;
    }
    // The head is coded with LZ and then with Huffman over its full length, whatever
    // options.coding and huffmanKB say for the files. Only compress turns this off, and the flag
    // set above records that.
    storedHead = HuffmanEncode(lz);
  }
  // Uses the key text alone and phase 0, because a reader must be able to open the head before it
  // knows any name. The header in front stays unscrambled.
  if (options.scramble) Scramble(storedHead.data(), storedHead.size(), 0, MakeKey(keyText));

  image->clear();
  image->resize(kArchiveHeaderSize);
  std::memcpy(image->data(), &header, kArchiveHeaderSize);
  image->insert(image->end(), data.begin(), data.end());
  image->insert(image->end(), storedHead.begin(), storedHead.end());
  return true;
}

bool PackDirectory(const std::filesystem::path& dir, const std::filesystem::path& archive, const PackOptions& options,
                   std::string* error, std::vector<std::string>* skippedLinks) {
  TreeNode root;
  if (!ReadTree(dir, &root, error, options.followLinks, skippedLinks)) return false;
  std::vector<uint8_t> image;
  // The image is complete before the output is opened, so a failure up to here leaves an existing
  // archive untouched. If that archive lies inside dir, it has already been read as one of the
  // files.
  if (!BuildArchive(root, options, &image, error)) return false;
  return WriteWholeFile(archive, image, error);
}

bool WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = "cannot create " + path.string();
    return false;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closed before the last test because buffered bytes may reach the disk only now, and a failure
  // to write them would otherwise go unnoticed.
  out.close();
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace vnarc
