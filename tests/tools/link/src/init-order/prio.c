/* Constructors with priorities, one without, and a pre-initialisation entry: a link must give
   .preinit_array = { pre } and .init_array = { c101, c200, plain }, in that order, with or
   without collection. main prints the order in which a start routine ran them. */
#include "print.h"
int order[8];
int n;
static void note(int v) { order[n++] = v; }
static void pre(void) { note(1); }
__attribute__((constructor(200))) static void c200(void) { note(200); }
__attribute__((constructor)) static void plain(void) { note(9); }
__attribute__((constructor(101))) static void c101(void) { note(101); }
__attribute__((section(".preinit_array"), used)) static void (*const pre_entry)(void) = pre;
int main(void) {
  for (int i = 0; i < n; i++) print_line("ran", order[i]);
  return n;
}
