#!/usr/bin/env python3
"""Fails, in runs of their own, every system call of some kinds that a command makes on some
files, and shows the distinct ways the runs ended. strace does the injection; a run without a
fault first counts the calls and tells which of them touch the files.

Usage: fault_sweep.py [--calls read,lseek,close] [--files REGEX] [--setup CMD] [--check CMD]
                      [--stdin FILE] [--status N] ERROR COMMAND...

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
end with status N (--status, default 0): a command that refuses its input on a clean run can
be swept too.

A call is aimed at by its place among the calls of its kind on the files (the first read of
the files, the second...), which strace reaches through its number among all calls of that
kind. A process may make a few more or fewer calls from one run to the next (the sanitizers'
runtime reads its memory map in a varying number of reads), so that a number may name another
call in another run. Each failed run's own trace tells which call it failed; a run is taken
only when that call is the one aimed at, one on the files at the place aimed at. Any other run
(a call elsewhere failed, or another call on the files, such as a read the C library's stream
gets over by itself) is run again, aimed at the number the place has in that run's numbering,
so that what the sweep shows does not depend on the machine's load. A place missed in eight
runs is shown as "the failure missed the call aimed at in every attempt".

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


def failed_call(log, call, files):
    """What a run with a failure injected into CALL did: the numbers it gave the calls of that
    kind on the files, and the failed call as (its number, its place among those calls, None
    when it touched no file of them, the number of calls on the files before it); None for
    the failed call when no call failed."""
    count = 0
    numbers = []
    failed = None
    for name, names, line in traced_lines(log):
        if name != call:
            continue
        count += 1
        on_files = touches(names, files)
        if failed is None and "(INJECTED)" in line:
            failed = (count, len(numbers) if on_files else None, len(numbers))
        if on_files:
            numbers.append(count)
    return numbers, failed


def next_number(aimed, position, numbers, failed):
    """The number that aims at the call at POSITION among the calls on the files, after a run
    that missed it: AIMED lists the numbers of those calls in the run without a fault, NUMBERS
    and FAILED are what the missing run did (failed_call). The run's numbering holds up to
    where its failure changed what it did: the place wanted, when it came before the failed
    call, has its number there; else the nearest call on the files at or before the failed one
    is the anchor, and the place wanted lies as far after it as in the run without a fault."""
    if failed is None:
        # No call failed: the run made fewer calls of the kind than the number aimed at.
        known = len(numbers)
    else:
        _, place, before = failed
        known = before + (0 if place is None else 1)
    anchor = min(known - 1, position)
    if anchor >= 0:
        number = numbers[anchor] + aimed[position] - aimed[anchor]
    else:
        # The failure hit another call before any call on the files: the first call on the
        # files after it, when the run got there, else the call right after the failed one.
        start = numbers[0] if numbers else failed[0] + 1
        number = start + aimed[position] - aimed[0]
    return max(number, 1)


# How often a run that missed the call aimed at is run again.
ATTEMPTS = 8


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", default="read,lseek,close")
    parser.add_argument("--files", default="")
    parser.add_argument("--setup")
    parser.add_argument("--check")
    parser.add_argument("--stdin")
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("error")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    calls = options.calls.split(",")

    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "calls")
        done, checked = run(traced(options.calls, [], log, options.command), options.setup,
                            options.check, options.stdin)
        if done.returncode != options.status:
            sys.exit(f"the run without a fault ended with status {done.returncode}:\n"
                     + done.stderr.decode())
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
                    numbers, failed = failed_call(log, call, options.files)
                    if failed is not None and failed[1] == position:
                        break
                    number = next_number(hits[call], position, numbers, failed)
                else:
                    endings.add("the failure missed the call aimed at in every attempt\n")
                    continue
                if ending(done, checked) == clean:
                    endings.add("as without a fault\n")
                else:
                    endings.add(report_text(done) + temporary_names(checked))
            for text in sorted(endings):
                sys.stdout.write("-- " + text)


if __name__ == "__main__":
    main()
