/* A program that prints "val 22" and returns 3, with data and a function nothing uses. */
#include "print.h"
int used_data = 7;
int unused_data[1000] = {1};
static int helper(int x) { return x * 3; }
__attribute__((noinline)) int unused_fn(int x) { return x + unused_data[5]; }
__attribute__((noinline)) int used_fn(int x) { return helper(x) + used_data; }
int main(void) { print_line("val", used_fn(5)); return 3; }
