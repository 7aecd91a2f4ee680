#!/usr/bin/env python3
"""Prints the name, date and mode fields of each member header of an ar archive, one line
per member, so that tests can check what a tool wrote into the headers.

Usage: ar_headers.py ARCHIVE
"""
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
position = 8
while position + 60 <= len(data):
    header = data[position : position + 60].decode("latin-1")
    size = int(header[48:58])
    print(header[0:16].rstrip(), header[16:28].rstrip(), header[40:48].rstrip())
    position += 60 + size + (size & 1)
