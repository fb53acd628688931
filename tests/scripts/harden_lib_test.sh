#!/usr/bin/env bash
# The hardening harness's verdicts (scripts/harden-lib.sh) on real runs:
# a planted crash, a target that runs no input and a sound target, built
# with clang's libFuzzer; a GoogleTest filter that selects nothing and one
# that selects tests.  Argument: a GoogleTest binary of the build.
# Exit 77 (skipped) without clang's libFuzzer.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/harden-lib.sh"
gtest_bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # expect pass|fail WHAT COMMAND...
  local want=$1 what=$2
  shift 2
  if "$@" >"$work/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: expected $want, got $got"
    cat "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: $what ($got)"
  fi
}

cat >"$work/planted.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  if (n > 0 && d[0] == 'Q') {
    volatile int* p = nullptr;
    return *p;  // the planted crash
  }
  return 0;
}
CPP
cat >"$work/sound.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
CPP
if ! command -v clang++ >/dev/null ||
  ! clang++ -g -fsanitize=fuzzer,address "$work/planted.cpp" -o "$work/planted" 2>"$work/cc" ||
  ! clang++ -g -fsanitize=fuzzer,address "$work/sound.cpp" -o "$work/sound" 2>>"$work/cc"; then
  cat "$work/cc" 2>/dev/null
  echo "clang's libFuzzer is not available"
  exit 77
fi
mkdir -p "$work/seeds" "$work/empty"
printf 'Q' >"$work/seeds/crash"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1

expect fail "a planted crash" fuzz_one "$work/planted" 5 "$work/f1" "$work/art1" "$work/seeds"
expect fail "a target that runs no input" fuzz_one /bin/true 1 "$work/f2" "$work/art2"
expect pass "a sound target" fuzz_one "$work/sound" 2 "$work/f3" "$work/art3"
expect fail "a replay that crashes" replay_one "$work/planted" "$work/seeds" "$work/r1.log"
expect fail "a replay of an empty corpus" replay_one "$work/sound" "$work/empty" "$work/r2.log"

"$gtest_bin" --gtest_filter='NoSuchSuite.*' >"$work/none.log" 2>&1
expect fail "a filter that matches nothing" gtest_ran "$work/none.log"
"$gtest_bin" >"$work/all.log" 2>&1
expect pass "a filter that selects tests" gtest_ran "$work/all.log"
expect pass "shards, one of them empty" gtest_ran "$work/none.log" "$work/all.log"

[ "$failures" -eq 0 ]
