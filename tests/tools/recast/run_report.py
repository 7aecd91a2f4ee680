"""What the fault-injecting runners of this directory share: running the shell commands that
set a case up and check it, and showing how a run ended."""

import re
import signal
import subprocess
import sys


def shell(command):
    """Runs the shell command, when there is one, and prints what it wrote on either stream."""
    if command:
        done = subprocess.run(["/bin/sh", "-c", command], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        sys.stdout.write(done.stdout.decode("utf-8", "replace"))


def report(done):
    """Prints how a finished run ended ("status N", "killed by SIGNAL") and what it wrote on
    standard error, a temporary name stXXXXXX printed as such."""
    if done.returncode < 0:
        print("killed by " + signal.Signals(-done.returncode).name)
    else:
        print(f"status {done.returncode}")
    text = done.stderr.decode("utf-8", "replace")
    sys.stdout.write(re.sub(r"\bst[A-Za-z0-9]{6}\b", "stXXXXXX", text))
