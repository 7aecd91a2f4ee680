/* Loaded and unloaded data of noinit.S around an ordinary zeroed array. */
extern int od1, od2, onb[2];
int zz[4];
int main(void) { zz[2] += 5; onb[1] += 4; return od1 + od2 + onb[0] + onb[1] + zz[2]; }
