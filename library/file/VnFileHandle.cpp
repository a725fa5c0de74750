// The "File" handle type.
#include "file/VnFileTable.h"

int RegisterFileHandleType() { return 0; }
int UnregisterFileHandleType() { return 0; }
