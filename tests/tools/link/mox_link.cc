// mox-link: the test link driver's program (never installed).
#include "support/temp_cleanup.h"
#include "tests/tools/link/mox_link.h"

int main(int argc, char** argv) {
  // An interrupted or limited link leaves no temporary output behind.
  install_temporary_cleanup();
  return mox_link_main(argc, argv);
}
