// Paths: the POSIX file system is drive Z: ("Z:\home\user\game" is
// "/home/user/game"). '\' and '/' both separate; relative paths resolve
// against the current directory; a name that is missing exactly is looked up
// without regard to case, component by component, as Windows would find it.
#include "kernel_internal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vn::win32 {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Takes an unsigned char so that the bytes of multi-byte UTF-8 characters, 0x80 and up, do not
// turn negative and fall below 0x20. Separators are not listed because both callers split at them
// first.
bool invalidNameCharacter(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// Returns an empty string on failure. The buffer doubles while getcwd reports ERANGE: a path of
// 255 bytes fits the first 256 with its terminator, one of 256 bytes needs the second round.
std::string currentPosixDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::string();  // the directory was removed
    buffer.resize(buffer.size() * 2);
  }
}

// Appends to what is already there, so a relative path can be added after the current directory.
// Repeated, leading and trailing separators yield no empty names: "\a\\b\" gives "a" and "b".
void splitInto(std::vector<std::string>& components, std::string_view path) {
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSeparator(path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !isSeparator(path[j])) ++j;
    if (j > i) components.emplace_back(path.substr(i, j - i));
    i = j;
  }
}

// Among a directory's entries, the one equal to `name` without regard to
// case; the smallest such name when several differ only in case.
bool findIgnoringCase(const std::string& directory, const std::string& name, std::string* found) {
  DIR* dir = opendir(directory.empty() ? "/" : directory.c_str());
  if (!dir) return false;
  bool any = false;
  while (dirent* entry = readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    // readdir promises no order, so taking the smallest match keeps the answer the same from call
    // to call.
    if (namesEqualIgnoringCase(candidate, name) && (!any || candidate < *found)) {
      *found = candidate;
      any = true;
    }
  }
  closedir(dir);
  return any;
}

