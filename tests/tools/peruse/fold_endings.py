#!/usr/bin/env python3
"""Folds what tests/tools/recast/fault_sweep.py lists for a run of the display tool into the
kinds of ending of each call: the lines of its endings (their heads, "-- status N" and the
like, and their messages) listed once each, in sorted order, with the offsets, sizes and
table names of the reading layer's two messages left out ("Unable to read in ... bytes of
...", "Unable to seek to ... for ..."). A case then says how a failure of each call ends
without depending on the layout of one object.

A message printed without a final newline runs into the next ending's head; it is split
from it here.

Usage: fault_sweep.py ... | fold_endings.py
"""
import re
import sys

HEAD_IN_LINE = re.compile(r"(?<=[^\n])-- (?=status |killed by |as without a fault)")
FOLDS = ((re.compile(r"Unable to read in 0x[0-9a-f]+ bytes of .*"),
          "Unable to read in ... bytes of ..."),
         (re.compile(r"Unable to seek to 0x[0-9a-f]+ for .*"), "Unable to seek to ... for ..."))


def main():
    calls = []
    for line in HEAD_IN_LINE.sub("\n-- ", sys.stdin.read()).splitlines():
        if line.startswith("== "):
            calls.append((line, set()))
            continue
        if not calls:
            sys.exit("fold_endings.py: an ending before any call: %r" % line)
        for pattern, folded in FOLDS:
            line = pattern.sub(folded, line)
        calls[-1][1].add(line)
    for call, lines in calls:
        print(call)
        for line in sorted(lines):
            print(line)


if __name__ == "__main__":
    main()
