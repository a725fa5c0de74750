// vnarc: packs a directory into a "VNA" archive, and lists, extracts or
// prints what an archive holds. Reading goes through the library's own
// archive reader, so what vnarc reads the library reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ArchiveWriter.h"
#include "Vantle.h"
#include "core/VnChar.h"
#include "file/VnArchive_.h"

namespace {

// Printed to standard output for a help request and to standard error after a usage mistake. The
// ranges and defaults quoted here are plain text: ParseOptions, Options and IsArchiveCharCode hold
// the real ones, so a change there has to be copied here by hand.
const char kUsage[] =
    "usage: vnarc pack DIR OUT.vna [--key TEXT] [--no-compress] [--no-scramble] [--huffman-kb N] [--charcode N]\n"
    "                              [--follow-links]\n"
    "       vnarc list ARCHIVE [--key TEXT]\n"
    "       vnarc extract ARCHIVE DIR [--key TEXT] [--max-bytes N]\n"
    "       vnarc cat ARCHIVE PATH [--key TEXT]\n"
    "\n"
    "Commands:\n"
    "  pack DIR OUT.vna        pack the files below DIR into the archive OUT.vna\n"
    "  list ARCHIVE            list the archive's files and folders\n"
    "  extract ARCHIVE DIR     write the archive's files below DIR\n"
    "  cat ARCHIVE PATH        write one file of the archive to standard output\n"
    "Options:\n"
    "  --key TEXT              the archive's key (first 63 bytes count; default: the built-in key)\n"
    "  --no-compress           pack: store file data uncoded (default: coded)\n"
    "  --no-scramble           pack: leave the data unscrambled (default: scrambled)\n"
    "  --huffman-kb N          pack: KiB Huffman-coded at each end of a file, 0-255 (default 255: all)\n"
    "  --charcode N            pack: code page of the names, 932, 936, 949, 950, 1200, 1201, 1252,\n"
    "                          32764, 32766, 32767 or 65001 (default 65001, UTF-8)\n"
    "  --follow-links          pack: store what symbolic links point to (default: skip links)\n"
    "  --max-bytes N           extract: write at most N bytes in all (default 4294967296)\n"
    "  --help                  this text\n";

// Gives exit status 1, for work that failed, so that a caller can report and leave in one return
// statement. A wrong command line gives 2, through UsageError.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vnarc: %s\n", message.c_str());
  return 1;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vnarc: %s\n%s", message.c_str(), kUsage);
  return 2;
}

