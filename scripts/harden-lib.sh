# shellcheck shell=bash
# What scripts/harden and scripts/harden-e2e judge their runs by, in one
# place (sourced; tests/scripts/harden_lib_test.sh checks it):
#
#   fuzz_one BIN SECONDS DIR ARTIFACTS [CORPUS...]
#       runs a libFuzzer target for SECONDS in DIR (its log in DIR/log);
#       fails when it crashed, exited abnormally, ran no input, or left a
#       crashing input
#   replay_one BIN CORPUS LOG
#       runs a target once over every input of CORPUS; fails when it
#       crashed or the corpus holds no input
#   gtest_ran LOG...
#       fails when the GoogleTest logs together ran no test (a filter that
#       matches nothing exits 0)

fuzz_one() {
  local bin=$1 seconds=$2 dir=$3 artifacts=$4
  shift 4
  local status=0
  mkdir -p "$dir/corpus" "$artifacts"
  (cd "$dir" && "$bin" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" corpus "$@" >log 2>&1) || status=$?
  echo "$status" >"$dir/status"
  fuzz_verdict "$dir/log" "$status"
}

# A run's log and exit status: the reason it is a finding, or nothing.
fuzz_verdict() {
  local log=$1 status=$2 runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{print $2}' | tail -1 || true)
  if grep -q 'Test unit written to\|ERROR: AddressSanitizer\|ERROR: libFuzzer\|runtime error:' "$log"; then
    echo "crashed"
  elif [ "$status" -ne 0 ]; then
    echo "exit status $status"
  elif [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    echo "ran no input"
  else
    return 0
  fi
  return 1
}

replay_one() {
  local bin=$1 corpus=$2 log=$3 status=0
  if [ -z "$(ls -A "$corpus" 2>/dev/null)" ]; then
    echo "no input in $corpus" >"$log"
    return 1
  fi
  "$bin" -runs=0 "$corpus" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && ! grep -q 'ERROR: AddressSanitizer\|runtime error:' "$log"
}

gtest_ran() {
  local total=0 n
  for log in "$@"; do
    n=$(grep -o '^\[==========\] [0-9]* tests\? from .* ran' "$log" 2>/dev/null |
      awk '{s += $2} END {print s + 0}' || true)
    total=$((total + n))
  done
  if [ "$total" -eq 0 ]; then
    echo "no test ran (a filter that matches nothing?): $*"
    return 1
  fi
}
