// An installer that never finishes on its own (it waits two minutes whatever its arguments), for
// the tests of cancelling an installation and of its time limit.
#include <windows.h>

int wmain() {
  Sleep(120000);
  return 0;
}
