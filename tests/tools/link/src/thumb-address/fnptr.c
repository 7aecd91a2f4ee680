/* Thumb code taking the addresses of Thumb functions in sections of their own (compiled with
   -ffunction-sections): clang reaches each address PC-relatively, with R_ARM_REL32 against the
   function's symbol, a local one and a global one. Exits with 22. */
static int __attribute__((noinline)) double_it(int x) { return 2 * x; }
int __attribute__((noinline)) triple_it(int x) { return 3 * x; }
int (*volatile chosen)(int);
int main(void) {
  chosen = double_it;
  int a = chosen(5);
  chosen = triple_it;
  return a + chosen(4);
}
