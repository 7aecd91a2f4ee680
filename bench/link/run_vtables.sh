#!/bin/sh
# Links objects of virtual-table inheritance records with the test link driver and prints,
# for pairs of links run in turn seven times: an object of 400 tables whose relocation
# sections share one array of 8,000 records (3,200,000 records in 275 KB) against the same
# object with the records made R_ARM_NONE, with and without collection; and 16,000 tables
# with a record each against 8,000 (linear gives 2), each table in a section of its own, then
# all in one section.
# Usage: run_vtables.sh MOX_LINK WORKDIR
set -eu
link=$1
work=${2:-${TMPDIR:-/tmp}/link-vtables-bench}
here=$(dirname "$0")
mkdir -p "$work"
make="python3 $here/make_vtable_records.py"
$make 400 8000 8000 "$work/records.o"
$make 400 8000 8000 "$work/records-none.o" --type 0
$make 8000 1 0 "$work/distinct-8000.o" --distinct
$make 16000 1 0 "$work/distinct-16000.o" --distinct
$make 8000 1 0 "$work/one-section-8000.o" --one-section
$make 16000 1 0 "$work/one-section-16000.o" --one-section
python3 "$here/measure_vtables.py" "$link" "$work"
