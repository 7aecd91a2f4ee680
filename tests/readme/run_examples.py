#!/usr/bin/env python3
"""Runs the README's example commands as written, so that the README and the tools cannot
drift apart.

The examples are the README's indented command lines, but for the `make` lines (make check
runs this). Their paths are mapped to the tree under test: build/bin/ and build-check/bin/ to
the built programs, tests/ to the source tree; `qxPortTool`, which runs on the target, becomes
its host test build, which writes its control line in the working directory, so only its
arguments are checked. The commands run through the shell one after the other, as a reader
would run them (with a `python3` first on PATH that is not the system's, as a version manager
puts one there), in one directory that first holds the inputs the README names: `prog`, a
big-endian ARM program with DWARF 2 line information linked by the test link driver from
`start.o`, `main.o`, `util.o` and `libprint.a`, their sources and `hello.c`. Each must end
with status 0 and show what the README says it does; an example with no check here fails, so
a new one comes with its check.

Usage: run_examples.py --bin DIR --source DIR
"""

import argparse
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

from elftools.elf.elffile import ELFFile

MAIN_C = """\
/* The README's example program: main calls util.c's helper and prints through libprint.a. */
#include "print.h"
int scale(int value);
int main(void) {
  print_line("scaled", scale(6));
  print("hello from prog\\n");
  return 0;
}
"""
UTIL_C = "int scale(int value) { return value * 7; }\n"
HELLO_C = "int main(void) { return 0; }\n"
PROG_OUTPUT = b"scaled 42\nhello from prog\n"


def examples(readme):
    """The README's example commands in order: (command without its comment, README line)."""
    commands = []
    with open(readme, encoding="utf-8") as f:
        lines = iter(f)
        for line in lines:
            if not line.startswith("    ") or not line.strip():
                continue
            while line.rstrip().endswith("\\"):  # a command continued on the next line
                line = line.rstrip()[:-1] + next(lines).strip() + "\n"
            command = re.sub(r"\s+#\s.*$", "", line.strip())
            if command.split()[0] != "make":
                commands.append((command, line.strip()))
    return commands


def sanitized(build):
    """Whether the build tree was compiled with the sanitizers, whose objects a program built
    from them must link with."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"^OXA_SANITIZE:BOOL=ON$", f.read(), re.M) is not None


def mapped(command, bin_dir, source):
    build = os.path.dirname(bin_dir)
    command = re.sub(r"(?<![\w./-])build(-check)?/bin/", bin_dir + "/", command)
    command = re.sub(r"(?<![\w./-])build/", build + "/", command)
    command = re.sub(r"(?<![\w./-])(tests|mox)/", source + r"/\1/", command)
    command = re.sub(r"(?<=\s-I )\.(?=\s)", source, command)
    if command.startswith("clang++ ") and sanitized(build):
        command = command.replace("clang++ ", "clang++ -fsanitize=address,undefined ", 1)
    return re.sub(r"^qxPortTool(?=\s)", bin_dir + "/qxPortTool-test", command)


def run(argv_or_command, cwd, env, shell=False):
    return subprocess.run(argv_or_command, cwd=cwd, env=env, shell=shell,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def make_inputs(work, bin_dir, source, env):
    """Makes the inputs the README's examples name, as its Linking section says."""
    link_tools = os.path.join(source, "tests", "tools", "link")
    for name, text in (("main.c", MAIN_C), ("util.c", UTIL_C), ("hello.c", HELLO_C)):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    for name in ("start.s", "print.c", "print.h"):
        shutil.copy(os.path.join(link_tools, "src", name), work)
    steps = [[os.path.join(link_tools, "cc-armeb"), "armv5te", "arm", stem + ".o", source_file,
              "-gdwarf-2"]
             for stem, source_file in (("start", "start.s"), ("print", "print.c"),
                                       ("util", "util.c"), ("main", "main.c"))]
    steps.append([os.path.join(link_tools, "make_library.py"), "libprint.a", "print.o"])
    steps.append([os.path.join(bin_dir, "mox-link"), "-o", "prog", "start.o", "main.o",
                  "util.o", "libprint.a"])
    for step in steps:
        result = run(step, work, env)
        if result.returncode != 0:
            raise SystemExit("making the inputs failed: %s\n%s" % (
                " ".join(step), result.stderr.decode(errors="replace")))


