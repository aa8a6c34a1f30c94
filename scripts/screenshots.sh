#!/usr/bin/env bash
# Makes the README's screenshots again: the program against the simulated heat meter on a virtual
# X server (Xvfb), driven through Connect, a request pass, an archive read, the event log and the
# identification dialog by the end-to-end test's driver plugin, which saves a picture of each
# window into docs/screenshots/. A developer tool, not part of the tests.
#
#   bash scripts/screenshots.sh [DISPLAY_NUMBER]    (58 unless given)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
display=":${1:-58}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 8 --target tlk templates telkora-sim sim_sample telkoradriver

folder="$root/build/screenshots-lmr-1"
rm -rf "$folder"
mkdir -p "$folder" "$root/docs/screenshots"
cp build/app/tlk build/app/*.xltx build/sim-sample/* "$folder"/

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
build/telkora-sim --device lmr --generation 1 --seconds 600 >"$folder/simulator-port.txt" \
    2>"$folder/simulator.log" &
simulator=$!
trap 'kill "$simulator" "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$folder/simulator-port.txt" ] && break
    sleep 0.1
done
port=$(head -n 1 "$folder/simulator-port.txt")
printf '%s\r\n' "$port" RS232 9600 "" 1 "127.0.0.1:0" 0 20 3 RTU 0 \
    LmrGeneral.xltx LmrDetail.xltx DpvGeneral.xltx DpvDetail.xltx 1 SavBeLo 1.6 151 \
    >"$folder/net.cfg"

(cd "$folder" && DISPLAY="$display" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 \
    QT_PLUGIN_PATH="$root/build/tests/e2e/plugins" QT_QPA_GENERIC_PLUGINS=telkoradriver \
    TELKORA_DRIVER_OUT="$folder/driver.txt" TELKORA_DRIVER_SHOTS="$root/docs/screenshots" \
    XDG_CONFIG_HOME="$folder/config" timeout 120 ./tlk)
if grep -q '^fail:' "$folder/driver.txt"; then
    grep '^fail:' "$folder/driver.txt" >&2
    exit 1
fi
ls docs/screenshots
