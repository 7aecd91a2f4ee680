/* ARM code taking the address of a hidden Thumb function of another object (thumb_callee.c):
   clang reaches it PC-relatively, with R_ARM_REL32 against the undefined symbol. Exits with 22. */
__attribute__((visibility("hidden"))) int add_seven(int x);
int (*volatile chosen)(int);
int main(void) {
  chosen = add_seven;
  return chosen(15);
}
