#!/usr/bin/env python3
"""Shows the decisions of the set-up step (cmake/ensure-packages.sh) without touching the
machine: the script runs with a PATH of stand-in `dpkg-query`, `apt-get` and `id` programs,
which answer as each case needs and record what they are asked. Each case gives the package
list, the state of the stand-ins, and the exact output, status and requests to expect. Then
`make` and `make check` are run against a scratch directory with a stand-in machine that cannot
install, and must stop there, before anything is built.

Usage: check_ensure_packages.py SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

# dpkg-query -W -f=${Status} PACKAGE: a package in STUB_UNKNOWN is not known to dpkg (as after
# a purge), one in STUB_REMOVED was removed with its configuration kept, any other is installed.
DPKG_QUERY = r"""#!/bin/sh
if [ $# -ne 3 ] || [ "$1" != -W ] || [ "$2" != '-f=${Status}' ]; then
  echo "dpkg-query stand-in: unexpected arguments: $*" >&2; exit 64
fi
case " $STUB_UNKNOWN " in
  *" $3 "*) echo "dpkg-query: no packages found matching $3" >&2; exit 1 ;;
esac
case " $STUB_REMOVED " in
  *" $3 "*) printf 'deinstall ok config-files'; exit 0 ;;
esac
printf 'install ok installed'
"""
APT_GET = r"""#!/bin/sh
echo "apt-get $* (DEBIAN_FRONTEND=${DEBIAN_FRONTEND-unset})" >>"$STUB_LOG"
"""
ID = r"""#!/bin/sh
echo "id $*" >>"$STUB_LOG"
echo "$STUB_UID"
"""
STAND_INS = {"dpkg-query": DPKG_QUERY, "apt-get": APT_GET, "id": ID}

# What a fresh machine lacks of the test packages, in the order the list names them.
FRESH = "python3-pyelftools lld-19 libc6-dev-armel-cross qemu-user"
INSTALL_FRESH = "apt-get install -y -q --no-install-recommends " + FRESH + \
    " (DEBIAN_FRONTEND=noninteractive)"
UPDATE = "apt-get update -q (DEBIAN_FRONTEND=noninteractive)"

# (what it shows, list, stand-ins present, uid, unknown, removed,
#  expected stdout, expected stderr, expected status, expected requests)
CASES = [
    ("the test packages a fresh machine lacks are installed as root",
     "check", ("dpkg-query", "apt-get", "id"), "0",
     "python3-pyelftools libc6-dev-armel-cross qemu-user", "lld-19",
     "make: installing missing packages: " + FRESH + "\n", "", 0,
     ["id -u", UPDATE, INSTALL_FRESH]),
    ("nothing missing: nothing is asked of apt-get or id",
     "check", ("dpkg-query", "apt-get", "id"), "0", "", "",
     "", "", 0, []),
    ("the fixture generator's lld 19 is installed for make fixtures",
     "fixtures", ("dpkg-query", "apt-get", "id"), "0", "lld-19", "",
     "make: installing missing packages: lld-19\n", "", 0,
     ["id -u", UPDATE,
      "apt-get install -y -q --no-install-recommends lld-19 (DEBIAN_FRONTEND=noninteractive)"]),
    ("not root: the missing packages and the command that installs them, status 2",
     "check", ("dpkg-query", "apt-get", "id"), "1000",
     "python3-pyelftools libc6-dev-armel-cross qemu-user", "lld-19",
     "",
     "make: cannot install packages: not running as root\n"
     "make: missing packages: " + FRESH + "\n"
     "make: install them with: sudo apt-get update && "
     "sudo apt-get install -y --no-install-recommends " + FRESH + "\n",
     2, ["id -u"]),
    ("no apt-get: the same message, status 2",
     "build", ("dpkg-query", "id"), "0", "clang", "",
     "",
     "make: cannot install packages: no apt-get\n"
     "make: missing packages: clang\n"
     "make: install them with: sudo apt-get update && "
     "sudo apt-get install -y --no-install-recommends clang\n",
     2, []),
    ("no dpkg-query: every package of the list is named, status 2",
     "build", ("apt-get", "id"), "0", "", "",
     "",
     "make: cannot tell which packages are installed: no dpkg-query (not a Debian machine)\n"
     "make: packages needed: cmake ninja-build make clang lld\n"
     "make: install them with: sudo apt-get update && "
     "sudo apt-get install -y --no-install-recommends cmake ninja-build make clang lld\n",
     2, []),
    ("an unknown list is refused with status 2",
     "everything", ("dpkg-query", "apt-get", "id"), "0", "", "",
     "", "usage: {script} build|check|fixtures\n", 2, []),
]


def stand_in_directory(root, names, extra=()):
    """A directory holding the named stand-ins and links to the EXTRA real programs."""
    directory = tempfile.mkdtemp(dir=root)
    for name in names:
        path = os.path.join(directory, name)
        with open(path, "w") as f:
            f.write(STAND_INS[name])
        os.chmod(path, 0o755)
    for name in extra:
        os.symlink(shutil.which(name), os.path.join(directory, name))
    return directory


def requests(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return f.read().splitlines()


def main(source):
    script = os.path.join(source, "cmake", "ensure-packages.sh")
    shell = shutil.which("sh")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="setup-") as root:
        for number, (what, wanted, present, uid, unknown, removed, stdout, stderr, status,
                     asked) in enumerate(CASES):
            log = os.path.join(root, "log%d" % number)
            env = {"PATH": stand_in_directory(root, present), "STUB_LOG": log,
                   "STUB_UID": uid, "STUB_UNKNOWN": unknown, "STUB_REMOVED": removed}
            result = subprocess.run([shell, script, wanted], env=env, capture_output=True,
                                    text=True, timeout=60)
            got = (result.stdout, result.stderr, result.returncode, requests(log))
            expected = (stdout, stderr.format(script=script), status, asked)
            if got != expected:
                failures += 1
                print("FAIL %s\n  expected %r\n  got      %r" % (what, expected, got))

        # make and make check run the step first and stop on its status, before the guard's
        # links or a build tree are made. They run in a scratch directory that sees only the
        # source's cmake/, so a Makefile that went on would fail there rather than build.
        work = os.path.join(root, "work")
        os.mkdir(work)
        os.symlink(os.path.join(source, "cmake"), os.path.join(work, "cmake"))
        stand_ins = stand_in_directory(root, ("dpkg-query", "apt-get", "id"), extra=("sh",))
        # Each target's missing package is one only its own list names.
        for target, missing in (("all", "clang"), ("check", "qemu-user")):
            log = os.path.join(root, "make-" + target)
            env = {"PATH": stand_ins, "STUB_LOG": log, "STUB_UID": "1000",
                   "STUB_UNKNOWN": missing, "STUB_REMOVED": ""}
            result = subprocess.run(
                [shutil.which("make"), "--no-print-directory", "-f",
                 os.path.join(source, "Makefile"), "-C", work, target, "JOBS=1"],
                env=env, capture_output=True, text=True, timeout=60)
            problems = []
            if result.returncode != 2:
                problems.append("status %d" % result.returncode)
            if not result.stderr.startswith(
                    "make: cannot install packages: not running as root\n"
                    "make: missing packages: %s\n" % missing):
                problems.append("standard error %r" % result.stderr)
            if result.stdout:
                problems.append("standard output %r" % result.stdout)
            made = sorted(set(os.listdir(work)) - {"cmake"})
            if made:
                problems.append("went on to make %s" % made)
            if problems:
                failures += 1
                print("FAIL make %s with a package missing and no right to install:\n  %s"
                      % (target, "\n  ".join(problems)))
    print("%d of %d set-up cases failed" % (failures, len(CASES) + 2))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(os.path.abspath(sys.argv[1])))
