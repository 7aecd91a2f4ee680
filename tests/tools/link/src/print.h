/* Output helpers of the test programs (print.c). */
#ifndef PRINT_H
#define PRINT_H
void print(const char *text);
void print_number(long value);
void print_line(const char *label, long value);
#endif
