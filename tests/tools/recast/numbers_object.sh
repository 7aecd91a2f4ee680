#!/bin/sh
# numbers_object.sh OUT [COUNT]: writes OUT, a big-endian ARM object whose .data holds the
# decimal numbers 1 to COUNT (20000 unless given), one to a line: 109,336 bytes for 20000, made
# by the copy tool from a raw image. Big enough that writing it takes many system calls.
seq 1 "${2:-20000}" > "$1.payload" &&
  recast -I binary -O elf32-bigarm -B arm "$1.payload" "$1" &&
  rm "$1.payload"
