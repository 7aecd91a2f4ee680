/* The thread block of a static program, built from its PT_TLS segment as a C library's start
   builds it: the thread pointer points at two words the library keeps for itself, and after
   them (aligned to the segment's alignment) come p_filesz bytes of the template, read at
   p_vaddr, then zeros up to p_memsz. The program headers are found through the auxiliary
   vector the kernel (here, the emulator) leaves on the initial stack. */
enum { AT_NULL = 0, AT_PHDR = 3, AT_PHNUM = 5, PT_TLS = 7 };

struct program_header {
  unsigned type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

static unsigned char block[512] __attribute__((aligned(64)));
void *thread_pointer;

void tls_setup(unsigned *stack) {
  unsigned argc = stack[0];
  unsigned *p = stack + 1 + argc + 1;
  while (*p) p++;  /* the environment */
  const struct program_header *headers = 0;
  unsigned count = 0;
  for (p++; p[0] != AT_NULL; p += 2) {
    if (p[0] == AT_PHDR) headers = (const struct program_header *)p[1];
    if (p[0] == AT_PHNUM) count = p[1];
  }
  thread_pointer = block;
  for (unsigned i = 0; i < count; i++) {
    const struct program_header *h = &headers[i];
    if (h->type != PT_TLS) continue;
    unsigned start = 8;
    if (h->align > 1) start = (start + h->align - 1) & ~(h->align - 1);
    const unsigned char *from = (const unsigned char *)h->vaddr;
    for (unsigned k = 0; k < h->memsz && start + k < sizeof block; k++)
      block[start + k] = k < h->filesz ? from[k] : 0;
  }
}
