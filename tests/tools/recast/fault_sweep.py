#!/usr/bin/env python3
"""Fails, in runs of their own, every system call of some kinds that a command makes on some
files, and shows the distinct ways the runs ended. strace does the injection; a run without a
fault first counts the calls and tells which of them touch the files.

Usage: fault_sweep.py [--calls read,lseek,close] [--files REGEX] [--setup CMD] [--check CMD]
                      [--stdin FILE] ERROR COMMAND...

ERROR is an error name (EIO, ...) that the failed call returns instead of running. --calls
names the system calls (default read,lseek,close); a call counts when a file name it shows
(strace -y: the path of a descriptor, or a quoted path argument; not the bytes a read or a
write moves) matches the Python regular expression --files (default: every call). Before each
run the shell command --setup runs, after each the shell command --check; what the check
prints is part of the run's ending. With --stdin, each run reads FILE, opened afresh, as its
standard input (strace -y shows its descriptor 0 by that file's path).

A run whose status, standard output, standard error and check output are all those of the
run without a fault is shown as "as without a fault". The others are shown by status, standard
error and check output (a temporary name stXXXXXX printed as such). The output lists, per
call, each distinct ending once, in sorted order, so that it does not depend on how many calls
a build makes: "== ERROR in CALL" and then one "-- ending" block per distinct ending. A call
that never touches the files is listed as "(no such call)". The run without a fault must
succeed.

The calls are told apart by their numbers, and a process may make a few more or fewer calls
from one run to the next (the sanitizers' runtime does): each failed run's own trace tells
which call it failed, and a run whose failure missed the files is run again, aimed at the
number that run gave the call.

Runs traced by strace leave the sanitizers' leak check out: it cannot run under ptrace.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

from run_report import report_text, shell_text, temporary_names

# One traced line: an optional process number, the call's name, its arguments and result.
LINE = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?([a-z0-9_]+)\((.*)$")
# File names strace shows: a descriptor's path (-y) and quoted path arguments.
NAMES = re.compile(r'<([^<>]*)>|"((?:[^"\\]|\\.)*)"')
# Calls whose quoted argument is the data they move, not a path.
MOVES_DATA = {"read", "write", "pread64", "pwrite64"}


def traced(calls, extra, log, command):
    return ["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=" + calls] + extra + command


def run(argv, setup, check, stdin=None):
    shell_text(setup)
    if stdin is None:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    else:
        with open(stdin, "rb") as source:
            done = subprocess.run(argv, stdin=source, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
    return done, shell_text(check)


def ending(done, checked):
    return (done.returncode, done.stdout, done.stderr, checked)


# A relative path argument's directory: the current one, which strace -y shows.
CURRENT_DIRECTORY = re.compile(r"AT_FDCWD<([^<>]*)>")


def traced_lines(log):
    """The traced calls of the log: the call's name, the file names it shows (a relative path
    also joined to the current directory, as a failed open shows no descriptor's path) and
    the line."""
    with open(log, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m or "resumed>" in line:
                continue
            call = m.group(1)
            names = [a if a or call in MOVES_DATA else b for a, b in NAMES.findall(m.group(2))]
            here = CURRENT_DIRECTORY.search(line)
            if here:
                names += [os.path.join(here.group(1), name) for name in names
                          if name and not name.startswith("/")]
            yield call, names, line


def touches(names, files):
    return any(re.search(files, name) for name in names)


def touching_calls(log, calls, files):
    """The invocation numbers, per call, of the calls in the log that touch the files."""
    counts = {call: 0 for call in calls}
    hits = {call: [] for call in calls}
    for call, names, _ in traced_lines(log):
        if call in counts:
            counts[call] += 1
            if touches(names, files):
                hits[call].append(counts[call])
    return hits


def failed_the_files(log, files):
    """Whether the call the run failed touched the files."""
    return any("(INJECTED)" in line and touches(names, files)
               for _, names, line in traced_lines(log))


# How often a run whose failure missed the files is run again.
ATTEMPTS = 8


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", default="read,lseek,close")
    parser.add_argument("--files", default="")
    parser.add_argument("--setup")
    parser.add_argument("--check")
    parser.add_argument("--stdin")
    parser.add_argument("error")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    calls = options.calls.split(",")

    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "calls")
        done, checked = run(traced(options.calls, [], log, options.command), options.setup,
                            options.check, options.stdin)
        if done.returncode != 0:
            sys.exit("the run without a fault failed:\n" + done.stderr.decode())
        clean = ending(done, checked)
        hits = touching_calls(log, calls, options.files)

        for call in calls:
            print(f"== {options.error} in {call}")
            if not hits[call]:
                print("(no such call)")
                continue
            endings = set()
            for position, number in enumerate(hits[call]):
                for _ in range(ATTEMPTS):
                    injection = f"inject={call}:error={options.error}:when={number}"
                    done, checked = run(traced(call, ["-e", injection], log, options.command),
                                        options.setup, options.check, options.stdin)
                    if failed_the_files(log, options.files):
                        break
                    # The calls were numbered otherwise in this run: the next one aims at the
                    # number this run gave the same call on the files, in case the run
                    # without a fault was the one that numbered them otherwise.
                    numbers = touching_calls(log, [call], options.files)[call]
                    if position < len(numbers):
                        number = numbers[position]
                else:
                    endings.add("the failure missed the files in every attempt\n")
                    continue
                if ending(done, checked) == clean:
                    endings.add("as without a fault\n")
                else:
                    endings.add(report_text(done) + temporary_names(checked))
            for text in sorted(endings):
                sys.stdout.write("-- " + text)


if __name__ == "__main__":
    main()
