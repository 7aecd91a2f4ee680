/* Destructors with priorities and one without: .fini_array = { d101, d200, dplain }, which a
   loader runs backwards, the lowest priority last. */
#include "print.h"
__attribute__((destructor(101))) static void d101(void) { print_line("exit", 101); }
__attribute__((destructor)) static void dplain(void) { print_line("exit", 9); }
__attribute__((destructor(200))) static void d200(void) { print_line("exit", 200); }
