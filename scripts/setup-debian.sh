#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12
# (chromium: the tests open the HTML report in it, headless; ladspa-sdk and
# lv2-examples: small third-party plug-ins the tests measure, and ladspa.h).
# Harmless when the packages are already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source juce-modules-source-data
    libx11-dev libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
    libflac-dev libvorbis-dev libogg-dev
    libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev libfftw3-dev
    libexpat1-dev
    ladspa-sdk lv2-examples
    chromium
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
