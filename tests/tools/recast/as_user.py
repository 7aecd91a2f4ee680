#!/usr/bin/env python3
"""Runs a command as another user, without the superuser's rights over files.

Usage: as_user.py UID COMMAND...

Only the superuser can do this: it drops every supplementary group, takes UID as its user and
group, and runs COMMAND (looked up on PATH). Cases that must see what an ordinary user meets
(a directory it may not write, a sticky directory holding another user's file) run the tool
this way when they run as the superuser.
"""

import os
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: as_user.py UID COMMAND...")
    uid = int(sys.argv[1])
    os.setgroups([])
    os.setgid(uid)
    os.setuid(uid)
    os.execvp(sys.argv[2], sys.argv[2:])


if __name__ == "__main__":
    main()
