// Named mutexes, as far as a program uses them to find another copy of
// itself: CreateMutexW with a name reports ERROR_ALREADY_EXISTS when this
// process or another process of the user holds the name. Across processes
// the first holder keeps an exclusive flock on a file named after the
// mutex; taking that lock is the test, so two copies started together can
// never both be first. The kernel drops the lock when the process ends.
#include "kernel_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>

namespace vn::win32 {
namespace {

struct NamedTable {
  std::mutex lock;
  std::map<std::u16string, int> holders;  // handles of this process per name
};

NamedTable& namedTable() {
  static NamedTable* table = new NamedTable;
  return *table;
}

struct Mutex : KernelObject {
  Mutex() : KernelObject(ObjectKind::Mutex) {}
  ~Mutex() override {
    if (named) {
      NamedTable& table = namedTable();
      std::lock_guard<std::mutex> guard(table.lock);
      if (--table.holders[name] <= 0) table.holders.erase(name);
    }
    if (fd >= 0) close(fd);
  }
  bool named = false;
  std::u16string name;
  int fd = -1;  // holds the exclusive lock while this process is first
};

// A folder of ours only: another user could otherwise hold or fake our lock.
bool usableFolder(const std::string& dir) {
  if (dir.empty()) return false;
  mkdir(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  // Writable by trying: the access bits say nothing for root.
  const std::string probe = dir + "/.probe-" + std::to_string(getpid());
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

std::string envOr(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value && *value ? value : (fallback ? fallback : "");
}

uint64_t nameHash(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

// The user's runtime folder, else a folder of ours in the temporary
// folder, else one in the user's cache folder; empty when none is ours.
std::string userLockDirectory() {
  const std::string runtime = envOr("XDG_RUNTIME_DIR", nullptr);
  if (!runtime.empty() && usableFolder(runtime + "/vantle")) return runtime + "/vantle";
  const std::string temp = envOr("TMPDIR", "/tmp") + "/vantle-" + std::to_string(getuid());
  if (usableFolder(temp)) return temp;
  std::string cache = envOr("XDG_CACHE_HOME", nullptr);
  if (cache.empty()) {
    const std::string home = envOr("HOME", nullptr);
    if (home.empty()) return {};
    cache = home + "/.cache";
  }
  mkdir(cache.c_str(), 0700);
  if (usableFolder(cache + "/vantle")) return cache + "/vantle";
  return {};
}

}  // namespace vn::win32

using namespace vn::win32;

extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
  auto* mutex = new (std::nothrow) Mutex;
  if (!mutex) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!name) {
    SetLastError(ERROR_SUCCESS);
    return registerHandle(mutex);
  }
  mutex->name = reinterpret_cast<const char16_t*>(name);

  NamedTable& table = namedTable();
  std::lock_guard<std::mutex> guard(table.lock);
  bool exists = table.holders.count(mutex->name) != 0;
  if (!exists) {
    const std::string dir = userLockDirectory();
    if (dir.empty()) {
      delete mutex;
      SetLastError(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(nameHash(utf16ToUtf8(mutex->name))));
    const std::string path = dir + "/mutex-" + hex + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      const int err = errno;
      delete mutex;
      setErrorFromErrno(err);
      return nullptr;
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
      mutex->fd = fd;
    } else {
      const int err = errno;
      close(fd);
      if (err != EWOULDBLOCK) {
        delete mutex;
        setErrorFromErrno(err);
        return nullptr;
      }
      exists = true;  // another process is first
    }
  }
  mutex->named = true;
  ++table.holders[mutex->name];
  SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return registerHandle(mutex);
}
