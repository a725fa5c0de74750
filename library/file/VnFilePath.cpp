// Path functions. They keep the Windows path logic (drives, backslashes,
// "." and ".."); the narrow forms step over Shift-JIS style double-byte
// characters of the narrow code so that a trail byte 0x5C is never taken
// for a backslash.
#include <cstring>

#include "core/VnChar.h"
#include "file/VnFile.h"

namespace {

// Builds full, split and relative paths for wide and narrow text from one set of templates. The
// traits WideText and NarrowText tell how far to step for one character. The public functions at
// the end choose the traits and buffer sizes and, where needed, fetch the current directory.
// Relative paths are made by turning both inputs into full paths first and comparing their
// components. Output through PathBuilder fails when it does not fit, while the split functions cut
// it to the buffer.
constexpr size_t kNarrowPathBytes = 1536;

// Character access for the two string kinds.
struct WideText {
  typedef char16_t Unit;
  // A surrogate pair is stepped over as two units, which does no harm: neither half can equal a
  // separator, dot or colon.
  static size_t CharLength(const Unit* p) { return *p == 0 ? 0 : 1; }
};
struct NarrowText {
  typedef char Unit;
  static size_t CharLength(const Unit* p) {
    if (*p == 0) return 0;
    int n = GetCharByteLength(p, GetNarrowCharCode());
    if (n <= 1) return 1;
    // A lead byte before the terminator stands alone.
    for (int i = 1; i < n; ++i) {
      // Stepping over the terminator would send the callers' loops past the end of the string.
      if (p[i] == 0) return 1;
    }
    return static_cast<size_t>(n);
  }
};

template <typename Unit>
bool IsSeparator(Unit c) {
  return c == '\\' || c == '/';
}

template <typename Unit>
size_t Length(const Unit* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <typename Unit>
bool IsAsciiAlnum(Unit c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A network path starts with two separators of one kind.
template <typename Unit>
bool IsNetworkPath(const Unit* p) {
  // "//server" counts, a mixed pair such as "/\" does not.
  return IsSeparator(p[0]) && p[1] == p[0];
}

// The ':' ending the drive name a path starts with ("C:", "data1:"), or null.
template <typename Unit>
const Unit* DriveColon(const Unit* p) {
  const Unit* q = p;
  while (IsAsciiAlnum(*q)) ++q;
  // A colon with no name before it is not a drive.
  return q != p && *q == ':' ? q : nullptr;
}

// A bounded output buffer; overflowing it fails the whole call.
template <typename Unit>
struct PathBuilder {
  Unit* data;
  size_t capacity;
  size_t length;
  bool overflow;

  void Append(const Unit* s, size_t n) {
    // The 1 is for the terminator: a capacity of 8 holds 7 units. A piece that does not fit is
    // left out whole, but a shorter one after it may still go in, so the text is usable only if
    // overflow is false at the end.
    if (length + n + 1 > capacity) {
      overflow = true;
      return;
    }
    std::memcpy(data + length, s, n * sizeof(Unit));
    length += n;
    data[length] = 0;
  }
  void AppendUnit(Unit c) { Append(&c, 1); }
};

// True when the last whole character is a backslash (a double-byte
// character's trail byte never counts).
template <typename Traits>
bool EndsWithBackslash(const PathBuilder<typename Traits::Unit>& out) {
  // Every UTF-16 unit is a whole character here.
  if constexpr (sizeof(typename Traits::Unit) == 2) return out.length > 0 && out.data[out.length - 1] == '\\';
  // Scans from the start, because seen from the end a byte 0x5C could be a backslash or a trail
  // byte.
  bool last = false;
  for (size_t i = 0; i < out.length;) {
    last = out.data[i] == '\\';
    size_t n = Traits::CharLength(out.data + i);
    // Steps at least one unit, so the loop cannot stall.
    i += n == 0 ? 1 : n;
  }
  return last;
}

// Removes the last component: back to the previous separator, or to just
// after a colon.
template <typename Traits>
void RemoveLastComponent(PathBuilder<typename Traits::Unit>& out) {
  typedef typename Traits::Unit Unit;
  size_t cut = 0;
  bool found = false;
  for (size_t i = 0; i < out.length;) {
    Unit c = out.data[i];
    if (IsSeparator(c)) {
      // "C:\a\b" becomes "C:\a" and then "C:". Another call leaves "C:", since the cut after the
      // colon is its end, so ".." does not climb above the drive.
      cut = i;
      found = true;
    } else if (c == ':') {
      cut = i + 1;
      found = true;
    }
    size_t n = Traits::CharLength(out.data + i);
    i += n == 0 ? 1 : n;
  }
  out.length = found ? cut : 0;
  out.data[out.length] = 0;
}

template <typename Traits>
int ConvertFullPathT(const typename Traits::Unit* relative, typename Traits::Unit* dest, size_t destUnits,
                     const typename Traits::Unit* currentDir) {
  typedef typename Traits::Unit Unit;
  constexpr size_t kComponentUnits = sizeof(Unit) == 1 ? 1535 : 1534;
  if (dest == nullptr || destUnits == 0) return -1;
  // From here on a failing call leaves dest as an empty string.
  dest[0] = 0;
  PathBuilder<Unit> out{dest, destUnits, 0, false};

  // Null asks for the current directory itself, copied as it stands.
  if (relative == nullptr) {
    out.Append(currentDir, Length(currentDir));
    return out.overflow ? -1 : 0;
  }

  const Unit* p = relative;
  if (IsNetworkPath(p)) {
    // Written as backslashes whichever separator the input used.
    const Unit two[2] = {'\\', '\\'};
    out.Append(two, 2);
    p += 2;
  } else if (const Unit* q = DriveColon(p)) {
    out.Append(p, static_cast<size_t>(q - p) + 1);
    p = q + 1;
    // The separator is skipped because the component loop adds its own: "C:x" and "C:\x" both give
    // "C:\x".
    if (IsSeparator(*p)) ++p;
  } else if (IsSeparator(p[0])) {
    // Rooted: the drive of the current directory.
    size_t n = Length(currentDir);
    // Two units are the drive, such as "D:"; a shorter directory is taken whole.
    out.Append(currentDir, n < 2 ? n : 2);
    ++p;
  } else {
    size_t n = Length(currentDir);
    if (n > 0 && IsSeparator(currentDir[n - 1])) --n;
    out.Append(currentDir, n);
  }

  while (*p != 0) {
    const Unit* start = p;
    while (*p != 0 && !IsSeparator(*p)) {
      size_t n = Traits::CharLength(p);
      p += n == 0 ? 1 : n;
    }
    size_t n = static_cast<size_t>(p - start);
    if (n > kComponentUnits) {
      dest[0] = 0;
      return -1;
    }
    // Tells whether a separator ended the component. The dot rules below need one, so a last
    // component of "." or ".." is appended like a name.
    bool followed = *p != 0;
    if (followed) ++p;

    if (followed && n == 1 && start[0] == '.') continue;
    if (followed && n == 2 && start[0] == '.' && start[1] == '.') {
      // With the current directory "C:\a\b", "..\x" first shortens the output to "C:\a" and then
      // gives "C:\a\x".
      RemoveLastComponent<Traits>(out);
      continue;
    }
    // Also collapses repeated separators: in "a//b" the empty component adds the backslash and b
    // finds it there. A separator at the very end adds nothing.
    if (out.length > 0 && !EndsWithBackslash<Traits>(out)) out.AppendUnit('\\');
    out.Append(start, n);
  }

  // Always backslashes.
  for (size_t i = 0; i < out.length;) {
    // Components contain no slash, so one found here came from currentDir.
    if (out.data[i] == '/') out.data[i] = '\\';
    size_t n = Traits::CharLength(out.data + i);
    i += n == 0 ? 1 : n;
  }
  // Append only records the overflow, so one check after all the pieces is enough.
  if (out.overflow) {
    dest[0] = 0;
    return -1;
  }
  return 0;
}

// Offset just past the last separator or colon, and of that character.
template <typename Traits>
bool FindLastCut(const typename Traits::Unit* path, size_t* cutAt) {
  bool found = false;
  for (size_t i = 0; path[i] != 0;) {
    if (IsSeparator(path[i]) || path[i] == ':') {
      *cutAt = i;
      found = true;
    }
    size_t n = Traits::CharLength(path + i);
    i += n == 0 ? 1 : n;
  }
  // When nothing is found cutAt keeps its value, so callers set it beforehand.
  return found;
}

template <typename Unit>
void CopyBounded(Unit* dest, size_t destUnits, const Unit* src, size_t n) {
  // Lets a caller pass null for a part it does not want.
  if (dest == nullptr || destUnits == 0) return;
  if (n > destUnits - 1) n = destUnits - 1;
  std::memcpy(dest, src, n * sizeof(Unit));
  dest[n] = 0;
}

template <typename Traits>
int SplitFilePathT(const typename Traits::Unit* path, typename Traits::Unit* fileNameOut, size_t fileNameUnits,
                   typename Traits::Unit* dirOut, size_t dirUnits) {
  size_t cut = 0;
  size_t length = Length(path);
  if (FindLastCut<Traits>(path, &cut)) {
    // The cut character goes to neither part: "C:\dir\a.txt" is cut at 6, giving "C:\dir" and
    // "a.txt".
    CopyBounded(dirOut, dirUnits, path, cut);
    CopyBounded(fileNameOut, fileNameUnits, path + cut + 1, length - cut - 1);
  } else {
    CopyBounded(dirOut, dirUnits, path, 0);
    CopyBounded(fileNameOut, fileNameUnits, path, length);
  }
  return 0;
}

template <typename Traits>
int SplitFileExtensionT(const typename Traits::Unit* path, typename Traits::Unit* baseOut, typename Traits::Unit* extOut,
                        size_t units) {
  typedef typename Traits::Unit Unit;
  size_t cut = 0;
  // Only the name after the last cut is searched, so the dot in "v1.2\readme" starts no extension.
  // The directory does not appear in baseOut.
  const Unit* name = FindLastCut<Traits>(path, &cut) ? path + cut + 1 : path;
  size_t dot = 0;
  bool hasDot = false;
  for (size_t i = 0; name[i] != 0;) {
    if (name[i] == '.') {
      // The last dot wins: "a.tar.gz" gives "a.tar" and "gz".
      dot = i;
      hasDot = true;
    }
    size_t n = Traits::CharLength(name + i);
    i += n == 0 ? 1 : n;
  }
  size_t length = Length(name);
  if (hasDot) {
    CopyBounded(baseOut, units, name, dot);
    CopyBounded(extOut, units, name + dot + 1, length - dot - 1);
  } else {
    CopyBounded(baseOut, units, name, length);
    CopyBounded(extOut, units, name, 0);
  }
  return 0;
}

template <typename Unit>
Unit FoldAscii(Unit c) {
  return (c >= 'a' && c <= 'z') ? static_cast<Unit>(c - 'a' + 'A') : c;
}

// Splits a full path into components (pointers into it with lengths).
template <typename Traits>
int Components(const typename Traits::Unit* path, const typename Traits::Unit** starts, size_t* lengths, int max) {
  int count = 0;
  const typename Traits::Unit* p = path;
  while (*p != 0 && count < max) {
    const typename Traits::Unit* start = p;
    while (*p != 0 && !IsSeparator(*p)) {
      size_t n = Traits::CharLength(p);
      p += n == 0 ? 1 : n;
    }
    // Empty components are skipped, so the list for "\\srv\x" starts with "srv".
    if (p != start) {
      starts[count] = start;
      lengths[count] = static_cast<size_t>(p - start);
      ++count;
    }
    if (*p != 0) ++p;
  }
  return count;
}

template <typename Traits>
int MakeRelativePathT(const typename Traits::Unit* path, const typename Traits::Unit* baseDir,
                      typename Traits::Unit* out, size_t outUnits, const typename Traits::Unit* currentDir) {
  typedef typename Traits::Unit Unit;
  // Enough for any full path here: n components take at least 2n - 1 units with their separators,
  // and 1535 units without the terminator allow 768.
  constexpr int kMaxComponents = 768;
  Unit fullPath[kPathUnits];
  Unit fullBase[kPathUnits];
  out[0] = 0;
  // Both paths are completed from the same current directory, so that their components can be
  // compared one by one.
  if (ConvertFullPathT<Traits>(path, fullPath, kPathUnits, currentDir) != 0) return -1;
  if (ConvertFullPathT<Traits>(baseDir, fullBase, kPathUnits, currentDir) != 0) return -1;

  const Unit* pathStarts[kMaxComponents];
  size_t pathLengths[kMaxComponents];
  const Unit* baseStarts[kMaxComponents];
  size_t baseLengths[kMaxComponents];
  int pathCount = Components<Traits>(fullPath, pathStarts, pathLengths, kMaxComponents);
  int baseCount = Components<Traits>(fullBase, baseStarts, baseLengths, kMaxComponents);

  // Windows names compare without regard to ASCII case.
  auto same = [&](int i) {
    if (pathLengths[i] != baseLengths[i]) return false;
    for (size_t k = 0; k < pathLengths[i]; ++k) {
      if (FoldAscii(pathStarts[i][k]) != FoldAscii(baseStarts[i][k])) return false;
    }
    return true;
  };

  PathBuilder<Unit> builder{out, outUnits, 0, false};
  // With different drives or servers no relative path exists; the full path is returned as a
  // success.
  if (pathCount == 0 || baseCount == 0 || !same(0)) {
    builder.Append(fullPath, Length(fullPath));
    return builder.overflow ? -1 : 0;
  }
  // The file's own name never counts as a shared directory.
  int shared = 0;
  while (shared < baseCount && shared < pathCount - 1 && same(shared)) ++shared;
  const Unit up[3] = {'.', '.', '\\'};
  // One step up for each base directory not shared. From "C:\a\b" to "C:\a\c\f.txt" two components
  // are shared, which gives "..\" and then "c\f.txt". A path equal to its base "C:\a" gives
  // "..\a".
  for (int i = shared; i < baseCount; ++i) builder.Append(up, 3);
  for (int i = shared; i < pathCount; ++i) {
    builder.Append(pathStarts[i], pathLengths[i]);
    if (i + 1 < pathCount) builder.AppendUnit('\\');
  }
  if (builder.overflow) {
    out[0] = 0;
    return -1;
  }
  return 0;
}

// Whether ConvertFullPathT reads the current directory for this path: not
// for a network path or one that names its drive.
template <typename Unit>
bool NeedsCurrentDir(const Unit* relative) {
  // Null has to be tested first, as the other tests read the string. A rooted path does need the
  // directory, for its drive.
  return relative == nullptr || (!IsNetworkPath(relative) && DriveColon(relative) == nullptr);
}

int CurrentDirWide(char16_t* buffer, size_t units) {
  // The callers go on without checking the result, so the buffer must hold a string before the
  // query.
  buffer[0] = 0;
  // The table takes the capacity in bytes, not units.
  return GetFileAccessTable()->FileGetDirS(buffer, units * sizeof(char16_t));
}

int CurrentDirNarrow(char* buffer) {
  char16_t wide[kPathUnits];
  CurrentDirWide(wide, kPathUnits);
  return ConvertString(wide, -1, VN_CHARCODE_UTF16LE, buffer, kNarrowPathBytes, GetNarrowCharCode()) > 0 ? 0 : -1;
}

}  // namespace

int ConvertFullPath(const char16_t* relative, char16_t* dest, size_t destUnits, const char16_t* currentDir) {
  // Asking for the current directory is a system call: most paths the
  // loaders open are absolute already.
  char16_t current[kPathUnits];
  if (currentDir == nullptr) {
    // An absolute path goes on with this empty string, which is then not used.
    current[0] = 0;
    if (NeedsCurrentDir(relative)) CurrentDirWide(current, kPathUnits);
    currentDir = current;
  }
  return ConvertFullPathT<WideText>(relative, dest, destUnits, currentDir);
}

int ConvertFullPathNarrow(const char* relative, char* dest, const char* currentDir) {
  char current[kNarrowPathBytes];
  if (currentDir == nullptr) {
    current[0] = 0;
    if (NeedsCurrentDir(relative)) CurrentDirNarrow(current);
    currentDir = current;
  }
  return ConvertFullPathT<NarrowText>(relative, dest, kNarrowPathBytes, currentDir);
}

int SplitFilePath(const char16_t* path, char16_t* fileNameOut, size_t fileNameUnits, char16_t* dirOut, size_t dirUnits) {
  return SplitFilePathT<WideText>(path, fileNameOut, fileNameUnits, dirOut, dirUnits);
}

int SplitFilePathNarrow(const char* path, char* fileNameOut, char* dirOut) {
  return SplitFilePathT<NarrowText>(path, fileNameOut, kNarrowPathBytes, dirOut, kNarrowPathBytes);
}

int SplitFileExtension(const char16_t* path, char16_t* baseOut, char16_t* extOut) {
  // The signature has no sizes: each output that is not null must hold kPathUnits units.
  return SplitFileExtensionT<WideText>(path, baseOut, extOut, kPathUnits);
}

int SplitFileExtensionNarrow(const char* path, char* baseOut, char* extOut) {
  return SplitFileExtensionT<NarrowText>(path, baseOut, extOut, kNarrowPathBytes);
}

int MakeRelativePath(const char16_t* path, const char16_t* baseDir, char16_t* out) {
  char16_t current[kPathUnits];
  // Fetched without a test, since either of the two paths may need it.
  CurrentDirWide(current, kPathUnits);
  return MakeRelativePathT<WideText>(path, baseDir, out, kPathUnits, current);
}

int MakeRelativePathNarrow(const char* path, const char* baseDir, char* out) {
  char current[kNarrowPathBytes];
  CurrentDirNarrow(current);
  return MakeRelativePathT<NarrowText>(path, baseDir, out, kNarrowPathBytes, current);
}
