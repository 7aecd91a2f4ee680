#!/bin/sh
# Times, on programs of 8,192, 16,384, 32,768 and 65,536 sections each in a load segment of
# its own (the tests' many_segments_program.py), a plain copy, a copy with one section removed
# (which rebuilds the segments), recast-strip, size and strings, each the best of three runs,
# and prints the figures and, per command, time(65,536)/time(8,192): linear growth gives 8,
# the target is at most 12 (a sort's n log n stays below 10). When every section was compared
# with every program header (reading the load addresses, keeping or rebuilding the segments)
# the ratios were about 195 (copy), 150 (copy removing a section), 225 (strip), 39 (size) and
# 31 (strings), a copy of 65,536 segments taking two minutes; found through indexes of their
# ranges, they are 6 to 11 (medians of paired runs on a shared 8-core machine).
# "size, overlapping" reads programs whose every load segment holds every section by file
# offset and none by address (--overlapping): each section's load address is then asked of
# every segment: listing each segment that holds it gave a ratio of about 69 (22 s at 65,535),
# a search of an index of the segments' corners about 6.
# "recast -R, overlapping pairs" copies programs whose load segment k of the second half
# takes the addresses of load segment k of the first (overlapping_loads.py --pairs), merged a
# pair at a time before the segments are rebuilt: a search that walked the segments after
# each merge gave a ratio of about 27 (3 to 4 s at 65,536), questions to an index of their
# corners about 10.
# "recast, overlapping" copies the programs of "size, overlapping": each load segment's bytes
# span every section, so that a search of the sections whose bytes lie in a segment at their
# address must go by that distance, not by the bytes alone; going by the bytes alone made the
# copy grow as the square (1.6 s at 16,384 against 0.09 s); its ratio is about 10.
# "recast, shared: SHAPE" copies programs of 2,048 and 8,192 load segments that share their
# bytes (the tests' shared_segments.py): identical segments over every section ("same"),
# segments at one address each over the bytes of its own section ("one-address"), and those
# at load addresses of their own ("far-loads"), and prints time(8,192)/time(2,048): linear
# growth gives 4. When each segment laid out all the sections it holds, the output grew as
# the square of the count (269 MB for "same" at 8,192) and the segments at one address warned
# of every pair: the ratio was about 33 for "same" (1.3 s and 42 s), and for "one-address"
# and "far-loads", which took minutes at 2,048, 18 and 13 from 256 to 1,024 segments. With
# each section placed once and pointed at by every segment that holds it, the three ratios
# are 1.1 to 2.4 (best of three runs each on a shared 8-core machine: same 1.11, one-address
# 1.43, far-loads 2.43; the copies take 0.04 to 0.11 s, so start-up weighs on the figures).
# That work runs only where load segments overlap: the copies of programs whose segments
# share no bytes take the time they took before it (paired with the build before it at
# 65,536 segments, medians: recast 0.97 user, 1.01 cpu; -R 1.00; recast-strip 0.95; -R of
# overlapping pairs 1.00; "recast, overlapping" 1.04 user, 1.05 cpu). Last full run: the
# ratios of the rows above in order 6.8, 8.2, 9.4, 7.0, 5.8, 7.0, 8.0 and 9.8.
# "recast, reversed core" copies a core of 65,536 program headers whose load segments' bytes
# lie in the reverse order of their headers (many_segments_core.py --reversed), in turn with
# the same core in header order, and prints the median ratio of the paired times: the target
# is at most 1.1. A copy keeps a core's segments in the file order of their bytes, but copied
# its sections in header order, each read and each write a seek back that the streams'
# buffers do not absorb (strace -c: 49,964 reads, 49,968 writes and 147,430 seeks, against
# 667, 864 and 24 in header order); the ratio was 1.83 (0.89 to 2.43; medians of 21 pairs on
# a shared 8-core machine, 1.13 s against 0.65 s). Copied in the order of their bytes in the
# input, the sections are read and written front to back, as many reads, writes and seeks as
# in header order, and the ratio is 1.02 (0.54 to 2.06; 0.70 s against 0.77 s). Cores whose
# sections are in that order already are copied as before: paired with the build before it,
# medians of 21 to 31 pairs, the core in header order 1.01, a dump of the emulator 0.88 (0.05
# s), and programs of 65,536 segments 0.98 (recast) and 1.00 (recast-strip).
# Usage: run.sh BIN WORKDIR   (defaults: build/bin, a temporary directory)
set -eu
bin=$(cd "${1:-build/bin}" && pwd)  # the runs below start in the work directory
work=${2:-${TMPDIR:-/tmp}/many-segments-bench}
here=$(dirname "$0")
tools="$here/../../tests/tools"
mkdir -p "$work"
counts="8192 16384 32768 65536"
for count in $counts; do
  [ -f "$work/p$count" ] || python3 "$tools/recast/many_segments_program.py" "$work/p$count" "$count"
  [ -f "$work/o$count" ] ||
    python3 "$tools/recast/many_segments_program.py" "$work/o$count" "$count" --overlapping
  [ -f "$work/h$count" ] ||
    python3 "$tools/recast/overlapping_loads.py" "$work/p$count" "$work/h$count" --pairs
