// mox-link: the test link driver's program (never installed).
#include "tests/tools/link/mox_link.h"

int main(int argc, char** argv) { return mox_link_main(argc, argv); }
