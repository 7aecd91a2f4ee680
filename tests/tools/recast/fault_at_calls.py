#!/usr/bin/env python3
"""Runs a command with a signal, or a failure, injected at an exact system call, and shows what
it left behind. strace does the injection; it counts the calls of a run without a fault first,
then stops or fails the first, a middle and the last of them in runs of their own.

Usage: fault_at_calls.py [--call NAME] [--path FILE] [--at first,middle,last] [--setup CMD]
                         [--check CMD] FAULT COMMAND...

FAULT is a signal (SIGINT, SIGTERM, ...), delivered when the call starts, or an error name
(ENOSPC, EIO, ...) that the call returns instead of running. --call names the system call
(default write); --path counts only the calls on that file (strace's -P). Before each run
(the counting one included) the shell command --setup runs, after each the shell command
--check. For each moment it prints "== FAULT at the first|middle|last call", then how the
command ended ("status N", "killed by SIGNAL"), what it wrote on standard error (a temporary
name stXXXXXX printed as such; its standard output goes nowhere) and what the check printed. The counting run must succeed.

Runs traced by strace leave the sanitizers' leak check out: it cannot run under ptrace.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from run_report import report, shell


def traced(options, extra, log):
    argv = ["strace", "-qq", "-o", log, "-e", "trace=" + options.call] + extra
    if options.path:
        argv += ["-P", os.path.realpath(options.path)]
    return argv + options.command


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--call", default="write")
    parser.add_argument("--path")
    parser.add_argument("--at", default="first,middle,last")
    parser.add_argument("--setup")
    parser.add_argument("--check")
    parser.add_argument("fault")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "calls")
        shell(options.setup)
        done = subprocess.run(traced(options, [], log), stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.exit("the run without a fault failed:\n" + done.stderr.decode())
        with open(log) as f:
            count = sum(1 for line in f if line.startswith(options.call + "("))
        if count == 0:
            sys.exit("the run without a fault made no call to " + options.call)
    moments = {"first": 1, "middle": (count + 1) // 2, "last": count}

    if options.fault.startswith("SIG"):
        injection = f"inject={options.call}:signal={options.fault}"
    else:
        injection = f"inject={options.call}:error={options.fault}"
    for moment in options.at.split(","):
        print(f"== {options.fault} at the {moment} call")
        shell(options.setup)
        done = subprocess.run(
            traced(options, ["-e", f"{injection}:when={moments[moment]}"], "/dev/null"),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        report(done)
        shell(options.check)


if __name__ == "__main__":
    main()
