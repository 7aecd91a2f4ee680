#!/bin/sh
# Installs a build tree into a scratch directory as make install does (cmake --install with
# DESTDIR and a prefix) and checks the cross-toolchain layout: every host program as
# PREFIX/bin/<target>-NAME, every binary tool also as NAME in PREFIX/<target>/bin/, and nothing
# else (no plain names that would shadow the host's own programs, no compiler driver in the
# target directory, no host build of the target tool). An installed program must run, and
# every installed driver must run the compiler proper and the assembler placed where the
# README says. Then a dry run of the Makefile's install target shows that it installs the
# release tree that way, with the PREFIX and DESTDIR it is given.
# Usage: check_install.sh CMAKE BUILD_DIR TARGET SOURCE_DIR DRIVER_VERSION
set -u
cmake=$1 build=$2 target=$3 source=$4 version=$5
status=0
fail() { echo "$*"; status=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! DESTDIR=$scratch/stage "$cmake" --install "$build" --prefix /opt/cross >"$scratch/log" 2>&1; then
  cat "$scratch/log"; exit 1
fi
prefix=$scratch/stage/opt/cross

{
  for name in glossa locus peruse recast size strings; do
    echo "bin/$target-$name"
    echo "$target/bin/$name"
  done
  echo "bin/$target-kpl"
  echo "bin/$target-kplpre"
} | sort >"$scratch/expected"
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

# Stand-ins for the compiler proper and the assembler in the driver's directory the README
# names: each logs its name and hands on what it read, so the result shows that both ran.
# Nothing else is on PATH, and the prefix is not the configured one: a driver finds them
# relative to where it runs.
libexec=$prefix/libexec/kpl/armeb-linux-uclibc/$version
run=$scratch/run
mkdir -p "$libexec" "$run" "$scratch/tmp" "$scratch/empty"
cat >"$libexec/kcomp" <<'END'
#!/bin/sh
echo kcomp >>"$STUB_LOG"
out= source= preprocess=
while [ $# -gt 0 ]; do
  case $1 in
    -o) out=$2; shift ;;
    -E) preprocess=1 ;;
    *.c) source=$1 ;;
  esac
  shift
done
if [ -n "$preprocess" ]; then echo "preprocessed $source"; else echo "compiled $source" >"$out"; fi
END
cat >"$libexec/kasm" <<'END'
#!/bin/sh
echo kasm >>"$STUB_LOG"
out= input=
while [ $# -gt 0 ]; do
  case $1 in
    -o) out=$2; shift ;;
    *) input=$1 ;;
  esac
  shift
done
read -r text <"$input" && echo "$text, assembled" >"$out"
END
chmod +x "$libexec/kcomp" "$libexec/kasm"
echo 'int main(void) { return 0; }' >"$run/hello.c"

# drive DRIVER ARG...: runs an installed driver in the run directory with nothing on PATH;
# prints what it printed and then, after a line "--", the stand-ins' log.
drive() {
  rm -f "$run/log" "$run/hello.o"
  (cd "$run" && env -i PATH="$scratch/empty" TMPDIR="$scratch/tmp" STUB_LOG="$run/log" \
    "$@" 2>&1)
  echo --
  cat "$run/log" 2>/dev/null
}
drivers=$(cd "$prefix" && find . -type f \( -name '*kpl' -o -name '*kplpre' \) |
  sed 's|^\./||' | sort)
[ -n "$drivers" ] || fail "no compiler driver is installed"
for driver in $drivers; do
  case $driver in
    *kpl)
      got=$(drive "$prefix/$driver" -c hello.c)
      made=$(cat "$run/hello.o" 2>/dev/null)
      [ "$got" = "--
kcomp
kasm" ] && [ "$made" = "compiled hello.c, assembled" ] ||
        fail "$driver -c hello.c did not compile through the stand-ins in ${libexec#"$prefix"/}:
$got" ;;
    *)
      got=$(drive "$prefix/$driver" hello.c)
      [ "$got" = "preprocessed hello.c
--
kcomp" ] || fail "$driver hello.c did not preprocess through the stand-in in ${libexec#"$prefix"/}:
$got" ;;
  esac
done

# The outer make's job-server settings are not this dry run's.
plan=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
  make -n -C "$source" install PREFIX=/opt/cross DESTDIR=/stage 2>&1)
printf '%s\n' "$plan" | grep -q '^DESTDIR=/stage .* cmake --install build --prefix /opt/cross$' ||
  fail "make install does not install the release tree with PREFIX and DESTDIR:
$plan"
exit $status
