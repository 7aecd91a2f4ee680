#!/usr/bin/env python3
"""Runs a command and fails when its peak memory passes a bound: the cases of hostile link
inputs show that a size or count a file declares does not become memory the link takes.

Usage: peak_memory.py MEGABYTES COMMAND [ARG...]

The command (found on PATH) runs with this process's standard streams, and its exit status
passes through; a command killed by a signal gives 128 plus the signal's number. When the
peak resident size of the command, or of a process it waited for, passes MEGABYTES, that is
printed on standard error, added to the file $OXA_FAULTS names (so that the case fails even
where it does not look at the status), and the status is 98, which no case expects of a link.
"""
import os
import signal
import sys

FAULT_STATUS = 98


def main():
    if len(sys.argv) < 3:
        print("usage: peak_memory.py MEGABYTES COMMAND [ARG...]", file=sys.stderr)
        return 2
    bound = float(sys.argv[1])
    command = sys.argv[2:]
    try:
        # The interpreter ignores these two signals; the command must not inherit that.
        pid = os.posix_spawnp(command[0], command, os.environ,
                              setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
    except OSError as e:
        print("peak_memory.py: %s: %s" % (command[0], e.strerror), file=sys.stderr)
        return 127
    # The usage wait4 gives is the command's with that of the processes it waited for: a
    # wrapper's program counts.
    _, status, usage = os.wait4(pid, 0)
    peak = usage.ru_maxrss / 1024  # kilobytes on this system
    if peak > bound:
        text = "peak_memory.py: %s took %.1f MB, more than %g MB\n" % (command[0], peak, bound)
        sys.stderr.write(text)
        if os.environ.get("OXA_FAULTS"):
            with open(os.environ["OXA_FAULTS"], "a") as f:
                f.write(text)
        return FAULT_STATUS
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
