/* A small object with debugging information whose sections hold addends in place: strings,
   references and addresses of functions and data. */
struct point { int x, y; };
static struct point origin = {1, 2};
int counter;
int add(int a, int b) { return a + b + origin.x + counter; }
int scale(struct point *p, int f) { return p->x * f + p->y; }