bool ParseInt(const std::string& text, int low, int high, int* value) {
  // Nine digits reach at most 999999999, which fits an int, so the loop cannot overflow. A sign or
  // a space is refused as a non-digit, and *value keeps its old content on every failure.
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

std::u16string Widen(const std::string& utf8) {
  // UTF-8 text of n bytes never needs more than n UTF-16 units, so one more unit for the
  // terminator is enough. The returned byte count includes that terminator: "abc" gives 8 bytes,
  // and 8 / 2 - 1 leaves 3 units.
  std::u16string out(utf8.size() + 1, u'\0');
  int bytes = ConvertString(utf8.c_str(), -1, VN_CHARCODE_UTF8, out.data(), out.size() * 2, VN_CHARCODE_UTF16LE);
  out.resize(bytes > 0 ? static_cast<size_t>(bytes) / 2 - 1 : 0);
  return out;
}

// A name of the archive (in its code) as UTF-8.
std::string NameToUtf8(const Archive* archive, const void* name) {
  // The first call, without a buffer, only measures; the second one fills. The measured size
  // includes the terminator, which the last resize cuts off. A failed conversion gives an empty
  // string, and Walk refuses that as a name.
  int needed = ConvertString(name, -1, archive->nameCode, nullptr, 0, VN_CHARCODE_UTF8);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  ConvertString(name, -1, archive->nameCode, out.data(), out.size(), VN_CHARCODE_UTF8);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The result of ParseOptions for whichever command runs. The key sits in pack but serves the
// reading commands too, through OpenArchive.
struct Options {
  std::vector<std::string> positional;
  vnarc::PackOptions pack;
  // Set by each option that only affects packing, so that Main can refuse it for another command
  // instead of ignoring it. --key does not set it, because every command takes a key.
  bool packOnlyOption = false;
  bool extractOnlyOption = false;
  int64_t maxBytes = 4LL << 30;  // what one extract may write at most
};

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  // Starts at 2 because argv[1] is the command. Options and positional arguments may be mixed in
  // any order, and when an option is repeated the last value wins.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument whatever it looks like, so "--key --list" makes "--list" the key. It
    // advances the loop's own i, captured by reference, so the value is not parsed again as an
    // argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--key") {
      if (!value(&options->pack.keyText)) return false;
      options->pack.hasKey = true;
    } else if (arg == "--no-compress") {
      options->pack.compress = false;
      options->packOnlyOption = true;
    } else if (arg == "--no-scramble") {
      options->pack.scramble = false;
      options->packOnlyOption = true;
    } else if (arg == "--huffman-kb") {
      if (!value(&text)) return false;
      if (!ParseInt(text, 0, 255, &options->pack.huffmanKB)) {
        *error = "--huffman-kb takes a number from 0 to 255, not \"" + text + "\"";
        return false;
      }
      options->packOnlyOption = true;
    } else if (arg == "--charcode") {
      if (!value(&text)) return false;
      // The range only keeps the number small; IsArchiveCharCode makes the real choice. A refused
      // number may already be stored in charCode by then, which does no harm because the run ends
      // with the error.
      if (!ParseInt(text, 0, 99999, &options->pack.charCode) || !vnarc::IsArchiveCharCode(options->pack.charCode)) {
        *error = "--charcode takes 932, 936, 949, 950, 1200, 1201, 1252, 32764, 32766, 32767 or 65001, not \"" +
                 text + "\"";
        return false;
      }
      options->packOnlyOption = true;
    } else if (arg == "--follow-links") {
      options->pack.followLinks = true;
      options->packOnlyOption = true;
    } else if (arg == "--max-bytes") {
      if (!value(&text)) return false;
      int64_t v = 0;
      // Eighteen digits stay below the largest int64_t, about 9.2e18, so the sum in the loop
      // cannot overflow. Once good is false the && chain stops short and v no longer changes.
      bool good = !text.empty() && text.size() <= 18;
      for (char c : text) good = good && c >= '0' && c <= '9' && ((v = v * 10 + (c - '0')), true);
      if (!good) {
        *error = "--max-bytes takes a number of bytes, not \"" + text + "\"";
        return false;
      }
      options->maxBytes = v;
      options->extractOnlyOption = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      // Only two leading dashes mark an option, so "-x" lands here as a path. A path that really
      // begins with two dashes has to be given as "./--name".
      options->positional.push_back(arg);
    }
  }
  return true;
}

// The caller owns a returned archive and must pass it to ArchiveClose. A null return comes with
// *error set.
Archive* OpenArchive(const std::string& path, const Options& options, std::string* error) {
  std::error_code ec;
  // Asked first so that a wrong path gets its own message and is not reported as damage. With ec
  // given, a missing path or a directory yields false instead of an exception.
  if (!std::filesystem::is_regular_file(path, ec)) {
    *error = path + ": no such file";
    return nullptr;
  }
  std::u16string wide = Widen(path);
  Archive* archive = ArchiveOpenFile(wide.c_str(), options.pack.hasKey ? options.pack.keyText.c_str() : nullptr);
  if (archive == nullptr) *error = path + " is not a readable version-8 archive (damaged, or another key)";
  return archive;
}

