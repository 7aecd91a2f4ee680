#!/bin/sh
# response_file_runs.sh KINDS [RUNNER...]: for each line "KIND ARGUMENT" of KINDS, ARGUMENT a
# response file argument (@FILE), runs five commands with ARGUMENT in them, each through bash
# (so that a process substitution works) behind RUNNER: a copy in place, a copy to an existing
# output, a strip in place, a strip with -o to an existing output, and a copy in place of a
# read-only input with a second name. Each run starts with m.o, out.o and s.o (mode 666) holding
# the bytes of orig.o, and m2.o a second name of m.o (mode 444) for the last. Prints "== KIND",
# then for each run the command, what it wrote on either stream (a descriptor's path
# /dev/fd/N), its status, what file_states.py says of every file against orig.o and
# stripped.o, and the mode and link count of m.o.
kinds=$1
shift
states() {
  python3 "$OXA_TOOLS/recast/file_states.py" orig.o stripped.o "$@" | paste -sd, | sed 's/,/, /g'
}
while read -r kind argument; do
  echo "== $kind"
  for form in 'recast F m.o' 'recast F m.o out.o' 'recast-strip F m.o' 'recast-strip F -o s.o m.o' \
              'read-only, linked: recast F m.o'; do
    rm -f m.o m2.o out.o s.o
    cp orig.o m.o && cp orig.o out.o && cp orig.o s.o && chmod 666 m.o out.o s.o
    case $form in read-only*) chmod 444 m.o && ln m.o m2.o;; esac
    command=${form#read-only, linked: }
    command="${command%%F*}$argument${command#*F}"
    echo "${form%%F*}$argument${form#*F}"
    "$@" bash -c "$command" > output 2>&1
    status=$?
    sed 's|/dev/fd/[0-9]*|/dev/fd/N|' output
    echo "-- status $status; $(states m.o out.o s.o $(ls m2.o 2> /dev/null))"
    stat -c 'm.o: mode %a, link count %h' m.o 2>&1
  done
done < "$kinds"
