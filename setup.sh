#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; "./setup.sh bench" adds those of
# the benchmarks (Google Benchmark is part of the build, the peer comparison needs the rest).
# As root it runs apt-get; otherwise it prints the apt-get line and stops.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config python3
    libeigen3-dev
    juce-modules-source juce-tools
    libasound2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxcomposite-dev libfreetype-dev libfontconfig1-dev
    libcurl4-gnutls-dev libpng-dev libjpeg-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    ngspice
    xvfb xauth
)
if [ "${1:-}" = "bench" ]; then
    # The circuit-simulated peers of ../shared/bench/peer_compare.sh, its host and its test signal.
    packages+=(guitarix-lv2 lilv-utils sox)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:"
    echo "  apt-get update && $line"
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$line
