#!/usr/bin/env python3
"""Runs command-line test cases and compares their results exactly.

A case file holds one or more cases. Directives start with '@' at the beginning of a line;
blocks run until a line that is exactly '@end' (a body line starting with '@' is written '@@...').
A block's text is its lines, each ending in a newline; add '-n' after the directive to drop the
final newline.

  @case NAME               start a new case (each case runs in a fresh, empty directory)
  @env NAME=VALUE          set an environment variable ({...} placeholders are expanded)
  @unset NAME              remove an environment variable
  @file PATH [-n] ... @end write a file into the case directory
  @copy SRC [DEST]         copy a file (placeholders allowed) into the case directory
  @setup COMMAND           shell command run in the case directory before the run
  @run ARGS...             the command: the first word names a program in the bin directory
                           (or a path); words are split like a shell would, without expansion
  @sh COMMAND              the command, run through /bin/sh -c instead of @run
  @stdin [-n] ... @end     standard input (default: empty)
  @stdout [-n] ... @end    expected standard output (default: empty)
  @stderr [-n] ... @end    expected standard error (default: empty)
  @stdout-re / @stderr-re ... @end   a regular expression the whole output must match
  @stdout-any / @stderr-any          do not compare that stream
  @status N                expected exit status (default 0; -N means killed by signal N)
  @same PATH OTHER         file PATH (in the case directory) must equal file OTHER, byte for byte
  @text PATH [-n] ... @end file PATH must hold exactly this text
  @absent GLOB             no file matching GLOB may exist (recursively) in the case directory
  @exists PATH             the file must exist
  @check COMMAND           shell command run after the run in the case directory; must exit 0
  @timeout SECONDS         time limit of each command: every @setup, the run and every @check
                           (default 600)

A time limit is there to stop a hang, not to time a case: the default is several times what the
slowest case needs even on a machine that runs three times as many processes as it has cores.
A command past its limit is killed with every process it started, and the case fails with
"timed out after SECONDS s".

Placeholders in commands and paths: {bin} the built programs, {build} the build tree,
{source} the source tree, {fixtures} tests/fixtures, {tools} tests/tools, {work} the case
directory. The same values are exported as OXA_BIN, OXA_BUILD, OXA_SOURCE, OXA_FIXTURES,
OXA_TOOLS and OXA_WORK for @setup, @sh and @check commands.

With --wrap DIR, the programs in DIR stand in for those of the bin directory: @run looks there
first, and DIR comes first on PATH for @setup, @sh and @check commands. A wrapper finds the real
program through OXA_BIN. OXA_FAULTS names a file, empty when a case starts, where a wrapper
writes what it found wrong; anything written there fails the case, whatever its status and
output say.
"""

import argparse
import fnmatch
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

DEFAULT_TIMEOUT = 600


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.env = []
        self.files = []
        self.copies = []
        self.setup = []
        self.argv = None
        self.shell = None
        self.stdin = b""
        self.stdout = ("exact", b"")
        self.stderr = ("exact", b"")
        self.status = 0
        self.same = []
        self.texts = []
        self.absent = []
        self.exists = []
        self.checks = []
        self.timeout = DEFAULT_TIMEOUT


