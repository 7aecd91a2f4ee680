#!/bin/sh
# ensure-packages.sh LIST: makes sure the Debian packages a make target needs are installed,
# before anything is built. LIST is one of
#   build     what `make` needs to build the tools
#   check     what `make check` (and `make fuzz`, `make bench`) needs: the build's packages, the
#             test framework, the sanitizer and fuzzer runtime, lld 19 (the only lld here that
#             links big-endian ARM), the ARM cross headers and C library, qemu-user to run the
#             ARM programs, pyelftools, the tests' independent ELF reader, and strace, whose
#             fault injection stops or fails a run at an exact write in the tests of
#             interrupted outputs
#   fixtures  what `make fixtures` needs to regenerate the committed inputs
# A package counts as present when dpkg-query reports it installed. Missing packages are
# installed with apt-get when this runs as root; otherwise (not root, no apt-get, no dpkg-query)
# it prints one message naming them and the command that installs them, and exits with
# status 2, so that make stops before building.
# It runs outside the guarded PATH: it needs the package tools, which the guard keeps out.
set -eu

build_packages="cmake ninja-build make clang lld"
check_packages="$build_packages libgtest-dev python3 python3-pyelftools lld-19
  libclang-rt-14-dev libc6-dev-armel-cross qemu-user strace"
fixtures_packages="$build_packages lld-19 libc6-dev-armel-cross"

case ${1-} in
  build) wanted=$build_packages ;;
  check) wanted=$check_packages ;;
  fixtures) wanted=$fixtures_packages ;;
  *) echo "usage: $0 build|check|fixtures" >&2; exit 2 ;;
esac
wanted=$(echo $wanted)   # one line, single spaces

# stop REASON WHAT: the packages cannot be installed from here.
stop() {
  {
    echo "make: $1"
    echo "make: $2: $missing"
    echo "make: install them with:" \
      "sudo apt-get update && sudo apt-get install -y --no-install-recommends $missing"
  } >&2
  exit 2
}

if ! command -v dpkg-query >/dev/null 2>&1; then
  missing=$wanted
  stop "cannot tell which packages are installed: no dpkg-query (not a Debian machine)" \
    "packages needed"
fi

missing=
for package in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || status=
  case $status in
    *"install ok installed"*) ;;
    *) missing="${missing:+$missing }$package" ;;
  esac
done
[ -n "$missing" ] || exit 0

command -v apt-get >/dev/null 2>&1 || stop "cannot install packages: no apt-get" "missing packages"
[ "$(id -u)" = 0 ] || stop "cannot install packages: not running as root" "missing packages"

echo "make: installing missing packages: $missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends $missing
