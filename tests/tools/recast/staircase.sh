#!/bin/sh
# staircase.sh OUTPUT KIND: a big-endian ARM object whose unallocated sections .s31, .s30, ...,
# .s12 ask for alignments of 2**31, 2**30, ..., 2**12 in turn, so that a writer placing them
# one after the other puts each at the next multiple of its alignment, and the last, .s12, 4 KiB
# below 4 GiB. What follows .s12 then decides whether the file fits in 32-bit positions:
#   plain    one word in .s12: the headers and tables after it end below 4 GiB;
#   relocs   300 words in .s12 holding the address of _start: in a relocatable output their
#            2400 bytes of relocations, placed after everything else, pass 4 GiB;
#   symbols  300 words in .s12 under a label each: 300 local symbols, whose table passes it.
# The assembler makes the object with alignment 1 (it would lay out its own file over 4 GiB);
# the alignments are set afterwards in the section headers.
set -eu
out=$1 kind=$2
here=$(dirname "$0")
{
  echo '        .text'
  echo '        .global _start'
  echo '_start: bx      lr'
  k=31
  while [ $k -ge 12 ]; do
    echo "        .section .s$k,\"\",%progbits"
    [ $k -gt 12 ] && echo '        .word   0'
    k=$((k - 1))
  done
  i=0
  case $kind in
    plain) echo '        .word   0' ;;
    relocs) while [ $i -lt 300 ]; do echo '        .word   _start'; i=$((i + 1)); done ;;
    symbols) while [ $i -lt 300 ]; do echo "w$i:    .word   0"; i=$((i + 1)); done ;;
    *) echo "staircase.sh: unknown kind $kind" >&2; exit 2 ;;
  esac
} > "$out.s"
clang --target=armeb-linux-gnueabi -c -o "$out.unaligned" "$out.s"
edits=
k=31
while [ $k -ge 12 ]; do
  edits="$edits section=.s$k:addralign=$((1 << k))"
  k=$((k - 1))
done
python3 "$here/../link/patch_elf.py" "$out.unaligned" "$out" $edits
rm -f "$out.s" "$out.unaligned"
