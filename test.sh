#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the engine tests and the module tests, then the
# engine tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target briefly.
# The first ctest run includes the end-to-end tests in a real Kodi under Xvfb (label kodi); PELMORA_SKIP_REAL_KODI=1
# skips those for a quick local run.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELMORA_SANITIZE=ON -DPELMORA_ENGINE_ONLY=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

tools/fuzz.sh 20
tools/check_sources.sh
