#!/usr/bin/env bash
# run.sh's command line: what --simulated takes, and what it refuses with the usage before it
# builds or starts anything.
set -uo pipefail
cd "$(dirname "$0")/../.."
failures=0

# ARGUMENTS... -> "device generation used" or "refused"
check() {
    local expected=$1
    shift
    local got
    got=$(bash -c 'source scripts/simulated-folder.sh; simulated_arguments "$@"; echo "$device $generation $used"' \
        run.sh "$@" 2>/dev/null) || got=refused
    if [ "$got" != "$expected" ]; then
        echo "FAIL: run.sh $* gave '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    fi
}

check " 1 0"
check " 1 0" -4719
check "lmr 1 2" --simulated lmr
check "dpv 3 3" --simulated dpv 3
check "lmr 0 3" --simulated lmr 0 -o
check "lmr 1 2" --simulated lmr -4719
check refused --simulated lmr 4
check refused --simulated dpv 12
check refused --simulated lmk 1
check refused --simulated

# The usage names what is allowed.
usage=$(bash -c 'source scripts/simulated-folder.sh; simulated_arguments --simulated lmr 4' 2>&1)
[[ "$usage" == usage:* ]] || { echo "FAIL: no usage: $usage" >&2; failures=$((failures + 1)); }
exit "$failures"
