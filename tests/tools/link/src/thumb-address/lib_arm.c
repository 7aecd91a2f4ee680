/* ARM code of a shared object taking the address of the hidden Thumb function of
   thumb_callee.c: the R_ARM_REL32 against it binds locally and is applied in place. */
__attribute__((visibility("hidden"))) int add_seven(int x);
static int (*volatile chosen)(int);
int lib_add_seven(int x) {
  chosen = add_seven;
  return chosen(x);
}
