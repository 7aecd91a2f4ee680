#!/usr/bin/env python3
"""Runs a command under file size limits cut to the size of the output it writes, and shows
what each run left behind.

Usage: size_limits.py --output FILE [--setup CMD] [--check CMD] COMMAND...

After the shell command --setup, the command runs without a limit and must succeed: FILE's
size afterwards is the output's size S. Then, each in a run of its own after --setup, the
command runs with the size of every file it writes limited (RLIMIT_FSIZE) to 1 byte, half of
S, 100 bytes short of S and 1 byte short of S. For each the script prints "== LIMIT" (the
limit as named here, not its number, which follows the output's layout), then how the command
ended ("status N", "killed by SIGNAL"), what it wrote on standard error (a temporary name
stXXXXXX printed as such) and what the shell command --check printed. The command's standard
output goes nowhere. SIGXFSZ is left as the command sets it: a program that does not ignore it
is killed by it past its limit.
"""

import argparse
import os
import resource
import subprocess
import sys

from run_report import report, shell


def run(command, limit=None):
    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          preexec_fn=limited if limit is not None else None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--setup")
    parser.add_argument("--check")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    shell(options.setup)
    done = run(options.command)
    if done.returncode != 0:
        sys.exit("the run without a limit failed:\n" + done.stderr.decode())
    size = os.path.getsize(options.output)
    if size <= 100:
        sys.exit(f"the output holds {size} bytes, too few to be 100 bytes short of it")
    limits = [("1 byte", 1), ("half", size // 2), ("100 bytes short", size - 100),
              ("1 byte short", size - 1)]
    for name, limit in limits:
        print(f"== {name}")
        shell(options.setup)
        done = run(options.command, limit)
        report(done)
        shell(options.check)


if __name__ == "__main__":
    main()
