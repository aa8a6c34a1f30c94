#!/usr/bin/env bash
# Installs every Debian package that building and testing Telkora needs. Safe to run again:
# packages already present are skipped.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config make
    libgtest-dev libgmock-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libzip-dev libpugixml-dev
    clang libclang-rt-dev
    python3 python3-pymodbus python3-serial python3-serial-asyncio python3-openpyxl
    libmodbus-dev libxlsxwriter-dev
    xvfb openbox xdotool x11-utils imagemagick
    locales
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The tests that check number texts under a Russian desktop's decimal comma need its locale.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
    "${sudo_cmd[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
