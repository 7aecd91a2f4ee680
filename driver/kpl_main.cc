// Entry point of the driver deliverables.
#include "driver/driver_main.h"

int main(int argc, char** argv) { return driver_main(argc, argv); }
