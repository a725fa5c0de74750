// The test application: start the library, run it, shut it down.
#include <Vantle.h>

int main() {
  if (StartLibrary() == -1) return -1;
  PumpMessages();
  EndLibrary();
  return 0;
}