// A name or path fit for a terminal: control characters as escapes.
std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a plain char may be signed: bytes from 0x80 up would then be negative and
    // pass the test for control characters, which would break up UTF-8 letters.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof(escape), "\\x%02X", c);
      out += escape;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      // C1 controls (U+0080 to U+009F).
      std::snprintf(escape, sizeof(escape), "\\u%04X", static_cast<unsigned char>(text[++i]));
      out += escape;
    } else if (c == '\\') {
      // Doubled so that a name holding the four characters \x0A cannot be mistaken for an escaped
      // line feed.
      out += "\\\\";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Visits every entry, depth first in table order, with its path, without
// recursion: the depth of a tree is the archive's to choose. leave(path) is
// called when a directory's entries are done. Names repeated within one
// directory are refused.
template <typename Visit, typename Leave>
bool Walk(Archive* archive, Visit& visit, Leave& leave, std::string* error) {
  // One directory in progress. The stack holds the directories from the root down to the current
  // one.
  struct Frame {
    ArchiveDirEntry dir;
    int64_t dirOffset;
    int64_t next;
    // Length of prefix, with its closing slash, while this directory is on top; 0 for the root.
    // Cutting prefix to it restores the path after a subdirectory is done.
    size_t prefixLength;
    std::set<std::string> names;
  };
  std::vector<Frame> stack(1);
  std::string prefix;
  if (ArchiveGetDirEntry(archive, 0, &stack[0].dir) != 0) {
    *error = "damaged directory table";
    return false;
  }
  stack[0].dirOffset = 0;
  stack[0].next = 0;
  stack[0].prefixLength = 0;
  while (!stack.empty()) {
    // Points into the stack, so it is invalid once the stack is popped or pushed. Neither branch
    // below touches it after that; new code has to keep to this.
    Frame& frame = stack.back();
    if (frame.next >= frame.dir.FileCount) {
      const bool isRoot = stack.size() == 1;
      // Copied before prefix is cut back. On finishing "a/b/", prefix becomes "a/" again and leave
      // receives "a/b", without the slash.
      const std::string path = prefix;
      stack.pop_back();
      if (!stack.empty()) prefix.resize(stack.back().prefixLength);
      // The root has no leave call, so a visitor that pairs its own stack with these calls has to
      // clean up the root itself, as Extract does.
      if (!isRoot && !leave(path.substr(0, path.size() - 1))) return false;
      continue;
    }
    // The count moves on before the entry is handled, so that after a subdirectory's frame is
    // popped the parent goes on with the next sibling.
    const int64_t fileOffset = frame.dir.FirstFile + frame.next++ * kArchiveFileEntrySize;
    ArchiveFileEntry entry;
    const void* rawName = nullptr;
    if (ArchiveGetFileEntry(archive, fileOffset, &entry) != 0 ||
        (rawName = ArchiveEntryName(archive, &entry, 1)) == nullptr) {
      *error = "damaged file table";
      return false;
    }
    std::string name = NameToUtf8(archive, rawName);
    // A name must be a single path component, because Extract takes the text behind the last slash
    // as the name to create. Backslashes are refused as well, and BuildArchive applies the same
    // rule when writing.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
      *error = "the archive holds an unsafe name \"" + Printable(prefix + name) + "\"";
      return false;
    }
    // Compared byte for byte after conversion to UTF-8, so "A" and "a" count as two names here.
    if (!frame.names.insert(name).second) {
      *error = "the archive holds \"" + Printable(prefix + name) + "\" twice";
      return false;
    }
    const std::string path = prefix + name;
    // Runs before the directory's own entries are walked, so that Extract can create and open it
    // first. A visitor that returns false has to set the error text itself.
    if (!visit(frame.dirOffset, fileOffset, entry, path)) return false;
    if (entry.Attributes & kArchiveDirectoryAttribute) {
      Frame child;
      if (ArchiveGetDirEntry(archive, entry.DataOffset, &child.dir) != 0) {
        *error = "damaged directory table";
        return false;
      }
      child.dirOffset = entry.DataOffset;
      child.next = 0;
      prefix = path + "/";
      child.prefixLength = prefix.size();
      stack.push_back(std::move(child));
    }
  }
  return true;
}

