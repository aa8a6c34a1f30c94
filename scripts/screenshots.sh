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
source scripts/simulated-folder.sh

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
simulator=""
trap 'kill $simulator "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
start_simulated_device "$folder" lmr 1 600 "$folder/simulator.log"

(cd "$folder" && DISPLAY="$display" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 \
    QT_PLUGIN_PATH="$root/build/tests/e2e/plugins" QT_QPA_GENERIC_PLUGINS=telkoradriver \
    TELKORA_DRIVER_OUT="$folder/driver.txt" TELKORA_DRIVER_SHOTS="$root/docs/screenshots" \
    XDG_CONFIG_HOME="$folder/config" timeout 120 ./tlk)
if grep -q '^fail:' "$folder/driver.txt"; then
    grep '^fail:' "$folder/driver.txt" >&2
    exit 1
fi
ls docs/screenshots
