/* A leaf function and a caller that saves registers, for the frames display's tests. */

struct box { int width, height; };

int area(const struct box *b) { return b->width * b->height; }

int total(const struct box *boxes, int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += area(&boxes[i]);
  return sum;
}
