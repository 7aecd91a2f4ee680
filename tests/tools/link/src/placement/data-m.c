/* main reads another file's variables: clang's code for this target reaches them through
   the GOT, so even a static link makes .got and .got.plt. */
extern int g;
extern int z[4];
int main(void) { return g + z[1]; }
