#!/bin/sh
# limited_runs.sh FILE: runs the command of each line "BLOCKS COMMAND..." of FILE with a file
# size limit of BLOCKS 512-byte blocks and a limit of 2 seconds of processor time, and prints
# "== COMMAND", what the command wrote on either stream, and "status N". A command that writes
# past its file size limit is killed by SIGXFSZ (status 153), one that takes too long by SIGXCPU
# (status 152). Names of the form stXXXXXX (the temporary file of an in-place copy) are printed
# as "stXXXXXX".
while read -r blocks command; do
  echo "== $command"
  { (ulimit -f "$blocks"; ulimit -t 2; exec $command) 2>&1; echo "status $?"; } |
    sed 's/\([ :/]\)st[A-Za-z0-9]\{6\}\([:/]\)/\1stXXXXXX\2/g'
done < "$1"
