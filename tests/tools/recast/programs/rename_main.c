/* Calls every function of rename_calls.s; the program returns 110. */
extern int g1(int), w1(int), g2(int), t1(int), g3(int); extern int d1;
int main(void) { return (g1(1) + w1(2) + g2(3) + t1(4) + g3(5) + d1) & 0xff; }
