#!/bin/sh
# guest_core.sh PROGRAM CORE: runs PROGRAM, a big-endian ARM program that faults, under the
# user-mode emulator and keeps the core file the emulator writes of it as CORE.
#
# The emulator writes the guest's core as qemu_<program>_<date>_<pid>.core in the working
# directory, then dies of the guest's signal, for which the host would dump the emulator's own
# core as well: a directory named "core" stands in its way, and the core size limit keeps a
# host whose core files are named otherwise from writing more than a few megabytes. The guest
# runs on a stack of the emulator's smallest size, 128 KiB, which its core holds whole.
set -u
program=$1 core=$2
mkdir -p emulator-core-guard
(
  cd emulator-core-guard && mkdir -p core && ulimit -c 8192 &&
    qemu-armeb -s 131072 "../$program" >/dev/null 2>&1
)
set -- emulator-core-guard/qemu_*.core
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "guest_core.sh: $program left no core of its own" >&2
  exit 1
fi
mv "$1" "$core"
rm -rf emulator-core-guard