bool ReadEntry(Archive* archive, int64_t dirOffset, int64_t fileOffset, std::vector<uint8_t>* bytes) {
  ArchiveEntry* entry = ArchiveOpenEntry(archive, dirOffset, fileOffset, 0);
  if (entry == nullptr) return false;
  bytes->resize(static_cast<size_t>(entry->file.Size));
  // An empty entry is not read at all: got is 0, equals the size, and counts as success. For any
  // other entry a short read makes the whole call fail.
  size_t got = bytes->empty() ? 0 : ArchiveEntryRead(bytes->data(), 1, bytes->size(), entry);
  ArchiveEntryClose(entry);
  return got == bytes->size();
}

const char* FormName(const Archive* archive, const ArchiveFileEntry& entry) {
  const bool lz = entry.PressSize != kArchiveNone;
  if (entry.HuffSize == kArchiveNone) return lz ? "lz" : "stored";
  // Huffman coding is applied last, so the length that matters is that of the LZ output when there
  // is one, otherwise that of the file.
  const int64_t coded = lz ? entry.PressSize : entry.Size;
  const int kb = archive->header.HuffmanKB;
  // The coded ends are kb KiB each, together kb * 2048 bytes. With kb at 4, 10000 bytes leave an
  // uncoded middle, while 8192 bytes are covered completely and count as plain Huffman.
  const bool ends = kb != kArchiveHuffmanWhole && coded > static_cast<int64_t>(kb) * 2048;
  if (lz) return ends ? "lz+huff-ends" : "lz+huff";
  return ends ? "huff-ends" : "huff";
}

int Pack(const Options& options) {
  if (options.positional.size() != 2) return UsageError("pack takes DIR and OUT.vna");
  std::string error;
  std::vector<std::string> skipped;
  const bool ok = vnarc::PackDirectory(options.positional[0], options.positional[1], options.pack, &error, &skipped);
  // Reported before the result is looked at, so the skipped links are shown even if packing
  // failed.
  for (const std::string& link : skipped) {
    std::fprintf(stderr, "vnarc: skipped the symbolic link %s (--follow-links stores what it points to)\n",
                 Printable(link).c_str());
  }
  return ok ? 0 : Fail(error);
}

int List(const Options& options) {
  if (options.positional.size() != 1) return UsageError("list takes ARCHIVE");
  std::string error;
  Archive* archive = OpenArchive(options.positional[0], options, &error);
  if (archive == nullptr) return Fail(error);
  // The listing is collected and printed only after the whole walk succeeded, so a damaged archive
  // gives an error and no partial list.
  std::string out;
  auto visit = [&](int64_t, int64_t, const ArchiveFileEntry& entry, const std::string& path) {
    // Holds the fixed columns only: even two 20-character numbers make 56 characters. The path is
    // appended separately and so is never cut.
    char line[96];
    if (entry.Attributes & kArchiveDirectoryAttribute) {
      std::snprintf(line, sizeof(line), "%12s %12s %-13s ", "-", "-", "dir");
      out += line + Printable(path) + "/\n";
    } else {
      std::snprintf(line, sizeof(line), "%12lld %12lld %-13s ", static_cast<long long>(entry.Size),
                    static_cast<long long>(ArchiveStoredSize(archive, &entry)), FormName(archive, entry));
      out += line + Printable(path) + "\n";
    }
    return true;
  };
  auto leave = [](const std::string&) { return true; };
  bool ok = Walk(archive, visit, leave, &error);
  ArchiveClose(archive);
  if (!ok) return Fail(error);
  std::fputs(out.c_str(), stdout);
  return 0;
}

