#!/usr/bin/env bash
# scripts/fuzz-target against a stand-in fuzzer that plays a given sequence of outcomes, one per run:
# a timeout counts only when the input times out again alone; crashes and leaks fail at once.
set -uo pipefail
RUNNER=$(realpath "${1:?the path of scripts/fuzz-target}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The stand-in: FAKE_PLAN lists the outcomes of its successive runs (ok, timeout, crash, leak); the
# count of runs so far is kept in FAKE_STATE.
cat >"$work/fuzz_fake" <<'FAKE'
#!/usr/bin/env bash
n=$(( $(cat "$FAKE_STATE" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$FAKE_STATE"
IFS=, read -ra plan <<<"$FAKE_PLAN"
outcome=${plan[n - 1]:-ok}
prefix=./
for a in "$@"; do
  case "$a" in -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;; esac
done
write() {
  : >"$prefix$1-$n"
  echo "Test unit written to $prefix$1-$n"
}
case "$outcome" in
  ok) exit 0 ;;
  timeout) echo "==1== ERROR: libFuzzer: timeout after 5 seconds"; write timeout; exit 70 ;;
  crash) echo "==1==ERROR: AddressSanitizer: heap-buffer-overflow"; write crash; exit 1 ;;
  leak) echo "==1==ERROR: LeakSanitizer: detected memory leaks"; write leak; exit 1 ;;
esac
FAKE
chmod +x "$work/fuzz_fake"

# check NAME PLAN EXPECTED_STATUS EXPECTED_RUNS
check() {
  local name=$1 plan=$2 want=$3 wantRuns=$4 dir="$work/$1" status runs
  mkdir -p "$dir/corpus" "$dir/findings"
  (cd "$dir" && FAKE_PLAN=$plan FAKE_STATE="$dir/state" "$RUNNER" "$work/fuzz_fake" "$dir/corpus" "$dir/findings" \
    "$dir" 1 >"$dir/out" 2>&1)
  status=$?
  runs=$(cat "$dir/state" 2>/dev/null || echo 0)
  if [ "$status" -ne "$want" ] || [ "$runs" -ne "$wantRuns" ]; then
    echo "FAIL $name: status $status (want $want), $runs runs of the fuzzer (want $wantRuns)"
    sed 's/^/    /' "$dir/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check clean ok 0 1
check timeout_that_does_not_come_back timeout,ok,ok,ok,ok 0 5
check timeout_that_comes_back_on_the_second_rerun timeout,ok,timeout 1 3
check crash_fails_at_once crash 1 1
check leak_fails_at_once leak 1 1
check crash_when_the_input_runs_alone timeout,crash 1 2
check crash_in_the_search_after_a_passing_timeout timeout,ok,ok,ok,crash 1 5
check timeouts_that_never_come_back_end_the_search timeout,ok,ok,ok,timeout,ok,ok,ok,timeout,ok,ok,ok 0 12
# A timeout that comes back is a finding, and its input stays.
ls "$work/timeout_that_comes_back_on_the_second_rerun/findings" | grep -q '^fuzz_fake-timeout-1$' ||
  { echo "FAIL the input of a timeout that comes back is not kept"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ]
