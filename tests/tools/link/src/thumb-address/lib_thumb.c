/* Thumb code of a shared object taking the address of a local Thumb function: with -fPIC the
   R_ARM_REL32 against it binds locally and is applied in place, no dynamic relocation. */
static int __attribute__((noinline)) double_it(int x) { return 2 * x; }
static int (*volatile chosen)(int);
int lib_double(int x) {
  chosen = double_it;
  return chosen(x);
}