// Follows symbolic links, so a link to a directory counts as one. An empty string stands for the
// root, as it does while resolveOrSpell walks down from there.
bool isDirectory(const std::string& posix) {
  struct stat st;
  return stat(posix.empty() ? "/" : posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace {

// Turns a Windows path into a POSIX one, first by its text alone and then, unless spelledOnly is
// set, by checking it against the disk. A refused path sets the last error and returns the result
// as it was constructed.
HostPath resolveOrSpell(std::string_view path, bool spelledOnly) {
  HostPath result;
  std::string_view rest = path;
  // "\\?\" only switches off Win32 parsing on Windows; the path is the same.
  if (rest.size() >= 4 && isSeparator(rest[0]) && isSeparator(rest[1]) && rest[2] == '?' && isSeparator(rest[3]))
    rest.remove_prefix(4);
  std::vector<std::string> components;
  if (rest.size() >= 2 && rest[1] == ':') {
    const char drive = rest[0];
    if (drive != 'Z' && drive != 'z') {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return result;
    }
    rest.remove_prefix(2);
    // "Z:name" without a separator is relative to the current directory, just like "name".
    if (rest.empty() || !isSeparator(rest[0])) splitInto(components, currentPosixDirectory());
  } else if (rest.size() >= 2 && isSeparator(rest[0]) && isSeparator(rest[1])) {
    SetLastError(ERROR_BAD_NETPATH);  // a server share: no network here
    return result;
  } else if (rest.empty() || !isSeparator(rest[0])) {
    splitInto(components, currentPosixDirectory());
  }
  // The caller's names are kept apart from those of the current directory, because the rules below
  // must not alter names that really exist on disk.
  std::vector<std::string> given;
  splitInto(given, rest);
  for (std::string& name : given) {
    if (name == ".") continue;
    if (name == "..") {
      // Resolved by text before the disk is consulted, and ".." at the root stays there:
      // "Z:\a\..\..\b" becomes "/b".
      if (!components.empty()) components.pop_back();
      continue;
    }
    // Windows drops trailing dots and spaces of a name.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // A name made only of dots and spaces, such as "...", is empty by now and adds no component.
    if (name.empty()) continue;
    for (unsigned char c : name) {
      if (invalidNameCharacter(c)) {
        SetLastError(ERROR_INVALID_NAME);
        return result;
      }
    }
    components.push_back(std::move(name));
  }

  std::string posix;
  for (const std::string& name : components) posix += "/" + name;
  struct stat st;
  // lstat does not follow a final link, so a dangling link still counts as existing. With
  // spelledOnly the disk is not asked and Exists only means that the path is well formed.
  if (posix.empty() || spelledOnly || lstat(posix.c_str(), &st) == 0) {
    result.posix = posix.empty() ? "/" : posix;
    result.state = PathState::Exists;
    return result;
  }
  // Walk from the root, replacing each missing name by its case-insensitive match.
  std::string walked;
  result.state = PathState::Exists;
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& name = components[i];
    const bool last = i + 1 == components.size();
    std::string next = walked + "/" + name;
    // Once a name is missing, the state is no longer Exists and the remaining names are appended
    // as given. If only "/home/user" exists, "Z:\home\USER\new.txt" gives "/home/user/new.txt"
    // with FinalMissing, and a further name after "new.txt" would make it DirMissing.
    if (result.state == PathState::Exists && lstat(next.c_str(), &st) != 0) {
      std::string real;
      if (findIgnoringCase(walked, name, &real)) {
        next = walked + "/" + real;
      } else {
        result.state = last ? PathState::FinalMissing : PathState::DirMissing;
      }
    }
    // A file in the middle of a path cannot hold the next name, so it counts as a missing
    // directory.
    if (result.state == PathState::Exists && !last && !isDirectory(next)) result.state = PathState::DirMissing;
    walked = std::move(next);
  }
  result.posix = walked;
  return result;
}

}  // namespace

HostPath resolvePathUtf8(std::string_view path) { return resolveOrSpell(path, false); }

// An absolute "Z:\a\b" whose names need none of the rules above (no ".",
// "..", empty names, trailing dots or spaces, invalid characters) maps
// straight to "/a/b": the common case, without splitting it into names.
bool plainAbsolute(const std::string& path, std::string* posix) {
  if (path.size() < 3 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':' || !isSeparator(path[2])) return false;
  posix->clear();
  posix->reserve(path.size());
  // Each round starts on a separator. In "Z:\a\b" the first goes from 2 to 4 and adds "/a", the
  // second from 4 to 6 and adds "/b".
  size_t i = 2;
  while (i < path.size()) {
    ++i;  // the separator
    const size_t start = i;
    while (i < path.size() && !isSeparator(path[i])) {
      if (invalidNameCharacter(static_cast<unsigned char>(path[i]))) return false;
      ++i;
    }
    const size_t length = i - start;
    if (length == 0) {
      if (i == path.size()) break;  // one trailing separator
      // Doubled separators are left to resolveOrSpell, which drops empty names. After a false
      // return *posix may hold a partial path and must not be used.
      return false;
    }
    if (path[i - 1] == '.' || path[i - 1] == ' ') return false;  // also "." and ".."
    *posix += '/';
    posix->append(path.data() + start, length);
  }
  if (posix->empty()) posix->push_back('/');
  return true;
}

// For callers that will try the path themselves: Exists is set without looking at the disk, and
// names that differ in case are not corrected. Null and empty paths go to resolvePath just for its
// errors.
HostPath spelledPath(LPCWSTR path) {
  if (!path || !*path) return resolvePath(path);
  const std::string utf8 = utf16ToUtf8(std::u16string_view(path, wideLength(path)));
  HostPath result;
  if (plainAbsolute(utf8, &result.posix)) {
    result.state = PathState::Exists;
    return result;
  }
  return resolveOrSpell(utf8, true);
}

HostPath resolvePath(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  if (!*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return resolvePathUtf8(utf16ToUtf8(std::u16string_view(path, wideLength(path))));
}

// Sets nothing for the other states: Exists is no error, and for a refused path the resolver has
// already set a more exact one.
void setMissingPathError(const HostPath& path) {
  if (path.state == PathState::FinalMissing) SetLastError(ERROR_FILE_NOT_FOUND);
  else if (path.state == PathState::DirMissing) SetLastError(ERROR_PATH_NOT_FOUND);
}

std::u16string toWindowsPath(std::string_view posix) {
  std::u16string out = u"Z:";
  std::u16string rest = utf8ToUtf16(posix);
  for (char16_t& c : rest)
    if (c == u'/') c = u'\\';
  // Makes the result absolute even for an empty or relative input: "" becomes "Z:\" and "a"
  // becomes "Z:\a".
  if (rest.empty() || rest[0] != u'\\') out += u'\\';
  return out + rest;
}

// The return value tells success from a short buffer. "Z:\tmp" has 6 characters: with room for 7
// it is copied and 6 is returned, with room for 6 nothing is written and 7, the size needed, is
// returned.
DWORD copyPathResult(const std::u16string& text, DWORD bufferLength, LPWSTR buffer) {
  const DWORD length = static_cast<DWORD>(text.size());
  if (!buffer || bufferLength < length + 1) return length + 1;
  text.copy(buffer, length);
  buffer[length] = 0;
  return length;
}

}  // namespace vn::win32

using namespace vn::win32;

namespace {

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, as its meaning would change with the current directory.
  std::string path = (dir && *dir == '/') ? dir : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

extern "C" {

DWORD WINAPI GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  const std::string current = currentPosixDirectory();
  if (current.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return copyPathResult(toWindowsPath(current), bufferLength, buffer);
}

// chdir acts on the whole process, so this also moves the base from which resolveOrSpell resolves
// relative paths in every thread.
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR pathName) {
  HostPath path = resolvePath(pathName);
  if (path.state == PathState::Invalid) return FALSE;
  if (path.state != PathState::Exists) {
    setMissingPathError(path);
    return FALSE;
  }
  if (!isDirectory(path.posix)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (chdir(path.posix.c_str()) != 0) {
    setErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

// Answers the directory with a trailing backslash, as Windows does.
DWORD WINAPI GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  std::u16string path = toWindowsPath(temporaryDirectory());
  // The root is already "Z:\" and must not get a second backslash.
  if (path.back() != u'\\') path += u'\\';
  return copyPathResult(path, bufferLength, buffer);
}

// "<path>\<prefix up to 3><hex>.TMP"; with uUnique 0 the number is chosen and
// the file is created, as Windows does.
UINT WINAPI GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  if (!pathName || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HostPath directory = resolvePath(pathName);
  if (directory.state == PathState::Invalid) return 0;
  if (directory.state != PathState::Exists || !isDirectory(directory.posix)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // The name is built on the path as the caller wrote it, not on the resolved one, so a relative
  // directory gives a relative file name.
  std::u16string base(pathName, wideLength(pathName));
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  if (prefix) {
    for (int i = 0; i < 3 && prefix[i]; ++i) base += prefix[i];
  }
  auto nameFor = [&base](UINT number) {
    char hex[16];
    // Only the low 16 bits are used: 0x1234A gives "234A.TMP".
    snprintf(hex, sizeof hex, "%X.TMP", number & 0xFFFF);
    return base + utf8ToUtf16(hex);
  };
  auto store = [tempFileName](const std::u16string& name) {
    // The caller's buffer must hold MAX_PATH characters, since up to MAX_PATH - 1 and the
    // terminator are written.
    const size_t length = name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1;
    name.copy(tempFileName, length);
    tempFileName[length] = 0;
  };
  // A number from the caller is only turned into a name; no file is created or looked for.
  if (unique != 0) {
    store(nameFor(unique));
    return unique & 0xFFFF;
  }
  // Mixing the time with the process id makes it likely that processes running at once start at
  // different numbers.
  UINT start = (timeGetTime() ^ static_cast<UINT>(getpid())) & 0xFFFF;
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT number = (start + i) & 0xFFFF;
    // 0 is the return value for failure, so it cannot serve as a number.
    if (number == 0) continue;
    std::u16string name = nameFor(number);
    // CREATE_NEW fails when the file exists, so testing and claiming the name are one step and two
    // callers cannot get the same file. The empty file stays behind to keep the name taken.
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(name.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      store(name);
      // Clears the ERROR_FILE_EXISTS that earlier rounds may have left.
      SetLastError(ERROR_SUCCESS);
      return number;
    }
    // Only a taken name is worth another try; any other error would likely recur for each number.
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!pathName || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // wideName has the MAX_PATH characters that GetTempFileNameW may fill.
  WCHAR widePath[MAX_PATH], widePrefix[16] = {0}, wideName[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, pathName, -1, widePath, MAX_PATH)) return 0;
  if (prefix && !MultiByteToWideChar(CP_ACP, 0, prefix, -1, widePrefix, 16)) return 0;
  const UINT result = GetTempFileNameW(widePath, prefix ? widePrefix : nullptr, unique, wideName);
  if (result && !WideCharToMultiByte(CP_ACP, 0, wideName, -1, tempFileName, MAX_PATH, nullptr, nullptr)) return 0;
  return result;
}

}  // extern "C"
