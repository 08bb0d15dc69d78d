#!/usr/bin/env bash
# Builds the libFuzzer targets with the "fuzz" preset (clang, ASan and UBSan) and runs each
# one, side by side, for the given number of seconds (default 30) on a copy of its seed
# corpus. Fails on any crash, leak, timeout, out-of-memory or sanitizer report; what the
# failing fuzzer found is kept under <build>/fuzz-findings/.
#
#   scripts/run-fuzzers.sh [seconds]
#   FUZZ_BUILD_DIR=dir   build there instead of build/fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [seconds]   (a whole number of seconds, 1 or more)" >&2
    exit 2
fi
build="${FUZZ_BUILD_DIR:-build/fuzz}"
fuzzers=(statemessage numbers model render)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target "${fuzzers[@]/#/fuzz_}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

pids=()
for name in "${fuzzers[@]}"; do
    mkdir -p "$work/$name/corpus" "$work/$name/found"
    cp fuzz/corpus/"$name"/* "$work/$name/corpus/"
    dictionary=()
    [ -f "fuzz/$name.dict" ] && dictionary=(-dict="fuzz/$name.dict")
    "$build/fuzz/fuzz_$name" "${dictionary[@]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$name/found/" \
        "$work/$name/corpus" >"$work/$name/log" 2>&1 &
    pids+=($!)
done

failed=0
for index in "${!fuzzers[@]}"; do
    name="${fuzzers[$index]}"
    log="$work/$name/log"
    status=0
    wait "${pids[$index]}" || status=$?
    reports="$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|^SUMMARY: ' "$log" || true)"
    findings="$(find "$work/$name/found" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    corpus="$(find "$work/$name/corpus" -type f | wc -l)"
    if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ] || [ "$findings" -ne 0 ]; then
        failed=1
        keep="$build/fuzz-findings/$name"
        mkdir -p "$keep"
        cp "$log" "$work/$name/found/"* "$keep/" 2>/dev/null || true
        echo "fuzz_$name: FAILED (exit $status, $reports sanitizer or fuzzer reports, $findings findings; kept in $keep)"
        tail -n 40 "$log"
    else
        echo "fuzz_$name: ok, ${runs:-?} runs in ${seconds} s, corpus grew to $corpus inputs"
    fi
done
exit "$failed"
