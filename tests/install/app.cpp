// An outside program: built against the installed library only.
#include <Vantle.h>

int main() {
  if (StartLibrary() != 0) return 1;
  if (EndLibrary() != 0) return 2;
  return 0;
}