void SetWriteTime(int fd, int64_t fileTime) {
  if (fileTime <= 0) return;
  // Archive times count 100 ns steps from 1601, and 11644473600 seconds lie between that and 1970;
  // FileTime in the writer does the reverse. 116444736015000000 leaves 15000000, which is 1 second
  // and 500000000 ns.
  int64_t unix100ns = fileTime - 11644473600LL * 10000000LL;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unix100ns / 10000000LL);
  times[1].tv_nsec = static_cast<long>((unix100ns % 10000000LL) * 100);
  // The remainder takes the sign of the dividend, so a time before 1970 with a fraction of a
  // second ends up negative here. futimens takes no negative nanoseconds, so such a file keeps the
  // time it was written.
  if (times[1].tv_nsec < 0) return;
  futimens(fd, times);
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // write may be interrupted or take only part of the data, so the loop goes on from done. A
    // result of 0 counts as failure, which keeps the loop from spinning.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Extraction works on directory descriptors from the target down: every
// directory is opened without following links and every file is created
// new, so nothing already under the target (a link to elsewhere, a file of
// the same name) is ever written through or replaced.
int Extract(const Options& options) {
  if (options.positional.size() != 2) return UsageError("extract takes ARCHIVE and DIR");
  std::string error;
  Archive* archive = OpenArchive(options.positional[0], options, &error);
  if (archive == nullptr) return Fail(error);
  const std::filesystem::path root = options.positional[1];
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // The target itself is opened without O_NOFOLLOW, so the user may name a link to a directory. ec
  // is tested rather than the result of create_directories, which is also false when the directory
  // already exists.
  int rootFd = ec ? -1 : open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    ArchiveClose(archive);
    return Fail("cannot create " + root.string());
  }
  struct OpenDir {
    int fd;
    int64_t writeTime;
  };
  // Runs in step with Walk's stack: visit pushes a directory, leave pops it, and the last element
  // is the parent of the entry being visited. The root's time of 0 makes SetWriteTime do nothing.
  std::vector<OpenDir> dirs{{rootFd, 0}};
  int64_t written = 0;
  auto visit = [&](int64_t dirOffset, int64_t fileOffset, const ArchiveFileEntry& entry, const std::string& path) {
    const std::string shown = Printable(path);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a top-level name is
    // taken whole.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const int parent = dirs.back().fd;
    // Applies to directories too, and so also bounds the depth and with it the number of
    // descriptors held open, one for each level.
    if (path.size() > static_cast<size_t>(kArchiveInnerPathBytes)) {
      error = "cannot extract " + shown + ": the path is too long";
      return false;
    }
    if (entry.Attributes & kArchiveDirectoryAttribute) {
      // An existing directory is reused. A file or a link of that name also gives EEXIST and
      // passes here, but the openat that follows turns it down.
      if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot extract " + shown + ": " + std::strerror(errno);
        return false;
      }
      int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        error = "cannot extract " + shown + ": " +
                (errno == ELOOP || errno == ENOTDIR ? std::string("a link or a file of that name is in the way")
                                                    : std::string(std::strerror(errno)));
        return false;
      }
      // The time is kept for leave, since creating entries inside the directory would renew it.
      dirs.push_back({fd, entry.LastWriteTime});
      return true;
    }
    // Written as a subtraction because written never exceeds maxBytes, whereas adding a huge Size
    // could overflow. With a limit of 100 and 60 written, a size of 41 is refused. It comes before
    // ReadEntry, which allocates that many bytes.
    if (entry.Size < 0 || entry.Size > options.maxBytes - written) {
      error = "cannot extract " + shown + ": the output would pass " + std::to_string(options.maxBytes) +
              " bytes (--max-bytes)";
      return false;
    }
    std::vector<uint8_t> bytes;
    // Decoded completely before the file is created, so damaged data leaves no file behind.
    if (!ReadEntry(archive, dirOffset, fileOffset, &bytes)) {
      error = "cannot extract " + shown + ": cannot decode it (damaged archive)";
      return false;
    }
    int fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = "cannot extract " + shown + ": " +
              (errno == EEXIST ? std::string("something of that name is already there")
                               : std::string(std::strerror(errno)));
      return false;
    }
    const bool ok = WriteAll(fd, bytes);
    if (ok) SetWriteTime(fd, entry.LastWriteTime);
    // close comes first in the condition so that it runs even after a failed write, and its own
    // error counts because it can report a late write failure. The partial file removed next was
    // created by this run.
    if (close(fd) != 0 || !ok) {
      unlinkat(parent, name.c_str(), 0);
      error = "cannot extract " + shown + ": cannot write it";
      return false;
    }
    written += entry.Size;
    return true;
  };
  auto leave = [&](const std::string&) {
    SetWriteTime(dirs.back().fd, dirs.back().writeTime);
    close(dirs.back().fd);
    dirs.pop_back();
    return true;
  };
  bool ok = Walk(archive, visit, leave, &error);
  ArchiveClose(archive);
  // After a full walk only the root is left here; after a failure it is every directory on the
  // current path. Files extracted before the failure stay in place.
  for (const OpenDir& dir : dirs) close(dir.fd);
  if (!ok) return Fail(error);
  return 0;
}

