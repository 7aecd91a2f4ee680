#!/usr/bin/python3
"""Writes the C++ example of a Markdown note (its one block fenced with ```cpp) to a file, so
that the build compiles the example exactly as the note shows it.

Usage: extract_example.py NOTE OUTPUT
"""
import sys


def main(note, output):
    blocks = []
    block = None
    with open(note, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if block is None:
                if line.rstrip() == "```cpp":
                    block = ["#line %d \"%s\"\n" % (number + 1, note)]
            elif line.rstrip() == "```":
                blocks.append(block)
                block = None
            else:
                block.append(line)
    if block is not None or len(blocks) != 1:
        print("extract_example: %s: expected one closed ```cpp block, found %d"
              % (note, len(blocks)), file=sys.stderr)
        return 1
    with open(output, "w", encoding="utf-8") as f:
        f.writelines(blocks[0])
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
