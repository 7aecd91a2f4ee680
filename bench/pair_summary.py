#!/usr/bin/env python3
"""Summarises alternating timings (lines "a b" of wall seconds, from alternating_times in
timing.sh): the median of each with its least and greatest, and the median of the pairwise
ratios a/b with their least and greatest.

  pair_summary.py FILE    prints: a_median a_min a_max b_median b_min b_max r_median r_min r_max
"""
import statistics
import sys

pairs = [tuple(float(x) for x in line.split()) for line in open(sys.argv[1]) if line.strip()]
a = [p[0] for p in pairs]
b = [p[1] for p in pairs]
r = [p[0] / p[1] for p in pairs]
print(" ".join("%.6g" % v for s in (a, b, r) for v in (statistics.median(s), min(s), max(s))))
