#!/usr/bin/env bash
# Runs the libFuzzer targets built into build/fuzz (FUZZ=1 scripts/bootstrap.sh).
#
#   scripts/fuzz.sh [--ci] [target...]
#
# By default each target searches for FUZZ_SECONDS (300) from its seed corpus
# (tests/fuzz/<target>/corpus) and the inputs it found before, kept in
# build/fuzz/corpus/<target>. With --ci each target runs the number of inputs
# its CMake line names, with a fixed seed, from the seed corpus alone, so that
# a run is repeatable. Either way a crash, a sanitizer report, a broken
# property, a timeout or running out of memory is a finding: the input is
# written to build/fuzz/findings/ and the script fails after running the rest.
# One line per target reports executions, executions per second and coverage
# (libFuzzer's cov: edges, ft: features).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/fuzz
ci=0
if [ "${1:-}" = "--ci" ]; then ci=1; shift; fi
manifest=$BUILD/fuzz-targets.txt
[ -f "$manifest" ] || { echo "fuzz: no $manifest; build first: FUZZ=1 scripts/bootstrap.sh" >&2; exit 1; }
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(cut -d' ' -f1 "$manifest")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$BUILD/findings" "$BUILD/logs"
failed=()
for t in "${targets[@]}"; do
  runs=$(awk -v t="$t" '$1 == t { print $2 }' "$manifest")
  [ -n "$runs" ] || { echo "fuzz: unknown target $t" >&2; exit 1; }
  seeds=tests/fuzz/$t/corpus
  log=$BUILD/logs/$t.log
  args=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=$BUILD/findings/$t-")
  [ -f "tests/fuzz/$t/dict" ] && args+=("-dict=tests/fuzz/$t/dict")
  if [ "$ci" = 1 ]; then
    # A fresh corpus directory each time: new inputs go there, not into the seeds.
    work=$BUILD/ci-corpus/$t
    rm -rf "$work"
    args+=(-seed=1 "-runs=$runs")
  else
    work=$BUILD/corpus/$t
    args+=("-max_total_time=${FUZZ_SECONDS:-300}")
  fi
  mkdir -p "$work"
  start=$SECONDS
  rc=0
  "$BUILD/fuzz_$t" "${args[@]}" "$work" "$seeds" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o "cov: [0-9]* ft: [0-9]*" "$log" | tail -1 || true)
  printf 'fuzz: %-18s %8s runs %7s/s  %-22s %3d s\n' "$t" "${execs:-?}" "${speed:-?}" "${cov:-cov: ?}" $((SECONDS - start))
  if [ "$rc" != 0 ]; then
    failed+=("$t")
    grep -E 'ERROR|SUMMARY|property failed|runtime error|Test unit written' "$log" | head -8 | sed 's/^/  /' >&2
    echo "  full log: $log; replay: $BUILD/fuzz_$t <input>" >&2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
