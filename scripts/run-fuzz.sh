#!/usr/bin/env bash
# Runs each fuzz target for a while on several cores: run-fuzz.sh <build folder> <seconds> <processes> <target>...
# Each target starts from its seeds and past findings in fuzz/ and grows a working corpus in the build folder (the
# seeds in the repository stay as they are). Inputs that break a target are written to <build>/findings/<target>;
# the script ends with status 1 when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
seconds=$2
jobs=$3
shift 3

failed=()
for t in "$@"; do
    work="$build/corpus/$t"
    found="$build/findings/$t"
    mkdir -p "$work" "$found"
    log="$build/fuzz-$t.log"
    echo "== $t: ${seconds}s on $jobs processes"
    status=0
    # Directories after the first are only read: the seeds and the findings kept in the repository.
    kept=()
    for d in "fuzz/corpus/$t" "fuzz/findings/$t"; do
        if [ -d "$d" ]; then kept+=("$d"); fi
    done
    "$build/fuzz/kvn_fuzz_$t" -fork="$jobs" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
        -max_len=4096 -artifact_prefix="$found/" -print_final_stats=1 \
        "$work" "${kept[@]}" >"$log" 2>&1 || status=$?
    execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
    echo "   executions: ${execs:-?}, status $status, log $log"
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$found")" ]; then
        failed+=("$t")
        ls "$found"
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "Findings in: ${failed[*]} (see $build/findings/)"
    exit 1
fi
echo "No findings."
