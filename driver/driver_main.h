// The driver's main flow: from the command line to the compile of each input and the link.
#pragma once

int driver_main(int argc, char** argv);
void select_input_file(const char* name);
int before_link_hook();