def parse(path):
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8", "surrogateescape").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    cases = []
    case = None
    i = 0

    def block(start):
        body = []
        j = start
        while j < len(lines):
            if lines[j] == "@end":
                return body, j + 1
            text = lines[j]
            if text.startswith("@@"):
                text = text[1:]
            elif text.startswith("@"):
                raise SystemExit(f"{path}:{j + 1}: directive inside a block (missing @end?)")
            body.append(text)
            j += 1
        raise SystemExit(f"{path}:{start}: block without @end")

    def encode(body, strip_newline):
        text = "".join(line + "\n" for line in body)
        if strip_newline and text.endswith("\n"):
            text = text[:-1]
        return text.encode("utf-8", "surrogateescape")

    while i < len(lines):
        raw = lines[i]
        i += 1
        if not raw.startswith("@"):
            if raw.strip() and not raw.lstrip().startswith("#"):
                raise SystemExit(f"{path}:{i}: text outside a block: {raw!r}")
            continue
        word, _, rest = raw.partition(" ")
        args = rest.split()
        if word == "@case":
            case = Case(rest.strip(), i)
            cases.append(case)
            continue
        if case is None:
            raise SystemExit(f"{path}:{i}: directive before @case")
        flag_n = "-n" in args
        if word in ("@stdin", "@stdout", "@stderr", "@stdout-re", "@stderr-re", "@file", "@text"):
            body, i = block(i)
            data = encode(body, flag_n)
            if word == "@stdin":
                case.stdin = data
            elif word == "@stdout":
                case.stdout = ("exact", data)
            elif word == "@stderr":
                case.stderr = ("exact", data)
            elif word == "@stdout-re":
                case.stdout = ("re", data)
            elif word == "@stderr-re":
                case.stderr = ("re", data)
            elif word == "@file":
                case.files.append((args[0], data))
            else:
                case.texts.append((args[0], data))
        elif word == "@stdout-any":
            case.stdout = ("any", b"")
        elif word == "@stderr-any":
            case.stderr = ("any", b"")
        elif word == "@env":
            name, _, value = rest.partition("=")
            case.env.append((name.strip(), value))
        elif word == "@unset":
            case.env.append((rest.strip(), None))
        elif word == "@copy":
            case.copies.append(args)
        elif word == "@setup":
            case.setup.append(rest)
        elif word == "@run":
            case.argv = rest
        elif word == "@sh":
            case.shell = rest
        elif word == "@status":
            case.status = int(rest)
        elif word == "@same":
            case.same.append(args)
        elif word == "@absent":
            case.absent.append(rest.strip())
        elif word == "@exists":
            case.exists.append(rest.strip())
        elif word == "@check":
            case.checks.append(rest)
        elif word == "@timeout":
            case.timeout = float(rest)
        else:
            raise SystemExit(f"{path}:{i}: unknown directive {word}")
    return cases


def show(data):
    text = data.decode("utf-8", "backslashreplace")
    return "\n".join("    |" + line for line in text.split("\n"))


class TimedOut(Exception):
    pass


def run_limited(argv, limit, stdin=b"", **options):
    """Runs argv to its end, or past `limit` seconds kills it and everything it started (it
    leads a process group of its own) and raises TimedOut: a process it started and left
    running would go on holding the machine and the output pipes."""
    with subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True, **options) as child:
        try:
            stdout, stderr = child.communicate(stdin, timeout=limit)
        except BaseException as stop:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()
            if isinstance(stop, subprocess.TimeoutExpired):
                raise TimedOut() from None
            raise
    return subprocess.CompletedProcess(argv, child.returncode, stdout, stderr)


def run_case(case, places, wrap):
    fd, faults = tempfile.mkstemp(prefix="oxa-faults-")
    os.close(fd)
    try:
        failures = run_steps(case, places, wrap, faults)
        with open(faults, "rb") as f:
            found = f.read()
    finally:
        os.unlink(faults)
    if found:
        failures.append("a wrapper found faults\n" + show(found.rstrip(b"\n")))
    return failures


