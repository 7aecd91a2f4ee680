#!/bin/sh
# Proves that the tests run behind the guarded PATH of the Makefile: the search path is the
# build's own bin directory and one directory of links, and every link in that directory is
# on the allow-list of cmake/guarded-path.sh. Then a script that asks for a program off the
# list must fail with "not found".
# Usage: guard_check.sh BIN_DIR ALLOW_LIST_SCRIPT
bin=$1
list_script=$2
status=0

guard=${PATH#"$bin":}
case $guard in
  "$PATH" | *:*) echo "PATH is not the bin directory and one guard directory: $PATH"; exit 1 ;;
esac

allowed=$(sh "$list_script" --list)
for link in "$guard"/*; do
  name=${link##*/}
  if ! printf '%s\n' "$allowed" | grep -qxF -- "$name"; then
    echo "off the allow-list but in the guard directory: $name"; status=1
  fi
done
for name in clang clang++ ld.lld cmake ctest python3 sh; do
  [ -e "$guard/$name" ] || { echo "allowed program missing from the guard directory: $name"; status=1; }
done

# A script that asks for a program off the list (a harmless interpreter) fails.
script=$(mktemp)
trap 'rm -f "$script"' EXIT
printf '#!/bin/sh\nperl -e "exit 0"\n' > "$script"
sh "$script" >/dev/null 2>&1
rc=$?
if [ "$rc" -ne 127 ]; then
  echo "a call off the allow-list was not caught (exit status $rc, expected 127)"; status=1
else
  echo "caught: a call to perl ends with status 127 (not found)"
fi
exit $status
