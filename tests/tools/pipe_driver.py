#!/usr/bin/env python3
"""Drives a filter through a pipe one line at a time, as an interactive user of it would.

  pipe_driver.py [--answer-lines N] [--wait SECONDS] LINE... -- COMMAND [ARG...]

Each LINE is written to the command's standard input with its newline; then N lines
(default 1) of its standard output are read before the next LINE is written. A filter that
holds its answer back until more input comes never answers: after --wait seconds (default
120, a bound for a hang rather than a time to meet, so that a busy machine passes) the driver
says so and exits with status 1. After the last answer standard input is
closed and whatever the command still writes is read until it exits.

Prints one line per exchange ("> LINE" then the answer lines), then "(end)" and anything
written after the input ended, and the command's exit status when it is not 0.
"""

import os
import select
import subprocess
import sys
import time


def main(argv):
    answer_lines = 1
    wait = 120.0
    lines = []
    i = 0
    while i < len(argv) and argv[i] != "--":
        if argv[i] == "--answer-lines":
            answer_lines = int(argv[i + 1])
            i += 2
        elif argv[i] == "--wait":
            wait = float(argv[i + 1])
            i += 2
        else:
            lines.append(argv[i])
            i += 1
    command = argv[i + 1:]
    if not command:
        sys.exit("usage: pipe_driver.py [--answer-lines N] [--wait SECONDS] LINE... -- COMMAND")

    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out_fd = child.stdout.fileno()
    pending = b""

    def read_lines(count, line):
        nonlocal pending
        deadline = time.monotonic() + wait
        while pending.count(b"\n") < count:
            left = deadline - time.monotonic()
            ready = select.select([out_fd], [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                print(f"no answer to {line!r} within {wait:g} s (got {pending!r})")
                child.kill()
                child.wait()
                sys.exit(1)
            chunk = os.read(out_fd, 65536)
            if not chunk:
                print(f"output ended before the answer to {line!r} (got {pending!r})")
                child.wait()
                sys.exit(1)
            pending += chunk
        answer = b""
        for _ in range(count):
            end = pending.index(b"\n") + 1
            answer += pending[:end]
            pending = pending[end:]
        return answer

    for line in lines:
        child.stdin.write(line.encode() + b"\n")
        child.stdin.flush()
        answer = read_lines(answer_lines, line)
        sys.stdout.write(f"> {line}\n")
        sys.stdout.write(answer.decode(errors="replace"))
    child.stdin.close()
    rest = pending + child.stdout.read()
    status = child.wait()
    sys.stdout.write("(end)\n")
    sys.stdout.write(rest.decode(errors="replace"))
    if status != 0:
        sys.stdout.write(f"exit status {status}\n")


if __name__ == "__main__":
    main(sys.argv[1:])
