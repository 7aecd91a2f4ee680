#!/bin/sh
# guarded-path.sh DIR: fills DIR with links to the only programs the build, the tests, the
# benchmarks and the fixture scripts may run, and prints DIR. The Makefile puts DIR behind the
# build's own bin directory as the whole PATH, so a call to anything else (an assembler, a
# linker other than lld, an archiver, an object-file reader or writer, a compiler driver other
# than clang) fails with "not found" instead of running. strace is there for its fault
# injection alone: the tests of interrupted and failing outputs stop a run with a signal, or
# fail one of its calls, at an exact write.
set -eu
dir=$1
allowed="
  clang clang++ ld.lld ld.lld-19
  cmake ctest ninja make
  python3
  sh bash dash
  cat cp mv rm ln mkdir rmdir ls chmod touch truncate dd
  head tail sort uniq tr wc cut paste comm tac tee seq expr
  sed grep egrep fgrep awk gawk mawk diff cmp find xargs
  env printenv dirname basename readlink realpath mktemp pwd date sleep timeout
  printf echo test [ true false id uname nproc stat du od sha256sum md5sum
  qemu-armeb
  strace
"
# --list prints the allow-list instead, for the guard's own test.
if [ "$dir" = --list ]; then
  for name in $allowed; do echo "$name"; done
  exit 0
fi
mkdir -p "$dir"
rm -f "$dir"/*
for name in $allowed; do
  for d in /usr/bin /bin /usr/sbin /sbin; do
    if [ -x "$d/$name" ] && [ ! -d "$d/$name" ]; then
      ln -s "$d/$name" "$dir/$name"
      break
    fi
  done
done
echo "$dir"
