/* Calls the member of each group of rename_groups.s; the program returns 36. */
extern int pick_one(int), pick_two(int);
int main(void) { return pick_one(1) + pick_two(2); }
