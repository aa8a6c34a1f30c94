#!/usr/bin/env bash
# Sets up, builds and starts the program; it opens with its main window. The program's folder
# (where it looks for "net.cfg", the catalogues and the templates) is build/app.
#
#   bash scripts/run.sh --simulated lmr|dpv [GENERATION] [PROGRAM OPTIONS...]
#
# tries the program without a device: it starts the device simulator (a heat meter or flowmeter
# of generation 0 to 3, 1 unless given) on a pseudo-terminal, and runs the program in a scratch
# program folder under build/ (build/simulated-lmr-1 and so on) that holds the program, the
# templates, the simulator's sample catalogues, request lists and firmware library, and a
# "net.cfg" that points at the simulator's port. The simulator logs every request it answers on
# this terminal; closing the program stops it. Reports the program writes stay in that folder.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: bash scripts/run.sh [--simulated lmr|dpv [0|1|2|3]] [program options...]" >&2
    exit 2
}

device=""
generation=1
if [ "${1:-}" = "--simulated" ]; then
    device=${2:-}
    [ "$device" = lmr ] || [ "$device" = dpv ] || usage
    shift 2
    if [[ "${1:-}" =~ ^[0-3]$ ]]; then
        generation=$1
        shift
    fi
fi

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "$device" ]; then
    cmake --build build -j "$(nproc)" --target tlk templates
    exec build/app/tlk "$@"
fi

cmake --build build -j "$(nproc)" --target tlk templates telkora-sim sim_sample
folder="build/simulated-$device-$generation"
source scripts/simulated-folder.sh
simulator=""
trap 'kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true' EXIT
start_simulated_device "$folder" "$device" "$generation" 86400

echo "simulated $device of generation $generation on $port; program folder $folder"
"$folder/tlk" "$@"
