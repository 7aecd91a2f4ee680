#!/bin/sh
# recast benchmark: generates its inputs with make_inputs.py, then measures in one run
#   - the copy of an object with about 200 MB of section contents, against cp (target <= 3);
#   - the copy of an object with 1,000,000 symbols, 500,000 relocations and 20,000 sections
#     against cp of the same file (target <= 15), against the same copy at half size
#     (target <= 2.1: no step worse than linear), and its peak memory against its input's
#     size (target <= 1.5);
#   - the copy of an archive of 10,000 members;
#   - the copies of objects of 65,536 and 262,144 data sections of 4 bytes, each with a
#     global symbol, in copy and in strip mode, and of objects of 16,384 and 65,536 section
#     groups: time at four times the sections against the smaller (target <= 5; linear gives
#     4) and peak memory against the input's size (target <= 12);
# and the peak memory of the other copies against their input sizes.
#
# Objects of many sections: before chunk pools grew their chunks (large pages from 2 MB on),
# section tables were readied for the sections on their way and their lookups fetched ahead,
# ELF section records made a relocation header only for a section with relocations, and
# group signatures and words were read a block at a time, the ratios were 8.1 and 9.7 (copy),
# 9.8 (strip) and 10.9 and 11.3 (groups), a copy of 262,144 sections took 1.71 s, and the
# peaks were 20.0, 19.1 and 24.8 times the input; after, 4.0 to 4.6, 3.8 to 4.2 and 3.9 to
# 4.4, 0.43 to 0.49 s, and 18.0, 17.2 and 22.2 (two and three runs of those rows, each figure
# the best of five, on a shared 8-core machine where memory faulted in for the first time is
# slow, so that the time goes with the peak). The peak target is out of reach while every
# section costs its entry in the section table, its ELF record and its section symbol, 544
# bytes, in the input and again in the output: 12.8 times a "sections" input and 15.7 times a
# "groups" input before anything else. A chunk on large pages that a pool has only begun
# takes up to 2 MB it does not use: the symbol-heavy copy's peak rose by 5 % (139 to 146 MB).
#
# usage: run.sh [RECAST [WORK_DIRECTORY]]   (defaults: build/bin/recast, a fresh /tmp directory)
# ARCH=i686 selects little-endian i386 objects instead of big-endian ARM ones.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
recast=${1:-$here/../../build/bin/recast}
# The commands run in the work directory: a relative program path must not change meaning.
case $recast in
  /*) ;;
  *) recast=$(pwd)/$recast ;;
esac
work=${2:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/recast-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
arch=${ARCH:-armeb}
# The input target is named: the generic ELF targets know no architecture of their own.
case $arch in
  armeb) target=elf32-bigarm ;;
  *) target=elf32-little ;;
esac
gen="python3 $here/make_inputs.py --arch $arch"
measure="python3 $here/measure.py"

echo "generating inputs in $work ($arch)"
$gen contents "$work/contents.o" 200
$gen symbols "$work/symbols-full.o" 1000000 500000 20000
$gen symbols "$work/symbols-half.o" 500000 250000 10000
$gen archive "$work/members.a" 10000
$gen sections "$work/sections-65536.o" 65536
$gen sections "$work/sections-262144.o" 262144
$gen groups "$work/groups-16384.o" 16384
$gen groups "$work/groups-65536.o" 65536

$measure "$recast" "$work" <<EOF
cp contents.o contents-cp.o
recast -I $target contents.o contents-out.o
cp symbols-full.o symbols-full-cp.o
recast -I $target symbols-full.o symbols-full-out.o
recast -I $target symbols-half.o symbols-half-out.o
recast -I $target members.a members-out.a
recast -I $target sections-65536.o sections-65536-out.o
recast -I $target sections-262144.o sections-262144-out.o
recast-strip -I $target -o sections-65536-strip.o sections-65536.o
recast-strip -I $target -o sections-262144-strip.o sections-262144.o
recast -I $target groups-16384.o groups-16384-out.o
recast -I $target groups-65536.o groups-65536-out.o
EOF
