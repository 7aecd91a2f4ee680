#!/usr/bin/env python3
"""Inputs of the locus benchmark.

  make_inputs.py source N OUT.c          N functions of a few lines each, and a main
  make_inputs.py addresses START SIZE COUNT OUT
                                         COUNT addresses in [START, START+SIZE), one a line
"""
import random
import sys

if sys.argv[1] == "source":
    count = int(sys.argv[2])
    with open(sys.argv[3], "w") as out:
        out.write("volatile int sink;\n")
        for i in range(count):
            out.write("int f%d(int a)\n{\n  int b = a * %d;\n  sink = b;\n"
                      "  if (b > %d)\n    b -= a;\n  return b + sink;\n}\n" % (i, i + 3, i))
        out.write("int main(void)\n{\n  return f0(1);\n}\n")
else:
    start, size, count = int(sys.argv[2], 0), int(sys.argv[3], 0), int(sys.argv[4])
    rng = random.Random(1)
    with open(sys.argv[5], "w") as out:
        out.write("".join("%x\n" % (start + rng.randrange(size)) for _ in range(count)))
