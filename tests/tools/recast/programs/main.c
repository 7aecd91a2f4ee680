/* A static test program: initialised data, read-only data, a zeroed array and (compiled with
   unwind tables) an unwind index, each in a section of its own. */
#include "print.h"
int big_bss[64];
int data_init = 42;
static const char *names[] = {"alpha", "beta", "gamma"};
__attribute__((noinline)) static int helper(int x) { return x * 3 + data_init; }
__attribute__((noinline)) int compute(int n) {
  int s = 0;
  for (int i = 0; i < n; i++) {
    s += helper(i);
    big_bss[i & 63] = s;
  }
  return s;
}
void __aeabi_unwind_cpp_pr0(void) {}
int main(void) {
  print(names[1]);
  print("\n");
  print_line("compute", compute(10));
  print_line("bss", big_bss[3]);
  return 7;
}
