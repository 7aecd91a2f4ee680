/* The hidden Thumb function whose address arm_caller.c and lib_arm.c take. */
__attribute__((visibility("hidden"), noinline)) int add_seven(int x) { return x + 7; }
