# Timing helpers shared by the benchmark scripts (sourced, POSIX sh).
# Other work on the machine only ever adds time, so the least of several runs is the figure
# that compares runs of different sizes fairly.

# wall_seconds COMMAND...: runs COMMAND (a program or shell function that writes nothing to
# standard output) and prints its wall-clock time in seconds.
wall_seconds() {
  timing_start=$(date +%s.%N)
  "$@"
  timing_end=$(date +%s.%N)
  python3 -c "print($timing_end - $timing_start)"
}

# best_of_three COMMAND...: the least wall-clock time of three runs of COMMAND.
best_of_three() {
  timing_best=
  for timing_run in 1 2 3; do
    timing_now=$(wall_seconds "$@")
    timing_best=$(python3 -c "print(min($timing_now, ${timing_best:-$timing_now}))")
  done
  echo "$timing_best"
}

# alternating_times N A B: runs A and B in turn, N times each (A B A B ...; each a program or
# shell function that writes nothing to standard output), and prints the wall-clock seconds
# of each pair as "a b", one pair a line. Taking them in turn keeps a figure and its
# yardstick comparable while the machine's load drifts.
alternating_times() {
  timing_count=$1
  timing_a=$2
  timing_b=$3
  timing_run=0
  while [ "$timing_run" -lt "$timing_count" ]; do
    timing_ta=$(wall_seconds "$timing_a")
    timing_tb=$(wall_seconds "$timing_b")
    echo "$timing_ta $timing_tb"
    timing_run=$((timing_run + 1))
  done
}
