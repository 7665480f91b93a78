#!/usr/bin/env bash
# Runs the bundled example in a fresh folder under build/demo and says
# where its results are. Usage: run_demo.sh path/to/tovik
set -euo pipefail
tovik=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
example=inversion_line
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
describe() { [ -f "$1" ] && printf '  %-40s %s\n' "$out/$1" "$2"; return 0; }
describe f001_res.dat "the model: centroid x, elevation, resistivity (ohm-m), log10"
describe f001_res.vtk "the model for ParaView or any VTK viewer"
describe f001_err.dat "the data fit: normalised error, observed and calculated apparent resistivity"
describe Tovik.out "the run log: misfit per iteration, timing"
plot="$(dirname "$tovik")/tovik-plot"
if [ -x "$plot" ]; then
  echo
  "$plot" . || true
  echo "Pictures (open them in a web browser):"
  for f in *.svg; do [ -f "$f" ] && echo "  $out/$f"; done
fi
exit $status
