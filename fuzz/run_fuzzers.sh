#!/usr/bin/env bash
# Bounded fuzz run: every harness for SECONDS seconds from its corpus, then
# the reset check of the folder harness over the kept corpus.
# Usage: run_fuzzers.sh BUILD_DIR SECONDS
# Prints and writes BUILD_DIR/fuzz_summary.txt (executions per harness);
# fails when a harness finds a crash, timeout or sanitizer report, or a run
# whose state reaches the next one, and leaves the input in BUILD_DIR/findings/.
set -uo pipefail
build=$(mkdir -p "${1:-build-fuzz}" && cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/findings"
summary="$build/fuzz_summary.txt"
: > "$summary"
failed=0
# One thread per program run: the harness runs one input at a time.
export OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive
export ASAN_OPTIONS=abort_on_error=1:allocator_may_return_null=0:detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for pair in "fuzz_record_reader:record_reader" "fuzz_folder:folder"; do
  harness=${pair%%:*}
  name=${pair##*:}
  work="$build/corpus/$name"
  mkdir -p "$work"
  cp -n "$here/corpus/$name"/* "$work"/ 2>/dev/null || true
  log="$build/$harness.log"
  # -timeout: a program run (one input) past 20 s is a hang.
  "$build/fuzz/$harness" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
      -rss_limit_mb=4096 -dict="$here/$name.dict" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$harness-" "$work" > "$log" 2>&1
  status=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  if [ $status -eq 0 ]; then verdict="no failure"; else verdict="FAILED (status $status)"; failed=1; fi
  line="$harness: ${execs:-0} executions in ${seconds} s, $verdict"
  echo "$line" | tee -a "$summary"
  if [ $status -ne 0 ]; then tail -40 "$log"; fi
done
# Every kept folder input, each run twice with another run between: both
# runs must write the same files.
log="$build/fuzz_folder_reset.log"
TOVIK_FUZZ_CHECK_RESET=1 "$build/fuzz/fuzz_folder" -runs=0 -timeout=60 \
    -artifact_prefix="$build/findings/fuzz_folder-reset-" "$here/corpus/folder" > "$log" 2>&1
status=$?
count=$(ls "$here/corpus/folder" | wc -l)
if [ $status -eq 0 ]; then verdict="no failure"; else verdict="FAILED (status $status)"; failed=1; fi
echo "fuzz_folder reset check: $count kept inputs, $verdict" | tee -a "$summary"
if [ $status -ne 0 ]; then tail -40 "$log"; fi
exit $failed
