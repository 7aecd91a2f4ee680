#!/bin/sh
# Installs a build tree into a scratch directory as make install does (cmake --install with
# DESTDIR and a prefix) and checks the cross-toolchain layout: every host program as
# PREFIX/bin/<target>-NAME and as NAME in PREFIX/<target>/bin/, and nothing else (no plain
# names that would shadow the host's own programs, no host build of the target tool). An
# installed program must run. Then a dry run of the Makefile's install target shows that it
# installs the release tree that way, with the PREFIX and DESTDIR it is given.
# Usage: check_install.sh CMAKE BUILD_DIR TARGET SOURCE_DIR
set -u
cmake=$1 build=$2 target=$3 source=$4
status=0
fail() { echo "$*"; status=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! DESTDIR=$scratch/stage "$cmake" --install "$build" --prefix /opt/cross >"$scratch/log" 2>&1; then
  cat "$scratch/log"; exit 1
fi
prefix=$scratch/stage/opt/cross

for name in glossa kpl kplpre locus peruse recast size strings; do
  echo "bin/$target-$name"
  echo "$target/bin/$name"
done | sort >"$scratch/expected"
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$scratch/installed"
if ! cmp -s "$scratch/expected" "$scratch/installed"; then
  fail "the installed files are not the cross-toolchain layout (- expected, + installed):"
  diff "$scratch/expected" "$scratch/installed" | grep '^[<>]' | sed 's/^</-/; s/^>/+/'
fi
while read -r file; do
  [ ! -f "$prefix/$file" ] || [ -x "$prefix/$file" ] || fail "not executable: $file"
done <"$scratch/expected"

for program in "$prefix/bin/$target-glossa" "$prefix/$target/bin/glossa"; do
  out=$("$program" _ZN3foo3barEv 2>&1)
  [ "$out" = "foo::bar()" ] || fail "${program#"$prefix"/} _ZN3foo3barEv printed: $out"
done

# The outer make's job-server settings are not this dry run's.
plan=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
  make -n -C "$source" install PREFIX=/opt/cross DESTDIR=/stage 2>&1)
printf '%s\n' "$plan" | grep -q '^DESTDIR=/stage .* cmake --install build --prefix /opt/cross$' ||
  fail "make install does not install the release tree with PREFIX and DESTDIR:
$plan"
exit $status
