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

source scripts/simulated-folder.sh
# Sets $device (empty without --simulated), $generation and $used, the count of arguments taken;
# a device or generation it does not know ends the script with the usage.
simulated_arguments "$@"
shift "$used"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "$device" ]; then
    cmake --build build -j "$(nproc)" --target tlk templates
    if [ ! -e build/app/lmrglobals.txt ] && [ ! -e build/app/LmrGlobals.txt ]; then
        echo "note: build/app holds no catalogues (\"lmrglobals.txt\" and the others): they come" \
            "with the devices, and Connect cannot identify a device without them. To see the" \
            "program working without a device: bash scripts/run.sh --simulated lmr" >&2
    fi
    exec build/app/tlk "$@"
fi

cmake --build build -j "$(nproc)" --target tlk templates telkora-sim sim_sample
folder="build/simulated-$device-$generation"
simulator=""
trap 'kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true' EXIT
start_simulated_device "$folder" "$device" "$generation" 86400

echo "simulated $device of generation $generation on $port; program folder $folder"
"$folder/tlk" "$@"
