#!/usr/bin/env python3
"""Writes one member of each given ar archive beside it, as ARCHIVE.MEMBER, read with the
archive reader of symbol_survivors.py: what a test compares with a copy made outside an
archive. Fails when an archive holds no single member of that name.

Usage: archive_member.py MEMBER ARCHIVE...
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from symbol_survivors import archive_members  # noqa: E402


def main(member, archives):
    for path in archives:
        with open(path, "rb") as f:
            found = [body for name, body in archive_members(f.read()) if name == member]
        if len(found) != 1:
            sys.exit("%s: %d members named %s" % (path, len(found), member))
        with open("%s.%s" % (path, member), "wb") as f:
            f.write(found[0])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
