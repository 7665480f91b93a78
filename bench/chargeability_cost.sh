#!/bin/sh
# The chargeability step's cost beside the resistivity inversion of the same
# dataset: runs FOLDER (default: the bundled chargeability example) ROUNDS
# times on one thread in a scratch copy, once as it is and once without its
# chargeability.dat, and prints per round, with the load average before it:
# - the step's and the resistivity inversion's seconds as the run log
#   states them, and their ratio;
# - the whole run's processor seconds with and without chargeability.dat,
#   and what the chargeability adds as a share of the run without it. The
#   resistivity inversion of a run with chargeability.dat computes the
#   Jacobian of its final model for the step, which the first ratio counts
#   as the inversion's and this one as the chargeability's.
# The aim is at most 0.3 for both. Timings depend on the machine's load, so
# this is a benchmark, not a test: the suite checks the step's results, not
# its seconds.
# Usage: bench/chargeability_cost.sh [BUILD/tovik] [FOLDER] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tovik=$(realpath "${1:-$here/build/tovik}")
folder=$(realpath "${2:-$here/examples/chargeability_line}")
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/with" "$work/without"
for f in Tovik.in protocol.dat chargeability.dat mesh.dat start.dat; do
  [ -f "$folder/$f" ] && cp "$folder/$f" "$work/with/"
  [ -f "$folder/$f" ] && [ "$f" != chargeability.dat ] && cp "$folder/$f" "$work/without/"
done
# Processor seconds (user and system) the program takes in folder $1: on
# one thread nearly its time on a quiet machine, and less disturbed than the
# clock when other work takes the cores.
run_seconds() {
  (cd "$1" && OMP_NUM_THREADS=1 /usr/bin/time -f "%U %S" -o "$work/cpu" "$tovik" < /dev/null > /dev/null 2>&1)
  awk '{ printf "%.2f", $1 + $2 }' "$work/cpu"
}
i=1
while [ "$i" -le "$rounds" ]; do
  load=$(cut -d' ' -f1 /proc/loadavg)
  with=$(run_seconds "$work/with")
  without=$(run_seconds "$work/without")
  grep "Chargeability step took" "$work/with/Tovik.out" | tail -1 |
    awk -v load="$load" -v round="$i" -v with="$with" -v without="$without" \
      '{ printf "round %d (load %s): step %s s, resistivity inversion %s s, ratio %.3f; run %s s cpu, without chargeability.dat %s s, added %.3f\n",
                round, load, $4, $9, $4 / $9, with, without, (with - without) / without }'
  i=$((i + 1))
done
