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
mkdir -p "$folder"
# The program, its templates and the sample files are refreshed on every start; the reports of
# earlier tries stay.
cp build/app/tlk build/app/*.xltx build/sim-sample/* "$folder"/
# A flowmeter of generation 3 comes with its own copy of the shared register map, which keeps
# its running times as floats; the program reads it under the shared name.
if [ "$device" = dpv ] && [ "$generation" = 3 ]; then
    cp build/sim-sample/Dpv4Globals.txt "$folder"/Lmr4Globals.txt
fi

port_file="$folder/simulator-port.txt"
rm -f "$port_file"
build/telkora-sim --device "$device" --generation "$generation" --seconds 86400 >"$port_file" &
simulator=$!
trap 'kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$port_file" ] && break
    kill -0 "$simulator" 2>/dev/null || { echo "the simulator did not start" >&2; exit 1; }
    sleep 0.1
done
port=$(head -n 1 "$port_file")
[ -n "$port" ] || { echo "the simulator gave no port" >&2; exit 1; }

# The 19 lines of "net.cfg": port, interface, baud rate, modem init string, slave address, phone
# or "IP:Port", RTS delay, pause, attempts, protocol, RTS option, the four templates, time-out in
# seconds, archive choice, pressure and temperature scales. Port 0 lets the program's listening
# socket take a free port, so that it never meets another program's.
printf '%s\r\n' "$port" RS232 9600 "" 1 "127.0.0.1:0" 0 20 3 RTU 0 \
    LmrGeneral.xltx LmrDetail.xltx DpvGeneral.xltx DpvDetail.xltx 1 SavBeLo 1.6 151 \
    >"$folder/net.cfg"

echo "simulated $device of generation $generation on $port; program folder $folder"
"$folder/tlk" "$@"