def run_steps(case, places, wrap, faults):
    failures = []
    work = tempfile.mkdtemp(prefix="oxa-cli-")
    values = dict(places, work=work)

    def expand(text):
        for key, value in values.items():
            text = text.replace("{" + key + "}", value)
        return text

    env = dict(os.environ)
    for key, value in values.items():
        env["OXA_" + key.upper()] = value
    env.setdefault("LC_ALL", "C")
    env["OXA_FAULTS"] = faults
    if wrap:
        env["PATH"] = wrap + os.pathsep + env.get("PATH", "")
    for name, value in case.env:
        if value is None:
            env.pop(name, None)
        else:
            env[name] = expand(value)

    limit = f"timed out after {case.timeout:g} s"

    def shell(command):
        return run_limited(["/bin/sh", "-c", expand(command)], case.timeout, cwd=work, env=env)

    try:
        for name, data in case.files:
            target = os.path.join(work, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
        for args in case.copies:
            source = expand(args[0])
            target = os.path.join(work, expand(args[1]) if len(args) > 1 else os.path.basename(source))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
        for command in case.setup:
            try:
                done = shell(command)
            except TimedOut:
                return [f"setup {limit}: {command}"]
            if done.returncode != 0:
                return [f"setup failed: {command}\n{show(done.stdout + done.stderr)}"]

        if case.shell is not None:
            argv = ["/bin/sh", "-c", expand(case.shell)]
        elif case.argv is not None:
            argv = [expand(w) for w in shlex.split(case.argv)]
            program = argv[0]
            if "/" not in program:
                for place in ([wrap] if wrap else []) + [places["bin"]]:
                    candidate = os.path.join(place, program)
                    if os.path.exists(candidate):
                        argv[0] = candidate
                        break
        else:
            return ["no @run or @sh"]
        try:
            done = run_limited(argv, case.timeout, case.stdin, cwd=work, env=env)
        except TimedOut:
            return [limit]

        status = done.returncode
        if status != case.status:
            failures.append(f"exit status {status}, expected {case.status}")
        for label, (mode, expected), actual in (("stdout", case.stdout, done.stdout),
                                                 ("stderr", case.stderr, done.stderr)):
            if mode == "exact" and actual != expected:
                failures.append(f"{label} differs\n  expected:\n{show(expected)}\n  actual:\n{show(actual)}")
            elif mode == "re" and not re.fullmatch(expected, actual, re.S):
                failures.append(f"{label} does not match\n  pattern:\n{show(expected)}\n  actual:\n{show(actual)}")
        for args in case.same:
            mine = os.path.join(work, expand(args[0]))
            other = expand(args[1])
            other = other if os.path.isabs(other) else os.path.join(work, other)
            try:
                with open(mine, "rb") as a, open(other, "rb") as b:
                    if a.read() != b.read():
                        failures.append(f"{args[0]} differs from {args[1]}")
            except OSError as e:
                failures.append(f"@same {args[0]} {args[1]}: {e}")
        for name, data in case.texts:
            try:
                with open(os.path.join(work, name), "rb") as f:
                    actual = f.read()
                if actual != data:
                    failures.append(f"{name} differs\n  expected:\n{show(data)}\n  actual:\n{show(actual)}")
            except OSError as e:
                failures.append(f"@text {name}: {e}")
        for pattern in case.absent:
            for root, dirs, files in os.walk(work):
                for entry in dirs + files:
                    rel = os.path.relpath(os.path.join(root, entry), work)
                    if fnmatch.fnmatch(rel, pattern) or fnmatch.fnmatch(entry, pattern):
                        failures.append(f"{rel} is left behind (matches {pattern})")
        for name in case.exists:
            if not os.path.lexists(os.path.join(work, expand(name))):
                failures.append(f"{name} does not exist")
        for command in case.checks:
            try:
                done = shell(command)
            except TimedOut:
                failures.append(f"check {limit}: {command}")
                continue
            if done.returncode != 0:
                failures.append(f"check failed: {command}\n{show(done.stdout + done.stderr)}")
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", work], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--only", help="run only the case with this name")
    parser.add_argument("--wrap", help="a directory of wrappers that stand in for programs of --bin")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    places = {
        "bin": os.path.abspath(options.bin),
        "build": os.path.abspath(options.build),
        "source": os.path.abspath(options.source),
        "fixtures": os.path.join(os.path.abspath(options.source), "tests", "fixtures"),
        "tools": os.path.join(os.path.abspath(options.source), "tests", "tools"),
    }
    wrap = os.path.abspath(options.wrap) if options.wrap else None
    passed = failed = 0
    for path in options.files:
        for case in parse(path):
            if options.only and case.name != options.only:
                continue
            failures = run_case(case, places, wrap)
            if failures:
                failed += 1
                print(f"FAIL {os.path.basename(path)}:{case.line}: {case.name}")
                for failure in failures:
                    print("  " + failure)
                # What failed so far stays on record even when the test's own time limit
                # stops this runner later.
                sys.stdout.flush()
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