class Example:
    """One README command after its run: its words, directory, result and README line."""

    def __init__(self, command, line, args, work, result, env):
        self.command, self.line, self.args = command, line, args
        self.work, self.result, self.env = work, result, env

    def path(self, name):
        return os.path.join(self.work, name)


# ---- what each example must show; each returns a list of complaints ----

def elf(path):
    with open(path, "rb") as f:
        return ELFFile(io.BytesIO(f.read()))


def function_at(path, address):
    symbols = elf(path).get_section_by_name(".symtab")
    if symbols is None:  # stripped by an example before this one
        return None
    for symbol in symbols.iter_symbols():
        if symbol["st_info"]["type"] == "STT_FUNC" and symbol["st_value"] & ~1 == address:
            return symbol.name
    return None


def check_recast(e):
    output = e.path(e.args[-1])
    if not os.path.exists(output) or os.path.getsize(output) == 0:
        return ["no output file " + e.args[-1]]
    if "--only-keep-debug" in e.args:
        kept = elf(output)
        if kept.get_section_by_name(".debug_line") is None or \
                kept.get_section_by_name(".symtab") is None:
            return ["the debugging file lacks the line information or the symbols"]
        return []
    link = [a.split("=", 1)[1] for a in e.args if a.startswith("--add-oxa-debuglink=")]
    if link:
        section = elf(output).get_section_by_name(".gnu_debuglink")
        if section is None or not section.data().startswith(link[0].encode() + b"\0"):
            return ["the program does not name %s in .gnu_debuglink" % link[0]]
        return []
    with open(output, "rb") as f:
        data = f.read()
    if "srec" in e.args and not data.startswith(b"S0"):
        return ["the S-record file does not start with an S0 record"]
    if "binary" in e.args and b"hello from prog" not in data:
        return ["the binary image lacks the program's string"]
    return []


def check_strip(e):
    stripped = elf(e.path(e.args[-1]))
    problems = []
    for name in (".symtab", ".debug_line"):
        if stripped.get_section_by_name(name) is not None:
            problems.append("the stripped program keeps " + name)
    if stripped.get_section_by_name(".text") is None:
        problems.append("the stripped program lost .text")
    return problems


def check_locus(e):
    address = int(re.search(r"echo (0x[0-9a-fA-F]+)", e.command).group(1), 16)
    program = e.args[e.args.index("-e") + 1]
    expected = function_at(e.path(program), address)
    if expected is None:
        return ["no function of %s starts at 0x%x" % (program, address)]
    lines = e.result.stdout.decode().splitlines()
    if len(lines) != 2 or lines[0] != expected or \
            not re.fullmatch(r"[^?:\s]+:[1-9][0-9]*", lines[1]):
        return ["expected %s and its file:line, got %r" % (expected, lines)]
    return []


def check_glossa(e):
    said = re.search(r"# prints (\S+)", e.line)
    if said is None or e.result.stdout != (said.group(1) + "\n").encode():
        return ["output %r is not what the README says" % e.result.stdout]
    return []


def check_size(e):
    if not re.search(rb"^\.text +0x[0-9a-f]+ +0x[0-9a-f]+$", e.result.stdout, re.M):
        return ["no .text row in hexadecimal: %r" % e.result.stdout[:300]]
    return []


def check_strings(e):
    if not re.search(rb"^ *[0-9a-f]+ hello from prog$", e.result.stdout, re.M):
        return ["the program's string is not listed with a hexadecimal offset"]
    return []


def check_peruse(e):
    missing = [text for text in (b"ELF Header:", b"Section Headers:", b"Symbol table",
                                 b"Line Number Statements:")
               if text not in e.result.stdout]
    return ["missing from the display: %r" % missing] if missing else []


def check_kpl(e):
    shown = e.result.stderr
    if b'"kcomp"' not in shown or b'"kasm"' not in shown or b'"hello.c"' not in shown:
        return ["the compile commands are not shown: %r" % shown]
    return []


