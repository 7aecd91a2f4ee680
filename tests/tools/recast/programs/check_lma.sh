# Builds the test programs of the load-address cases and checks copies of them.
#
# check_lma.sh build MODE SOURCE: compiles SOURCE as MODE (arm or thumb) code for armv7-a, with
#   unwind tables, and the start and print helpers, into SOURCE's .o, print.o and start.o.
# check_lma.sh move PROGRAM SECTION DELTA: copies PROGRAM into q with SECTION's load address
#   moved by DELTA (+N or -N) and prints one line: how the copy runs and how many load
#   segments it has, or the message that refused it. The copy must run as PROGRAM does, keep
#   the loader's rules and load what PROGRAM loads; a refused copy must leave no file.
set -u
link=$OXA_TOOLS/link
case $1 in
build)
  "$link/cc-armeb" armv7-a "$2" "$(basename "$3" .c).o" "$3" -funwind-tables
  "$link/cc-armeb" armv7-a "$2" print.o "$link/src/print.c"
  clang --target=armeb-linux-gnueabi -c -o start.o "$link/src/start.s"
  ;;
move)
  program=$2 section=$3 delta=$4
  what="$program $section$delta"
  rm -f q
  if recast --change-section-lma "$section$delta" "$program" q 2>err; then
    want=$(qemu-armeb "./$program" 2>&1; echo "status $?")
    got=$(qemu-armeb ./q 2>&1; echo "status $?")
    if [ "$got" != "$want" ]; then
      echo "$what: runs differently:" $got
    elif python3 "$link/check_segments.py" q &&
         loads=$(python3 "$OXA_TOOLS/recast/load_image.py" "$program" q "$section=${delta#+}"); then
      echo "$what: runs as before, $(echo "$loads" | sed 's/^q: \([0-9]* load segments*\).*/\1/')"
    fi
  else
    echo "$what: refused: $(sed -n 's/^MOX: [^:]*: //p' err)"
    [ ! -e q ] || echo "$what: a refused copy was left behind"
  fi
  ;;
esac
