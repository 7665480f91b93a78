#!/bin/sh
# Time-lapse at scale on one machine: one tovik process with all cores
# against tovik-batch with 4 chunks of cores/4 threads each, on the same
# series, measured side by side (alternating, ROUNDS times), with the load
# average before each measurement.
#   bench/timelapse_scale.sh [BUILD] [COPIES] [ROUNDS]
# The series is examples/difference_pair (79 x 24 grid, 32 electrodes, 307
# readings of R and R0 per dataset) repeated COPIES times (default 8: 16
# datasets). Not a test: run it by hand, on a machine as quiet as you have.
set -eu
build=${1:-build}
copies=${2:-8}
rounds=${3:-2}
here=$(cd "$(dirname "$0")/.." && pwd)
tovik="$here/$build/tovik"
batch="$here/$build/tovik-batch"
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/series"
cp "$here/examples/difference_pair/Tovik.in" "$work/series/"
i=0
while [ $i -lt "$copies" ]; do
  cat "$here/examples/difference_pair/protocol.dat" >>"$work/series/protocol.dat"
  i=$((i + 1))
done
datasets=$((copies * 2))

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "series: $datasets datasets of examples/difference_pair; $cores cores; OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-unset}"
printf '%-6s %-44s %10s  %s\n' round configuration seconds "load before (1, 5, 15 min)"
r=1
while [ $r -le "$rounds" ]; do
  # One process, all cores.
  rm -rf "$work/one" && cp -r "$work/series" "$work/one"
  l=$(load)
  t0=$(now)
  (cd "$work/one" && OMP_NUM_THREADS=$cores "$tovik" >/dev/null)
  t1=$(now)
  printf '%-6s %-44s %10.1f  %s\n' $r "1 process x $cores threads" "$(awk "BEGIN{print $t1 - $t0}")" "$l"

  # Four chunks side by side, cores/4 threads each, split and gather included.
  rm -rf "$work/four" && cp -r "$work/series" "$work/four"
  l=$(load)
  t0=$(now)
  (cd "$work/four" && "$batch" split 4 batch >/dev/null &&
    env -u OMP_NUM_THREADS "$batch" run -j 4 batch >/dev/null && "$batch" gather batch >/dev/null)
  t1=$(now)
  printf '%-6s %-44s %10.1f  %s\n' $r "4 chunks x $((cores / 4)) threads (split+run+gather)" \
    "$(awk "BEGIN{print $t1 - $t0}")" "$l"
  for f in "$work/one"/f*; do
    cmp -s "$f" "$work/four/$(basename "$f")" || { echo "differs: $(basename "$f")"; exit 1; }
  done
  r=$((r + 1))
done
echo "every result file of the 4-chunk runs equals the one-process run's"
