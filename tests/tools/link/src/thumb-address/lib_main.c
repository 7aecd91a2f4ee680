/* The program of the shared object of lib_thumb.c, lib_arm.c and thumb_callee.c. Exits with
   22. */
int lib_double(int x);
int lib_add_seven(int x);
int main(void) { return lib_double(4) + lib_add_seven(7); }
