#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each
# for a while; a finding fails the run. The engines' targets are in src/engine; those of the add-on's modules
# (fuzz/) embed the interpreter, which keeps its allocations alive by design, so they run without leak
# detection. A target's seed inputs (fuzz/seeds/<target>/) and dictionary (fuzz/<target>.dict) are used when
# present. Usage: tools/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_ENGINE_ONLY=OFF \
  -DPELMORA_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz_targets -j "$(nproc)"
mkdir -p build-fuzz/corpus
for binary in $(find build-fuzz/src/engine build-fuzz/fuzz -maxdepth 1 -type f -name '*_fuzz' | sort); do
  name=$(basename "$binary")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  options=()
  [ -f "fuzz/$name.dict" ] && options+=("-dict=fuzz/$name.dict")
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  leaks=1
  [[ $binary == build-fuzz/fuzz/* ]] && leaks=0
  echo "fuzzing $name for ${seconds}s"
  ASAN_OPTIONS="detect_leaks=$leaks${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
    "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=0 "${options[@]}" \
    "$corpus" "${seeds[@]}" > "build-fuzz/$name.log" 2>&1 || { tail -50 "build-fuzz/$name.log"; exit 1; }
done
