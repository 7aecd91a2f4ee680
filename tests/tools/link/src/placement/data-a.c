/* Variables that data-m.c reaches from another file: one loaded, one zeroed. */
int g = 5;
int z[4];
