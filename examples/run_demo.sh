#!/usr/bin/env bash
# Runs the bundled example in a fresh folder under build/demo and says
# where its results are. Usage: run_demo.sh path/to/tovik
set -euo pipefail
tovik=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
example=forward_line
out="$(dirname "$tovik")/demo/$example"
rm -rf "$out"
mkdir -p "$out"
cp "$here/$example"/Tovik.in "$here/$example"/protocol.dat "$out"/
cd "$out"
status=0
"$tovik" < /dev/null || status=$?
echo
echo "Example '$example' ran in $out (exit status $status)."
echo "Results there:"
for f in Tovik.out forward_model.dat forward_model.vtk Tovik_forward.dat electrodes.dat electrodes.vtk; do
  [ -f "$f" ] && echo "  $out/$f"
done
exit $status
