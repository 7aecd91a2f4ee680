/* Output helpers of the test programs: strings and numbers written through sys_write. */
#include "print.h"

int sys_write(int fd, const void *buffer, int length);

void print(const char *text) {
  int n = 0;
  while (text[n] != '\0') n++;
  sys_write(1, text, n);
}

void print_number(long value) {
  char digits[16];
  int i = sizeof digits;
  /* Negating after the cast to unsigned keeps the most negative long defined, where -value would
     overflow. */
  unsigned long magnitude = value < 0 ? -(unsigned long)value : (unsigned long)value;
  /* Digits fill from the end; testing afterwards lets 0 print as "0", and the bound on i keeps
     digits[0] for the sign. */
  do {
    digits[--i] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && i > 1);
  if (value < 0) digits[--i] = '-';
  sys_write(1, digits + i, (int)sizeof digits - i);
}

void print_line(const char *label, long value) {
  print(label);
  print(" ");
  print_number(value);
  print("\n");
}
