"""What the fault-injecting runners of this directory share: running the shell commands that
set a case up and check it, and showing how a run ended."""

import re
import signal
import subprocess
import sys


def temporary_names(text):
    """The text with every temporary name stXXXXXX shown as such. The word "standard" (as in
    "standard input") has the shape of one but is left alone: a temporary name that spells it
    is too unlikely to matter."""
    return re.sub(r"\bst(?!andard\b)[A-Za-z0-9]{6}\b", "stXXXXXX", text)


def shell_text(command):
    """Runs the shell command, when there is one, and returns what it wrote on either stream."""
    if not command:
        return ""
    done = subprocess.run(["/bin/sh", "-c", command], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return done.stdout.decode("utf-8", "replace")


def shell(command):
    """Runs the shell command, when there is one, and prints what it wrote on either stream."""
    sys.stdout.write(shell_text(command))


def report_text(done):
    """How a finished run ended ("status N", "killed by SIGNAL") and what it wrote on standard
    error, a temporary name stXXXXXX shown as such."""
    if done.returncode < 0:
        head = "killed by " + signal.Signals(-done.returncode).name + "\n"
    else:
        head = f"status {done.returncode}\n"
    return head + temporary_names(done.stderr.decode("utf-8", "replace"))


def report(done):
    """Prints how a finished run ended and what it wrote on standard error."""
    sys.stdout.write(report_text(done))
