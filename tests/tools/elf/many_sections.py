#!/usr/bin/env python3
"""many_sections.py COUNT PREFIX: prints assembly for an object of COUNT data sections, each
with a relocation section. Section .data.PREFIXi holds the global word PREFIXi, whose value is
the address of PREFIX(i-1) (the first names the last), so every section has a relocation
against a symbol of another section. 32,641 sections or more give an object whose headers
number past 0xff00 and whose high symbols need the extended section index table."""
import sys


def main():
    count, prefix = int(sys.argv[1]), sys.argv[2]
    out = ["\t.syntax unified\n"]
    for i in range(count):
        out.append('\t.section .data.%s%d,"aw",%%progbits\n\t.globl %s%d\n\t.p2align 2\n'
                   "%s%d:\n\t.long %s%d\n" % (prefix, i, prefix, i, prefix, i,
                                              prefix, (i - 1) % count))
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