done
[ -f "$work/core-ordered" ] || python3 "$tools/recast/many_segments_core.py" "$work/core-ordered" 65536
[ -f "$work/core-reversed" ] ||
  python3 "$tools/recast/many_segments_core.py" --reversed "$work/core-reversed" 65536
shared_counts="2048 8192"
shared_shapes="same one-address far-loads"
for count in $shared_counts; do
  for shape in $shared_shapes; do
    [ -f "$work/$shape-$count" ] ||
      python3 "$tools/recast/shared_segments.py" "$shape" "$count" "$work/$shape-$count"
  done
done

. "$here/../timing.sh"
# run_quietly PROGRAM ARGUMENTS...: runs a program of BIN in the work directory, its output
# thrown away; a failure stops the benchmark.
run_quietly() {
  status=0
  (cd "$work" && "$bin/$@" > out.txt 2> err.txt) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$1 failed with status $status:" >&2
    head -n 3 "$work/err.txt" >&2
    exit 1
  fi
}
copy() { run_quietly recast "p$1" out; }
copy_removing() { run_quietly recast -R .data.5 "p$1" out; }
strip_copy() { run_quietly recast-strip -o out "p$1"; }
sizes() { run_quietly size "p$1"; }
texts() { run_quietly strings "p$1"; }
sizes_overlapping() { run_quietly size "o$1"; }
copy_pairs() { run_quietly recast -R .data.5 "h$1" out; }
copy_overlapping() { run_quietly recast "o$1" out; }

for command in copy copy_removing strip_copy sizes texts sizes_overlapping copy_pairs \
    copy_overlapping; do
  "$command" 8192  # a warm-up run, so that every timing sees the same cache state
  times=
  for count in $counts; do
    times="$times $(best_of_three "$command" "$count")"
  done
  python3 - "$command" $counts $times <<'PY'
import sys
names = {"copy": "recast", "copy_removing": "recast -R .data.5", "strip_copy": "recast-strip",
         "sizes": "size", "texts": "strings", "sizes_overlapping": "size, overlapping",
         "copy_pairs": "recast -R, overlapping pairs", "copy_overlapping": "recast, overlapping"}
name = names[sys.argv[1]]
values = sys.argv[2:]
counts = [int(v) for v in values[:len(values) // 2]]
times = [float(v) for v in values[len(values) // 2:]]
print("%s: %s" % (name, ", ".join("%d segments in %.3f s" % (c, t) for c, t in zip(counts, times))))
ratio = times[-1] / times[0]
print("%s: time(%d)/time(%d) = %.2f (linear gives %d; target at most 12): %s"
      % (name, counts[-1], counts[0], ratio, counts[-1] // counts[0],
         "ok" if ratio <= 12 else "ABOVE TARGET"))
PY
done

# The copies of programs whose load segments share their bytes, one shape at a time.
copy_shared() { run_quietly recast "$shape-$1" out; }  # of the shape in $shape
for shape in $shared_shapes; do
  copy_shared 2048  # a warm-up run
  times=
  for count in $shared_counts; do
    times="$times $(best_of_three copy_shared "$count")"
  done
  python3 - "$shape" $shared_counts $times <<'PY'
import sys
name = "recast, shared: " + sys.argv[1]
values = sys.argv[2:]
counts = [int(v) for v in values[:len(values) // 2]]
times = [float(v) for v in values[len(values) // 2:]]
print("%s: %s" % (name, ", ".join("%d segments in %.3f s" % (c, t) for c, t in zip(counts, times))))
ratio = times[-1] / times[0]
print("%s: time(%d)/time(%d) = %.2f (linear gives %d)"
      % (name, counts[-1], counts[0], ratio, counts[-1] // counts[0]))
PY
done

# A core whose load segments' bytes lie in reverse header order, against the same core in
# header order, in turn.
copy_reversed() { run_quietly recast core-reversed out; }
copy_ordered() { run_quietly recast core-ordered out; }
copy_reversed  # warm-up runs
copy_ordered
alternating_times 11 copy_reversed copy_ordered > "$work/times.txt"
python3 - $(python3 "$here/../pair_summary.py" "$work/times.txt") <<'PY'
import sys
r, r_min, r_max, o, o_min, o_max, q, q_min, q_max = (float(v) for v in sys.argv[1:])
print("recast, reversed core: 65,536 segments in %.3f s (%.3f to %.3f); in header order %.3f s "
      "(%.3f to %.3f); medians of 11 runs in turn" % (r, r_min, r_max, o, o_min, o_max))
print("recast, reversed core: time(reversed)/time(header order) = %.2f (%.2f to %.2f; target at "
      "most 1.1): %s" % (q, q_min, q_max, "ok" if q <= 1.1 else "ABOVE TARGET"))
PY
