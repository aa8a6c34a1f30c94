#!/usr/bin/env bash
# Sets up, builds and starts the program; it opens with its main window. The program's folder
# (where it looks for "net.cfg", the catalogues and the templates) is build/app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target tlk templates
exec build/app/tlk "$@"
