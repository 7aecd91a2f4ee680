#!/bin/sh
# Installs the recording stub under the sub-program names in directory $1 (default B) and makes
# the temporary directory tmp/ of a test case.
dir=${1:-B}
shift 2>/dev/null
names=${*:-kcomp kcompxx kasm kwrap klink}
mkdir -p "$dir" tmp
for name in $names; do
  ln -sf "$OXA_BIN/driver_stub" "$dir/$name"
done
