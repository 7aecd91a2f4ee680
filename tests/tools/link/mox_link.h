// The test link driver as a function, for its program and for the fuzz harnesses: runs one
// link from a command line (see mox_link_driver.cc) and answers the exit status (0 linked,
// 1 failed, 2 usage). Every call starts afresh.
#pragma once

int mox_link_main(int argc, char** argv);
