// The usage texts of both modes.
#pragma once

#include <cstdio>

[[noreturn]] void recast_usage(FILE* stream, int status);
[[noreturn]] void strip_mode_usage(FILE* stream, int status);