def check_port_tool(e):
    return [] if os.path.exists(e.path("qx_eth_tool")) else ["no control line written"]


def check_compile(e):
    made = elf(e.path(e.args[3]))
    return [] if made.get_section_by_name(".debug_line") else ["no line information"]


def check_library(e):
    with open(e.path(e.args[1]), "rb") as f:
        data = f.read()
    if not data.startswith(b"!<arch>\n") or data[8:24].rstrip() != b"/":
        return ["not an archive with a symbol index"]
    return []


def check_extract(e):
    with open(e.path(e.args[-1]), encoding="utf-8") as f:
        return [] if f.readline().startswith("#line ") else ["no caller written"]


def check_caller_build(e):
    made = e.path(e.args[e.args.index("-o") + 1])
    return [] if os.access(made, os.X_OK) else ["the caller was not built"]


def check_link(e):
    ran = run(["qemu-armeb", e.path("prog")], e.work, e.env)
    if ran.returncode != 0 or ran.stdout != PROG_OUTPUT:
        return ["the linked program printed %r, status %d" % (ran.stdout, ran.returncode)]
    return []


CHECKS = {
    "recast": check_recast,
    "recast-strip": check_strip,
    "locus": check_locus,
    "glossa": check_glossa,
    "size": check_size,
    "strings": check_strings,
    "peruse": check_peruse,
    "kpl": check_kpl,
    "qxPortTool": check_port_tool,
    "cc-armeb": check_compile,
    "make_library.py": check_library,
    "mox-link": check_link,
    "extract_example.py": check_extract,
    "clang++": check_caller_build,
    "link-example": check_link,
}
# What may come on standard error: the driver shows its commands there, and a link warns of
# the build attribute clang's objects carry that the link does not know (the README says so).
# Every other example must run without a message.
STDERR_ALLOWED = {
    "kpl": r".*",
    "mox-link": r"MOX: Warning: \S+: Unknown EABI object attribute 34",
    "link-example": r"MOX: Warning: \S+: Unknown EABI object attribute 34",
}


def stderr_complaints(program, text):
    allowed = STDERR_ALLOWED.get(program)
    lines = text.decode(errors="replace").splitlines()
    unexpected = [line for line in lines if allowed is None or not re.fullmatch(allowed, line)]
    return ["standard error: %r" % unexpected] if unexpected else []


def program_of(command):
    """The README's program of a command and its words: the first word after any pipe, or
    the script python3 runs."""
    words = command.split("|")[-1].split()
    if os.path.basename(words[0]) == "python3":
        words = words[1:]
    return os.path.basename(words[0]), words


def foreign_python(work):
    """A directory whose `python3` is not the system's and lacks pyelftools, as on a machine
    where a version manager comes first on PATH: the examples must not depend on it."""
    directory = os.path.join(work, "foreign-python")
    os.mkdir(directory)
    path = os.path.join(directory, "python3")
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho \"ModuleNotFoundError: No module named 'elftools'\" >&2\n"
                "exit 1\n")
    os.chmod(path, 0o755)
    return directory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    bin_dir = os.path.abspath(options.bin)
    source = os.path.abspath(options.source)
    env = dict(os.environ, LC_ALL="C")

    commands = examples(os.path.join(source, "README.md"))
    if not commands:
        raise SystemExit("no examples found in README.md")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="readme-") as work:
        env["PATH"] = foreign_python(work) + os.pathsep + env.get("PATH", "")
        make_inputs(work, bin_dir, source, env)
        for command, line in commands:
            program, args = program_of(command)
            check = CHECKS.get(program)
            if check is None:
                print("FAIL %s\n  no check for this example's program" % line)
                failures += 1
                continue
            result = run(mapped(command, bin_dir, source), work, env, shell=True)
            problems = []
            if result.returncode != 0:
                problems.append("status %d, standard error: %r" % (result.returncode,
                                                                   result.stderr))
            else:
                problems += stderr_complaints(program, result.stderr)
                problems += check(Example(command, line, args, work, result, env))
            print("%s %s" % ("FAIL" if problems else "ok  ", line))
            for problem in problems:
                print("  " + problem)
            failures += bool(problems)
    print("%d of %d README examples failed" % (failures, len(commands)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
