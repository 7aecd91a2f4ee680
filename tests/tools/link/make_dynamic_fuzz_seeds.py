#!/usr/bin/env python3
"""Writes the seed inputs of the dynamic-link fuzz harness (fuzz/mox/elf/link/link_dynamic.cc):
an option byte, the first file's length in two bytes, then two files. Pairs of clang objects
(a library object and a program object) and pairs of a program object and a shared object
that ld.lld-19 makes from the library object.

Usage: make_dynamic_fuzz_seeds.py CORPUS_DIRECTORY
Run with clang and ld.lld-19 on PATH; the seeds are committed.
"""
import os
import subprocess
import sys
import tempfile

LIBRARY = r"""
int lib_value = 5;
static int counter;
int *lib_counter = &counter;
__thread int lib_tls = 7;
void print(const char *);
int lib_add(int a, int b) { counter++; print("add"); return a + b + lib_value; }
int (*lib_pointer)(int, int) = lib_add;
int lib_tls_get(void) { return lib_tls; }
__asm__(".symver h_v1, h_old@V1");
__asm__(".symver h_v2, h_old@@V2");
int h_v1(void) { return 1; }
int h_v2(void) { return 2; }
"""

PROGRAM = r"""
extern int lib_value;
extern __thread int lib_tls;
int lib_add(int, int);
int h_old(void);
int (*p)(int, int) = lib_add;
void print(const char *s) { (void)s; }
void _start(void) { lib_value = lib_add(1, 2) + h_old() + lib_tls; }
"""

THUMB = r"""
int lib_add(int, int);
void _start(void) { lib_add(3, 4); }
"""

COMMON = ["--target=armeb-linux-gnueabi", "-O1", "-ffreestanding", "-fno-builtin",
          "-fno-unwind-tables", "-fno-asynchronous-unwind-tables", "-fno-addrsig"]
SCRIPT = "V1 { global: f*; g*; lib*; local: *; };\nV2 { global: h*; } V1;\n"

# (library flags, program source, program flags, option byte, program against a shared object)
SEEDS = [
    ("-march=armv5te -fPIC", PROGRAM, "-march=armv5te -fno-pic", 0x80, False),
    ("-march=armv4t -fPIC", THUMB, "-march=armv4t -mthumb -fno-pic", 0x00, False),
    ("-march=armv7-a -fPIC", PROGRAM, "-march=armv7-a -fno-pic", 0x88, False),
    ("-march=armv5te -fPIC", PROGRAM, "-march=armv5te -fno-pic", 0x40, True),
    ("-march=armv4t -fPIC", THUMB, "-march=armv4t -mthumb -fno-pic", 0x40, True),
]


def compile_to(work, name, text, flags):
    source = os.path.join(work, name)
    with open(source, "w") as f:
        f.write(text)
    out = source + ".o"
    subprocess.run(["clang"] + COMMON + flags.split() + ["-c", "-o", out, source], check=True,
                   stderr=subprocess.DEVNULL)
    return out


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "v.map"), "w") as f:
            f.write(SCRIPT)
        for number, (lib_flags, program, program_flags, options, against) in enumerate(SEEDS):
            lib = compile_to(work, "lib.c", LIBRARY, lib_flags)
            main_object = compile_to(work, "main.c", program, program_flags)
            if against:
                shared = os.path.join(work, "libz.so")
                subprocess.run(["clang", "--target=armeb-linux-gnueabi", "-nostdlib",
                                "-fuse-ld=lld-19", "-shared", "-Wl,-soname,libz.so",
                                "-Wl,--version-script," + os.path.join(work, "v.map"),
                                "-o", shared, lib], check=True, stderr=subprocess.DEVNULL)
                first, second = main_object, shared
            else:
                first, second = lib, main_object
            with open(first, "rb") as f:
                a = f.read()
            with open(second, "rb") as f:
                b = f.read()
            seed = bytes([options, len(a) >> 8, len(a) & 0xff]) + a + b
            with open(os.path.join(directory, "seed-%d" % number), "wb") as f:
                f.write(seed)


main()
