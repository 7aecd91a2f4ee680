#!/bin/sh
# in_place_state.sh OLD STRIPPED FILE...: what an in-place strip left in the current directory:
# a line for each temporary file stXXXXXX, then one for each FILE, each saying whether the file
# holds the bytes of OLD ("as it was"), those of STRIPPED ("stripped") or neither ("damaged").
old=$1
stripped=$2
shift 2
what() {
  if cmp -s "$1" "$stripped"; then echo stripped
  elif cmp -s "$1" "$old"; then echo "as it was"
  else echo damaged
  fi
}
for f in $(ls | grep -E '^st[A-Za-z0-9]{6}$'); do echo "left behind: a temporary file, $(what "$f")"; done
for f in "$@"; do echo "$f: $(what "$f")"; done
