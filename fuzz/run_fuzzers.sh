#!/usr/bin/env bash
# Bounded fuzz run: every harness for SECONDS seconds from its seed corpus.
# Usage: run_fuzzers.sh BUILD_DIR SECONDS
# Prints and writes BUILD_DIR/fuzz_summary.txt (executions per harness);
# fails when a harness finds a crash, hang or sanitizer report, and leaves
# the input in BUILD_DIR/findings/.
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/findings"
summary="$build/fuzz_summary.txt"
: > "$summary"
failed=0
for pair in "fuzz_record_reader:record_reader" "fuzz_folder:folder"; do
  harness=${pair%%:*}
  name=${pair##*:}
  work="$build/corpus/$name"
  mkdir -p "$work"
  cp -n "$here/corpus/$name"/* "$work"/ 2>/dev/null || true
  log="$build/$harness.log"
  # -timeout is per input in the parent; the folder harness limits each
  # program run itself and aborts on a hang.
  ASAN_OPTIONS=abort_on_error=1:allocator_may_return_null=0:detect_leaks=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/$harness" -max_total_time="$seconds" -max_len=4096 -timeout=60 \
      -rss_limit_mb=4096 -dict="$here/$name.dict" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$harness-" "$work" > "$log" 2>&1
  status=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  if [ $status -eq 0 ]; then verdict="no failure"; else verdict="FAILED (status $status)"; failed=1; fi
  line="$harness: ${execs:-0} executions in ${seconds} s, $verdict"
  echo "$line" | tee -a "$summary"
  if [ $status -ne 0 ]; then tail -40 "$log"; fi
done
exit $failed
