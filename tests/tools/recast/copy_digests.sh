# copy_digests.sh FIXTURES PATTERN...: for each committed fixture that a PATTERN (a glob under
# FIXTURES) names, one line: its name and the digest of its copy under each way of copying or
# stripping (the first 12 hex digits of its SHA-256); a way that refuses a file prints its
# status instead. The copy-digest cases share the fixtures out between them, so that ctest
# runs their parts side by side.
set -u
fixtures=$1
shift

# digests FILE: the line of one fixture.
digests() {
  f=$1
  name=${f#"$fixtures"/}
  case $name in
    i686/*) set -- -F elf32-little ;;
    mips/* | ppc/*) set -- -F elf32-big ;;
    *) set -- ;;
  esac
  line=$name
  for way in plain -g -S --strip-unneeded -x+-R+.comment --only-keep-debug strip-g strip; do
    rm -f out
    case $way in
      plain) recast "$@" "$f" out ;;
      strip-g) recast-strip "$@" -g -o out "$f" ;;
      strip) recast-strip "$@" -o out "$f" ;;
      *) recast "$@" $(echo $way | tr + ' ') "$f" out ;;
    esac 2>/dev/null
    status=$?
    if [ $status = 0 ]; then
      line="$line $(sha256sum < out | cut -c1-12)"
    else
      line="$line status-$status"
    fi
  done
  echo "$line"
}

for pattern in "$@"; do
  for f in "$fixtures"/$pattern; do
    digests "$f"
  done
done
