// The process's open descriptors, counted for leak checks.
#include <dirent.h>

#include "TestSupport.h"

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count - 1;  // the listing's own
}
