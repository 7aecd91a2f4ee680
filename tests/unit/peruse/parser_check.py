"""What the display tool's cross-checks share: the independent ELF and DWARF parser they
compare against (pyelftools, from the Debian package that make check installs), the failure
they report, and the run of the tool."""

import os
import subprocess
import sys

try:
    import elftools  # noqa: F401
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    try:
        import elftools  # noqa: F401
    except ImportError:
        sys.exit("pyelftools is not installed: the Debian package python3-pyelftools, "
                 "which make check installs")


class Mismatch(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Mismatch(what)


def run_peruse(peruse, options, path):
    """The tool's standard output for the options and file, as lines."""
    result = subprocess.run([peruse] + options + [path], capture_output=True,
                            env=dict(os.environ, LC_ALL="C"))
    return result.stdout.decode("utf-8", "replace").split("\n")
