# Sourced by run.sh and screenshots.sh: a scratch program folder in which the program talks to
# the device simulator.
#
#   simulated_arguments [--simulated lmr|dpv [0|1|2|3]] [program options...]
#
# reads run.sh's command line: $device (lmr or dpv, empty without --simulated), $generation (1
# unless given) and $used, the number of arguments it took. Another device, or a number that is
# no generation, prints the usage and exits with status 2.
simulated_usage() {
    echo "usage: bash scripts/run.sh [--simulated lmr|dpv [0|1|2|3]] [program options...]" >&2
    exit 2
}

simulated_arguments() {
    device=""
    generation=1
    used=0
    [ "${1:-}" = "--simulated" ] || return 0
    device=${2:-}
    [ "$device" = lmr ] || [ "$device" = dpv ] || simulated_usage
    used=2
    if [[ "${3:-}" =~ ^[0-9]+$ ]]; then
        [[ "$3" =~ ^[0-3]$ ]] || simulated_usage
        generation=$3
        used=3
    fi
}
#
#   start_simulated_device FOLDER DEVICE GENERATION SECONDS [SIMULATOR_LOG]
#
# copies the program, its templates and the simulator's sample files into FOLDER (the reports of
# earlier tries stay), starts build/telkora-sim in the background (its process in $simulator,
# which the caller stops), waits for the port it serves (in $port) and writes a "net.cfg" that
# points at it. The simulator logs its requests to SIMULATOR_LOG, the terminal unless given.
start_simulated_device() {
    local folder=$1 device=$2 generation=$3 seconds=$4 log=${5:-/dev/stderr}
    mkdir -p "$folder"
    cp build/app/tlk build/app/*.xltx build/sim-sample/* "$folder"/
    # A flowmeter of generation 3 comes with its own copy of the shared register map, which
    # keeps its running times as floats; the program reads it under the shared name.
    if [ "$device" = dpv ] && [ "$generation" = 3 ]; then
        cp build/sim-sample/Dpv4Globals.txt "$folder"/Lmr4Globals.txt
    fi

    local port_file="$folder/simulator-port.txt"
    rm -f "$port_file"
    build/telkora-sim --device "$device" --generation "$generation" --seconds "$seconds" \
        >"$port_file" 2>"$log" &
    simulator=$!
    for _ in $(seq 100); do
        [ -s "$port_file" ] && break
        kill -0 "$simulator" 2>/dev/null || { echo "the simulator did not start" >&2; exit 1; }
        sleep 0.1
    done
    port=$(head -n 1 "$port_file")
    [ -n "$port" ] || { echo "the simulator gave no port" >&2; exit 1; }

    # The 19 lines of "net.cfg": port, interface, baud rate, modem init string, slave address,
    # phone or "IP:Port", RTS delay, pause, attempts, protocol, RTS option, the four templates,
    # time-out in seconds, archive choice, pressure and temperature scales. Port 0 lets the
    # program's listening socket take a free port, so that it never meets another program's.
    printf '%s\r\n' "$port" RS232 9600 "" 1 "127.0.0.1:0" 0 20 3 RTU 0 \
        LmrGeneral.xltx LmrDetail.xltx DpvGeneral.xltx DpvDetail.xltx 1 SavBeLo 1.6 151 \
        >"$folder/net.cfg"
}
