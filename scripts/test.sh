#!/usr/bin/env bash
# The whole check on a fresh machine: set-up, then a normal build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, each running the whole test suite, then a short
# bounded run of the fuzz targets when clang is present.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELKORA_SANITIZE=ON \
    -DTELKORA_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
source scripts/sanitizer-env.sh
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)

if command -v clang++ >/dev/null 2>&1; then
    echo "== fuzz targets"
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DTELKORA_FUZZ=ON -DTELKORA_BUILD_APP=OFF \
        -DTELKORA_BUILD_TESTS=OFF -DTELKORA_BUILD_BENCH=OFF
    cmake --build build-fuzz -j "$jobs"
    bash scripts/fuzz.sh build-fuzz
fi
