#!/usr/bin/env bash
# Installs the Debian packages the add-on is built and tested with (only the missing ones).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 python3-dev
  libcurl4-openssl-dev libsqlite3-dev zlib1g-dev libutf8proc-dev libpcre2-dev libssl-dev
  libzip-dev libpugixml-dev
  googletest libgtest-dev python3-pytest python3-bs4 python3-pil openssl
  python3-requests  # benchmarks only: the reference the HTTP client is measured against
  clang libclang-rt-14-dev
  kodi kodi-inputstream-ffmpegdirect xvfb  # the end-to-end tests in a real Kodi under a virtual X server
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
