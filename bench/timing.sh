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
