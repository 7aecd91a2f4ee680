"""What the wrappers in this directory share: they run a program of $OXA_BIN with their own
arguments and, when it succeeds, check the program it wrote the way a loader would
(../check_segments.py), so that a link test whose program no loader can start fails.

A run that fails passes through untouched: its output and status are the program's, and a
program killed by a signal kills the wrapper with the same signal. A fault is printed on
standard error, added to the file $OXA_FAULTS names (so that the case fails even where it
throws the status and the messages away), and ends the wrapper with status 97, which no case
expects of a link.
"""
import os
# The module under "signal", without the enumerations that would be a fifth of the start-up.
import _signal as signal
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import check_segments  # noqa: E402

FAULT_STATUS = 97


def run(program, output):
    """Runs `program` of $OXA_BIN, checks `output` (the file it writes, or None) after a run
    that succeeded, and gives the wrapper's exit status."""
    path = os.path.join(os.environ["OXA_BIN"], program)
    try:
        # The interpreter ignores these two signals; the program must not inherit that.
        # The program's own name, as a shell finds it on PATH: the interpreter has only the
        # wrapper's path, and the program's messages begin with its name.
        pid = os.posix_spawn(path, [program] + sys.argv[1:], os.environ,
                             setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
    except OSError as e:
        print("%s: %s: %s" % (sys.argv[0], path, e.strerror), file=sys.stderr)
        return 127
    status = os.waitpid(pid, 0)[1]
    if os.WIFSIGNALED(status):
        import resource
        number = os.WTERMSIG(status)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
        return 128 + number
    status = os.waitstatus_to_exitcode(status)
    if status != 0 or output is None or not os.path.isfile(output):
        return status
    try:
        lines = check_segments.report(output)
    except OSError as e:
        lines = ["check_segments: %s: %s" % (output, e.strerror)]
    if not lines:
        return 0
    text = "".join(line + "\n" for line in lines)
    sys.stderr.write(text)
    if os.environ.get("OXA_FAULTS"):
        with open(os.environ["OXA_FAULTS"], "a") as f:
            f.write(text)
    return FAULT_STATUS
