#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build within a bounded time, several at once, each against a
# scratch copy of its seed corpus (tests/fuzz/corpus/<name>/), under AddressSanitizer and
# UndefinedBehaviorSanitizer. Fails when any target reports a finding: a crash, a leak, a
# sanitizer report, a failed check, an input that runs too long or takes too much memory. The
# input that found it is kept in <build>/fuzz-findings/<name>/.
#
#     fuzz.sh BUILD_FOLDER [SECONDS_IN_ALL]
#
# The time in all (default 120 s) is shared out: each target runs for the same time, as long as
# the machine's cores let the targets run side by side within it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "$1" && pwd)
total=${2:-120}
parallel=$(( $(nproc) < 8 ? $(nproc) : 8 ))
targets=("$build"/tests/fuzz/fuzz_*)
rounds=$(( (${#targets[@]} + parallel - 1) / parallel ))
seconds=$(( total / rounds > 5 ? total / rounds : 5 ))
echo "-- ${#targets[@]} targets, $parallel at a time, $seconds s each"

source scripts/sanitizer-env.sh
export QT_QPA_PLATFORM=offscreen

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The targets' own scratch program folders go here too, also when a finding ends a target.
export TMPDIR="$scratch/tmp"
mkdir -p "$TMPDIR"
findings="$build/fuzz-findings"
rm -rf "$findings"

run_target() {
    local target=$1 name corpus artifacts
    name=$(basename "$target")
    name=${name#fuzz_}
    corpus="$scratch/corpus/$name"
    artifacts="$findings/$name"
    mkdir -p "$corpus" "$artifacts"
    if [ -d "$root/tests/fuzz/corpus/$name" ]; then
        cp "$root/tests/fuzz/corpus/$name"/* "$corpus"/
    fi
    if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=300 \
        -artifact_prefix="$artifacts/" -print_final_stats=0 "$corpus" \
        >"$scratch/$name.log" 2>&1; then
        echo "-- $name: $(grep -E '^Done [0-9]+ runs' "$scratch/$name.log" || echo done)"
        rmdir "$artifacts" 2>/dev/null || true
        return 0
    fi
    cp "$scratch/$name.log" "$artifacts/log.txt"
    echo "-- $name: FINDING (input and log kept in $artifacts)"
    grep -E -A30 'ERROR|fuzz check failed|runtime error' "$scratch/$name.log" | head -n 60
    return 1
}
export -f run_target
export root scratch findings seconds

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_target "$@"' _ {}
