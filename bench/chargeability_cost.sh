#!/bin/sh
# The chargeability step's cost beside the resistivity inversion of the same
# dataset, as the run log states both: runs FOLDER (default: the bundled
# chargeability example) ROUNDS times on one thread in a scratch copy and
# prints each round's two times and their ratio, with the load average
# before each round. The aim is a step of at most 0.3 of the resistivity
# inversion. Timings depend on the machine's load, so this is a benchmark,
# not a test: the suite checks the step's results, not its seconds.
# Usage: bench/chargeability_cost.sh [BUILD/tovik] [FOLDER] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tovik=$(realpath "${1:-$here/build/tovik}")
folder=$(realpath "${2:-$here/examples/chargeability_line}")
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for f in Tovik.in protocol.dat chargeability.dat mesh.dat start.dat; do
  [ -f "$folder/$f" ] && cp "$folder/$f" "$work/"
done
i=1
while [ "$i" -le "$rounds" ]; do
  load=$(cut -d' ' -f1 /proc/loadavg)
  (cd "$work" && OMP_NUM_THREADS=1 "$tovik" < /dev/null > /dev/null 2>&1)
  grep "Chargeability step took" "$work/Tovik.out" | tail -1 |
    awk -v load="$load" -v round="$i" \
      '{ printf "round %d (load %s): step %s s, resistivity inversion %s s, ratio %.3f\n", round, load, $4, $9, $4 / $9 }'
  i=$((i + 1))
done
