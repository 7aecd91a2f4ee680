#!/usr/bin/env python3
"""Writes the seed inputs of the link fuzz harnesses: pairs of small clang objects in the
harnesses' layout (an option byte, the first object's length in two bytes, both objects).

Usage: make_fuzz_seeds.py CORPUS_ROOT   (writes CORPUS_ROOT/link_{symbols,relocs,attributes})
Run with clang on PATH; the seeds are committed.
"""
import os
import subprocess
import sys
import tempfile

START = r"""
        .syntax unified
        .section .text.start,"ax",%progbits
        .global _start
_start: bl      main
        bl      helper
        .word   table
        .data
        .global table
table:  .word   _start, main
"""

SOURCES = {
    "main_arm.c": "int helper(int); int counter = 3; int shared_common;\n"
                  "static const char *text = \"hello\";\n"
                  "int main(void) { return helper(counter) + text[1] + shared_common; }\n",
    "helper_thumb.c": "int main(void); int shared_common; int helper(int x) "
                      "{ return x > 3 ? main() : x * 2; }\n",
    "comdat.cc": "__attribute__((noinline)) inline int twice(int x) { return 2 * x; }\n"
                 "extern \"C\" int helper(int x) { return twice(x) + 1; }\n",
    "float.c": "float scale(float x) { return x * 1.5f; }\n"
               "int helper(int x) { return (int)scale((float)x); }\n",
    "merge.s": """
        .section .rodata.str1.1,"aMS",%progbits,1
s1:     .asciz  "hello"
s2:     .asciz  "lo"
        .section .rodata.cst4,"aM",%progbits,4
        .p2align 2
c1:     .word   1, 2
        .section .gnu.linkonce.t.once,"ax",%progbits
        .global helper
helper: bx      lr
        .text
        .global main
main:   .word   s1, s2, c1
        bl      helper
""",
}

# name: (start flags, second source, its flags, option byte)
PAIRS = {
    "link_symbols": [
        ("-march=armv5te", "main_arm.c", "-march=armv5te -fcommon", 0x00),
        ("-march=armv5te", "comdat.cc", "-march=armv5te -fno-exceptions -fno-rtti", 0x10),
        ("-march=armv5te", "merge.s", "-march=armv5te", 0x02),
        ("-march=armv5te", "main_arm.c", "-march=armv5te -fcommon -ffunction-sections", 0x01),
    ],
    "link_relocs": [
        ("-march=armv4t", "helper_thumb.c", "-march=armv4t -mthumb", 0x00),
        ("-march=armv5te", "helper_thumb.c", "-march=armv5te -mthumb", 0x04),
        ("-march=armv5te", "merge.s", "-march=armv5te", 0x00),
        ("-march=armv7-a", "main_arm.c", "-march=armv7-a -mno-movt -fcommon", 0x02),
    ],
    "link_attributes": [
        ("-march=armv5te", "float.c", "-march=armv7-a -mfloat-abi=hard -mfpu=vfpv3", 0x00),
        ("-march=armv4t", "float.c", "-march=armv7-a -mfloat-abi=soft", 0x00),
        ("-march=armv5te", "main_arm.c", "-march=armv5te -fcommon", 0x20),
    ],
}

COMMON = ["--target=armeb-linux-gnueabi", "-O1", "-ffreestanding", "-fno-builtin",
          "-fno-unwind-tables", "-fno-asynchronous-unwind-tables", "-fno-addrsig", "-c"]


def compile_to(work, name, text, flags):
    source = os.path.join(work, name)
    with open(source, "w") as f:
        f.write(text)
    out = source + ".o"
    subprocess.run(["clang"] + COMMON + flags.split() + ["-o", out, source], check=True,
                   stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def main():
    root = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        for harness, pairs in PAIRS.items():
            directory = os.path.join(root, harness)
            os.makedirs(directory, exist_ok=True)
            for number, (start_flags, second, flags, options) in enumerate(pairs):
                first = compile_to(work, "start.s", START, start_flags)
                other = compile_to(work, second, SOURCES[second], flags)
                seed = bytes([options, len(first) >> 8, len(first) & 0xff]) + first + other
                with open(os.path.join(directory, "seed-%d" % number), "wb") as f:
                    f.write(seed)


main()
