# Builds the test programs of the load-address cases and checks copies of them.
#
# check_lma.sh build MODE SOURCE: compiles SOURCE as MODE (arm or thumb) code for armv7-a, with
#   unwind tables, and the start and print helpers, into SOURCE's .o, print.o and start.o.
# check_lma.sh build-le SOURCE: compiles SOURCE and the start and print helpers for
#   little-endian ARM (armv7-a, ARM code) into SOURCE's .o, print.o and start.o.
# check_lma.sh build-tls MODE: compiles tls.c and the entry that builds its thread's block
#   (tls_setup.c, tls_start.s, whose tls_start a link names as its entry) as MODE code, with
#   the start and print helpers, into tls.o, tls_setup.o, tls_start.o, start.o and print.o.
# check_lma.sh move PROGRAM SECTION DELTA: copies PROGRAM into q with SECTION's load address
#   moved by DELTA (+N or -N) and prints one line: how the copy runs and how many load
#   segments it has, or the message that refused it. The copy must run as PROGRAM does, keep
#   the loader's rules and load what PROGRAM loads, without a message; a refused copy must
#   leave no file.
# check_lma.sh copies PROGRAM: copies, strips (recast-strip) and strips of debugging
#   information (recast -g) PROGRAM into q, and prints one line for each, as move does.
# check_lma.sh place PROGRAM OPTION SECTION DELTA: copies PROGRAM into q with
#   --change-section-OPTION SECTION+DELTA (OPTION address or vma) and prints one line: how
#   many load segments the copy has, or the message that refused it. The copy must keep the
#   loader's rules and every section where the request puts it, the others where PROGRAM has
#   them (section_places.py); it is not run, since its code was not linked for the new place.
set -u
link=$OXA_TOOLS/link
programs=$OXA_TOOLS/recast/programs

# refused WHAT: the line of a copy refused with the messages in err, which left no file.
refused() {
  echo "$1: refused: $(sed -n 's/^MOX: [^:]*: //p' err | head -n 1)"
  [ ! -e q ] || echo "$1: a refused copy was left behind"
}

# copied WHAT PROGRAM [SECTION=DELTA]: the line of a copy of PROGRAM into q, the copy's status
# in $?, its messages in err.
copied() {
  status=$? what=$1 program=$2
  shift 2
  if [ $status -ne 0 ]; then
    refused "$what"
  elif [ -s err ]; then
    echo "$what: warned:" $(cat err)
  else
    want=$(qemu-armeb "./$program" 2>&1; echo "status $?")
    got=$(qemu-armeb ./q 2>&1; echo "status $?")
    if [ "$got" != "$want" ]; then
      echo "$what: runs differently:" $got
    elif python3 "$link/check_segments.py" q &&
         loads=$(python3 "$OXA_TOOLS/recast/load_image.py" "$program" q "$@"); then
      echo "$what: runs as before, $(echo "$loads" | sed 's/^q: \([0-9]* load segments*\).*/\1/')"
    fi
  fi
}

case $1 in
build)
  "$link/cc-armeb" armv7-a "$2" "$(basename "$3" .c).o" "$3" -funwind-tables
  "$link/cc-armeb" armv7-a "$2" print.o "$link/src/print.c"
  clang --target=armeb-linux-gnueabi -c -o start.o "$link/src/start.s"
  ;;
build-le)
  for source in "$2" "$link/src/print.c"; do
    clang --target=arm-linux-gnueabi -march=armv7-a -marm -O1 -ffreestanding -fno-builtin \
      -fno-unwind-tables -fno-asynchronous-unwind-tables -fno-addrsig -I "$link/src" \
      -c -o "$(basename "$source" .c).o" "$source"
  done
  clang --target=arm-linux-gnueabi -c -o start.o "$link/src/start.s"
  ;;
build-tls)
  "$link/cc-armeb" armv7-a "$2" tls.o "$programs/tls.c"
  "$link/cc-armeb" armv7-a "$2" tls_setup.o "$programs/tls_setup.c"
  "$link/cc-armeb" armv7-a "$2" print.o "$link/src/print.c"
  clang --target=armeb-linux-gnueabi -march=armv7-a -c -o tls_start.o "$programs/tls_start.s"
  clang --target=armeb-linux-gnueabi -c -o start.o "$link/src/start.s"
  ;;
move)
  program=$2 section=$3 delta=$4
  rm -f q
  recast --change-section-lma "$section$delta" "$program" q 2>err
  copied "$program $section$delta" "$program" "$section=${delta#+}"
  ;;
copies)
  program=$2
  rm -f q
  recast "$program" q 2>err
  copied "$program copy" "$program"
  rm -f q
  recast-strip -o q "$program" 2>err
  copied "$program strip" "$program"
  rm -f q
  recast -g "$program" q 2>err
  copied "$program debug strip" "$program"
  ;;
place)
  program=$2 option=$3 section=$4 delta=$5
  what="$program --change-section-$option $section$delta"
  rm -f q
  if recast "--change-section-$option" "$section$delta" "$program" q 2>err; then
    if [ -s err ]; then
      echo "$what: warned:" $(cat err)
    elif python3 "$link/check_segments.py" q &&
         places=$(python3 "$OXA_TOOLS/recast/section_places.py" "$option" "$program" q \
                  "$section=${delta#+}"); then
      echo "$what: in place, $(echo "$places" | sed 's/^q: //')"
    fi
  else
    refused "$what"
  fi
  ;;
esac
