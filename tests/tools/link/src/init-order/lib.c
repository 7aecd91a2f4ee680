/* A shared object's constructors and destructors with priorities: its DT_INIT_ARRAY covers
   { lc150, lc300, lplain } and its DT_FINI_ARRAY { ld150, ldplain }, in that order. */
int lib_count;
__attribute__((constructor(300))) static void lc300(void) { lib_count += 3; }
__attribute__((constructor)) static void lplain(void) { lib_count += 1; }
__attribute__((constructor(150))) static void lc150(void) { lib_count *= 2; }
__attribute__((destructor)) static void ldplain(void) { lib_count = 0; }
__attribute__((destructor(150))) static void ld150(void) { lib_count--; }
int lib_value(void) { return lib_count; }
