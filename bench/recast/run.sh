#!/bin/sh
# recast benchmark: generates its inputs with make_inputs.py, then measures in one run
#   - the copy of an object with about 200 MB of section contents, against cp (target <= 3);
#   - the copy of an object with 1,000,000 symbols, 500,000 relocations and 20,000 sections
#     against cp of the same file (target <= 15), against the same copy at half size
#     (target <= 2.1: no step worse than linear), and its peak memory against its input's
#     size (target <= 1.5);
#   - the copy of an archive of 10,000 members;
# and the peak memory of the other copies against their input sizes.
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

$measure "$recast" "$work" <<EOF
cp contents.o contents-cp.o
recast -I $target contents.o contents-out.o
cp symbols-full.o symbols-full-cp.o
recast -I $target symbols-full.o symbols-full-out.o
recast -I $target symbols-half.o symbols-half-out.o
recast -I $target members.a members-out.a
EOF
