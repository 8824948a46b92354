#!/usr/bin/env bash
# Sets up the machine and builds the installable add-on zip in dist/.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target zip
ls dist/*.zip