int Cat(const Options& options) {
  if (options.positional.size() != 2) return UsageError("cat takes ARCHIVE and PATH");
  std::string error;
  Archive* archive = OpenArchive(options.positional[0], options, &error);
  if (archive == nullptr) return Fail(error);
  std::u16string wide = Widen(options.positional[1]);
  // Four spare zero bytes behind the longest accepted path keep the buffer terminated even in a
  // code with wide units.
  std::vector<char> inner(kArchiveInnerPathBytes + 4, 0);
  int needed = ConvertString(wide.c_str(), -1, VN_CHARCODE_UTF16LE, nullptr, 0, archive->nameCode);
  int64_t dirOffset = 0, fileOffset = 0;
  // The path is measured first and converted only if it fits, and the lookup runs only if the
  // second conversion gives the same length. Any miss ends in the one message below.
  bool found = needed > 0 && needed <= kArchiveInnerPathBytes &&
               ConvertString(wide.c_str(), -1, VN_CHARCODE_UTF16LE, inner.data(), kArchiveInnerPathBytes,
                             archive->nameCode) == needed &&
               ArchiveFindEntry(archive, inner.data(), &dirOffset, &fileOffset) == 0;
  if (!found) {
    ArchiveClose(archive);
    return Fail(options.positional[1] + " is not a file of " + options.positional[0]);
  }
  std::vector<uint8_t> bytes;
  bool ok = ReadEntry(archive, dirOffset, fileOffset, &bytes);
  ArchiveClose(archive);
  if (!ok) return Fail("cannot decode " + options.positional[1] + " (damaged archive)");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    return Fail("cannot write to standard output");
  }
  // fwrite may only have filled the buffer. A full disk or a closed pipe can show up as late as
  // this flush, and it has to reach the exit status.
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write to standard output");
}

}  // namespace

int Main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  std::string error;
  // Options are parsed before the command is recognised, so with both wrong the option error is
  // the one shown.
  if (!ParseOptions(argc, argv, &options, &error)) return UsageError(error);
  if (command != "pack" && options.packOnlyOption) return UsageError("only pack takes coding options");
  if (command != "extract" && options.extractOnlyOption) return UsageError("only extract takes --max-bytes");
  if (command == "pack") return Pack(options);
  if (command == "list") return List(options);
  if (command == "extract") return Extract(options);
  if (command == "cat") return Cat(options);
  return UsageError("unknown command " + command);
}

int main(int argc, char** argv) {
  // Trees are read into memory whole; running out of it is an error like any other.
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    return Fail(std::string("cannot continue: ") + e.what());
  }
}
