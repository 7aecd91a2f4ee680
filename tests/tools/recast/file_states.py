#!/usr/bin/env python3
"""Says what a run left in the current directory: a line for each temporary file or directory
stXXXXXX it left behind (its name is not printed: it differs from run to run), then one line
for each FILE saying whether it holds the bytes of OLD ("as it was"), those of NEW ("new"),
neither ("damaged"), or is missing. The fault-injecting runners compare these lines between
runs.

Two ar archives are the same when they hold the same members in the same order with the same
headers and data, the dates of the headers aside: a copy records the time it extracted each
member and wrote the symbol index, which moves from run to run. Everything else is compared
byte for byte.

Usage: file_states.py OLD NEW FILE...
"""

import os
import re
import sys

MAGIC = b"!<arch>\n"
HEADER = 60


def archive_without_dates(data):
    """The archive's members as (header without its date, data), or None when the bytes are
    not an ar archive that reads to its end."""
    if not data.startswith(MAGIC):
        return None
    members = []
    at = len(MAGIC)
    while at < len(data):
        header = data[at:at + HEADER]
        if len(header) < HEADER or header[58:60] != b"`\n":
            return None
        try:
            size = int(header[48:58].decode("ascii"))
        except ValueError:
            return None
        body = data[at + HEADER:at + HEADER + size]
        if len(body) != size:
            return None
        members.append((header[:16] + header[28:], body))
        at += HEADER + size + (size & 1)
    return members


def same(a, b):
    if a == b:
        return True
    members = archive_without_dates(a)
    return members is not None and members == archive_without_dates(b)


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    old, new = contents(sys.argv[1]), contents(sys.argv[2])
    for entry in sorted(os.listdir(".")):
        if re.fullmatch(r"st[A-Za-z0-9]{6}", entry):
            kind = "directory" if os.path.isdir(entry) else "file"
            print(f"left behind: a temporary {kind}")
    for path in sys.argv[3:]:
        if not os.path.exists(path):
            state = "missing"
        else:
            data = contents(path)
            state = "as it was" if same(data, old) else "new" if same(data, new) else "damaged"
        print(f"{path}: {state}")


if __name__ == "__main__":
    main()
