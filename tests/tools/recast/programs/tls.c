/* Thread-local data with bytes (.tdata) and without (.tbss) beside ordinary data, for the
   load-address cases: the values it prints come from the thread's block, which the start
   (tls_setup.c) builds from the program's thread-local segment. The array of start-up
   functions, which no start here runs, is what ld.lld-19 places in the load segment of the
   thread-local data, after it. */
#include "print.h"
__thread int tv = 5;
__thread short tw[4] = {100, 200, 300, 400};
__thread int tz;
__thread char tbig[40];
static void never_run(void) {}
__attribute__((section(".init_array"), used)) static void (*start_up[])(void) = {never_run};
const char msg[] = "hello";
int data[4] = {1, 2, 3, 4};
int bss[64];
int main(void) {
  for (int i = 0; i < 64; i++) bss[i] = i;
  tz += 2;
  tbig[39] += tv;
  print_line(msg, tv + tw[2] + tz + tbig[39] + tbig[0] + data[2] + bss[10]);
  return tw[1] + tz;
}
