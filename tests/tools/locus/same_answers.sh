#!/bin/sh
# Usage: same_answers.sh 'NAME...' FILE...
# Asks locus -f, then locus -f -i, about every instruction address of the named functions of
# each FILE (addresses from that file's own symbol table, so a relocatable object is asked at
# its section offsets) and fails, showing the difference, where a file's answers are not the
# first file's. Leaves FILE.addresses and FILE.answers in the current directory.
set -e
names=$1
shift
here=$(dirname "$0")
first=
for file in "$@"; do
  python3 "$here/function_bounds.py" --every "$file" $names > "$file.addresses"
  locus -e "$file" -f < "$file.addresses" > "$file.answers"
  locus -e "$file" -f -i < "$file.addresses" >> "$file.answers"
  if [ -z "$first" ]; then
    first=$file
  elif ! diff "$first.answers" "$file.answers" >&2; then
    echo "$file: answers differ from those of $first" >&2
    exit 1
  fi
done
