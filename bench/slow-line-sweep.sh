#!/bin/sh
# Sweeps the delays of a slow line for both device families and prints, per family, the table
# of slow_line_sweep: delay, records that are the device's own, records misfiled, whether the
# read stopped. The device is telkora-sim unless SIM names another program with its command
# line (a .py file runs through python3; CATALOGUES then names the folder of its catalogues).
# Any further arguments go to slow_line_sweep unchanged, for example
#
#     bench/slow-line-sweep.sh --protocol ascii --retries 3 --tcp 1 --delays 500,3500,5000
#
# Real time: a read whose every answer is late costs about the delay and one attempt's wait per
# request, the totals read at its end included (several minutes per delay at the longer ones).
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
sim=${SIM:-$build/telkora-sim}
catalogues=${CATALOGUES:-$here/tests/sim/sample}
for device in lmr dpv; do
    "$build/bench/slow_line_sweep" --sim "$sim" --catalogues "$catalogues" --device "$device" "$@"
    echo
done
