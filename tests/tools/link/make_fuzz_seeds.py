#!/usr/bin/env python3
"""Writes the seed inputs of the link fuzz harnesses: pairs of small clang objects in the
harnesses' layout (an option byte, the first object's length in two bytes, both objects).
The seeds of link_frames carry exception frames: DWARF call-frame information in .eh_frame
(clang's -fdwarf-exceptions in place of the ARM unwinding tables), with personality and
LSDA pointers from C++ code, and a start object whose stubs stand in for the C++ runtime.

Usage: make_fuzz_seeds.py CORPUS_ROOT
       (writes CORPUS_ROOT/link_{symbols,relocs,attributes,frames})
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

# The start object of link_frames: CFI-described code, and the runtime names the C++ objects
# reach (the personality routine through its indirect pointer, the catch and throw helpers,
# the type information of int).
START_FRAMES = r"""
        .syntax unified
        .arm
        .cfi_sections .eh_frame
        .section .text.start,"ax",%progbits
        .global _start
        .type _start, %function
_start:
        .cfi_startproc
        push    {r4, lr}
        .cfi_def_cfa_offset 8
        .cfi_offset lr, -4
        .cfi_offset r4, -8
        bl      main
        bl      helper
        pop     {r4, pc}
        .cfi_endproc
        .text
        .macro  stub name
        .global \name
        .type   \name, %function
\name:
        .cfi_startproc
        bx      lr
        .cfi_endproc
        .endm
        stub    helper
        stub    __gxx_personality_v0
        stub    __cxa_begin_catch
        stub    __cxa_end_catch
        stub    __cxa_end_cleanup
        stub    __cxa_allocate_exception
        stub    __cxa_throw
        .section .rodata
        .global _ZTIi
        .type _ZTIi, %object
_ZTIi:  .word   0, 0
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
    "frames.cc": "extern \"C\" int helper(int);\n"
                 "struct Guard { int *p; ~Guard() { *p += 1; } };\n"
                 "__attribute__((noinline)) inline int once(int x) {\n"
                 "  try { return helper(x); } catch (int e) { return e; } }\n"
                 "static int counted;\n"
                 "extern \"C\" int main() { Guard g{&counted}; if (counted > 2) throw 1;\n"
                 "  return once(3) + once(4); }\n",
    "once.cc": "extern \"C\" int helper(int);\n"
               "__attribute__((noinline)) inline int once(int x) {\n"
               "  try { return helper(x); } catch (int e) { return e; } }\n"
               "extern \"C\" __attribute__((weak)) int main() { return once(1); }\n",
    "groups.cc": "template <class T> struct Acc { T sum = 0; void add(T v) { sum += v; }\n"
                 "  T get() const { return sum; } };\n"
                 "inline int shared_count() { static int n = 0; return ++n; }\n"
                 "struct Pt { int x, y; };\n"
                 "extern \"C\" int helper(int x) { Acc<int> a; a.add(x); Pt p{x, 1};\n"
                 "  return a.get() + shared_count() + p.y; }\n",
    "frames.c": "int helper(int);\n"
                "int unused(int x) { return helper(x) * 3; }\n"
                "static int twice(int x) { return helper(x) + helper(x + 1); }\n"
                "int main(void) { return twice(2); }\n",
}

FRAMES = "-funwind-tables -fdwarf-exceptions"

# name: (start flags, second source, its flags, option byte)
PAIRS = {
    "link_symbols": [
        ("-march=armv5te", "main_arm.c", "-march=armv5te -fcommon", 0x00),
        ("-march=armv5te", "comdat.cc", "-march=armv5te -fno-exceptions -fno-rtti", 0x10),
        ("-march=armv5te", "merge.s", "-march=armv5te", 0x02),
        ("-march=armv5te", "main_arm.c", "-march=armv5te -fcommon -ffunction-sections", 0x01),
        # COMDAT groups, type units' among them, joined twice: the second copies go.
        ("-march=armv5te", "groups.cc",
         "-march=armv5te -fno-exceptions -fno-rtti -g -gdwarf-4 -fdebug-types-section", 0x11),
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
    "link_frames": [
        ("-march=armv5te", "frames.cc", "-march=armv5te " + FRAMES, 0x00),
        ("-march=armv5te", "once.cc", "-march=armv5te -ffunction-sections " + FRAMES, 0x10),
        ("-march=armv4t", "frames.c", "-march=armv4t -mthumb -ffunction-sections " + FRAMES,
         0x02),
        ("-march=armv5te", "frames.cc", "-march=armv5te -ffunction-sections " + FRAMES, 0x01),
        ("-march=armv7-a", "frames.cc", "-march=armv7-a " + FRAMES, 0x0c),
    ],
}
STARTS = {"link_frames": START_FRAMES}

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
                first = compile_to(work, "start.s", STARTS.get(harness, START), start_flags)
                other = compile_to(work, second, SOURCES[second], flags)
                seed = bytes([options, len(first) >> 8, len(first) & 0xff]) + first + other
                with open(os.path.join(directory, "seed-%d" % number), "wb") as f:
                    f.write(seed)


main()
