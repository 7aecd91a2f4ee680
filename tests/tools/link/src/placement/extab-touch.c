/* Called by extab.c's work without the compiler seeing into it. */
void touch(int *p) { *p += 2; }
