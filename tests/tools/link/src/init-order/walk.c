/* A start for dynamic test programs that runs their start and exit functions as a loader
   does, through the program's own dynamic section: DT_PREINIT_ARRAY, then DT_INIT_ARRAY, each
   in order, then main, then DT_FINI_ARRAY backwards; it exits with main's result. Link it with
   start.o (for sys_exit) and enter at start_walking. */
#define DT_NULL 0
#define DT_INIT_ARRAY 25
#define DT_FINI_ARRAY 26
#define DT_INIT_ARRAYSZ 27
#define DT_FINI_ARRAYSZ 28
#define DT_PREINIT_ARRAY 32
#define DT_PREINIT_ARRAYSZ 33

typedef void (*function)(void);
extern const unsigned long _DYNAMIC[];
int main(void);
void sys_exit(int status) __attribute__((noreturn));

static unsigned long tag_value(unsigned long tag) {
  for (const unsigned long *d = _DYNAMIC; d[0] != DT_NULL; d += 2) {
    if (d[0] == tag) return d[1];
  }
  return 0;
}

static void run(unsigned long array, unsigned long size, int backwards) {
  function *entries = (function *)array;
  unsigned long count = size / sizeof(function);
  for (unsigned long i = 0; i < count; i++) entries[backwards ? count - 1 - i : i]();
}

void start_walking(void) {
  run(tag_value(DT_PREINIT_ARRAY), tag_value(DT_PREINIT_ARRAYSZ), 0);
  run(tag_value(DT_INIT_ARRAY), tag_value(DT_INIT_ARRAYSZ), 0);
  int status = main();
  run(tag_value(DT_FINI_ARRAY), tag_value(DT_FINI_ARRAYSZ), 1);
  sys_exit(status);
}
