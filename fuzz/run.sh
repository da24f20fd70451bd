#!/usr/bin/env bash
# Runs one fuzz target for a fixed number of executions. Usage:
#
#   fuzz/run.sh BUILD_DIR TARGET EXECUTIONS [LIBFUZZER_OPTION...]
#
# The target starts from a scratch copy of its seeds (fuzz/corpus/TARGET) and of the inputs
# that once broke it (fuzz/regressions/TARGET), so the repository's files are never modified;
# what it finds is written to BUILD_DIR/fuzz/findings/TARGET/. It exits non-zero on a crash, a
# failed property, a leak, a timeout or an out-of-memory, and prints the path of the input that
# caused it. Inputs may be up to 1 MiB long, and one input may take 2 s: a parser whose time
# grows faster than its input's length times out. Inputs that took a second or more are slow
# units: they are printed and fail the run too, to be kept in fuzz/regressions/TARGET and
# turned into a test. Runs at low priority: the machine's cores are shared.
#
# SORVANE_FUZZ_MAX_SECONDS caps the run's time whatever the number of executions (default: 30 s
# plus 10 ms per execution).
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: fuzz/run.sh BUILD_DIR TARGET EXECUTIONS [LIBFUZZER_OPTION...]" >&2
  exit 2
fi

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
target="$2"
executions="$3"
shift 3

binary="$build/fuzz/$target"
if [ ! -x "$binary" ]; then
  echo "fuzz/run.sh: $binary is not built (scripts/fuzz.sh builds it)" >&2
  exit 2
fi

case "$target" in
  fuzz_layout)             dictionary="$here/layout.dict" ;;
  fuzz_state|fuzz_preset|fuzz_node_state) dictionary="$here/state.dict" ;;
  fuzz_osc_entry)          dictionary="$here/osc.dict" ;;
  fuzz_remote)             dictionary="$here/remote.dict" ;;
  *) echo "fuzz/run.sh: unknown target $target" >&2; exit 2 ;;
esac

work="$build/fuzz/work/$target"
findings="$build/fuzz/findings/$target"
log="$build/fuzz/logs/$target.log"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/tmp" "$findings" "$(dirname "$log")"
cp -R "$here/corpus/$target/." "$work/corpus/"
if [ -d "$here/regressions/$target" ]; then
  cp -R "$here/regressions/$target/." "$work/corpus/"
fi

max_seconds="${SORVANE_FUZZ_MAX_SECONDS:-$((30 + executions / 100))}"

# A sanitizer's report ends the run at once (the fuzzer saves the input first); leaks are
# checked after every input that allocated more than it freed.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The files the targets write their inputs to (fuzz/ScratchFile.h).
export TMPDIR="$work/tmp"

status=0
nice -n 10 "$binary" \
  -runs="$executions" \
  -max_total_time="$max_seconds" \
  -max_len=1048576 \
  -timeout=2 \
  -report_slow_units=1 \
  -rss_limit_mb=2048 \
  -dict="$dictionary" \
  -artifact_prefix="$findings/" \
  -print_final_stats=1 \
  "$@" \
  "$work/corpus" >"$log" 2>&1 || status=$?

done_runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
# A run shorter than a second reports no rate.
if [ "${rate:-0}" = 0 ] && [ -n "$done_runs" ]; then rate="more than $done_runs"; fi

# libFuzzer writes each input slower than every one before it (and than -report_slow_units) as
# slow-unit-*, and goes on.
mapfile -t slow_units < <(sed -n 's/.*Test unit written to \(.*\/slow-unit-[^/]*\)$/\1/p' "$log")

if [ "$status" -eq 0 ] && [ "${#slow_units[@]}" -eq 0 ]; then
  echo "$target: ${done_runs:-?} executions, ${rate:-?} exec/s, nothing found"
  exit 0
fi

if [ "$status" -eq 0 ]; then
  echo "$target: ${#slow_units[@]} slow input(s) after ${done_runs:-?} executions"
  grep -E "^Slowest unit:" "$log" | tail -1 | sed 's/^/  /'
  for unit in "${slow_units[@]}"; do
    echo "  slow unit:  $unit"
  done
  echo "  log:        $log"
  echo "  replay:     $binary ${slow_units[-1]}"
  exit 1
fi

reproducer="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)"
case "$(basename "${reproducer:-none}")" in
  crash-*)   kind=crash ;;
  leak-*)    kind=leak ;;
  timeout-*) kind=timeout ;;
  oom-*)     kind="out of memory" ;;
  *)         kind="failure (exit status $status)" ;;
esac

echo "$target: $kind after ${done_runs:-?} executions"
for unit in "${slow_units[@]}"; do
  echo "  slow unit:  $unit"
done
# The sanitizer's or the property's summary, and the innermost frame in the project's own code.
grep -E "^SUMMARY|property does not hold|ERROR: libFuzzer|==ERROR|runtime error" "$log" | head -3 | sed 's/^/  /'
grep -E "#[0-9]+ .* in .*/(core|engine|editor|osc|plugin)/" "$log" | head -1 | sed 's/^ *#[0-9]* 0x[0-9a-f]* in /  first project frame: /'
echo "  log:        $log"
echo "  reproducer: ${reproducer:-none written}"
echo "  replay:     $binary ${reproducer:-INPUT}"
exit 1
