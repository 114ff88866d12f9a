#!/usr/bin/env bash
# Builds the worker and the command line (Release) and measures the project's
# own effect fixture: prints a summary and writes the whole report as JSON.
# Extra arguments go to kestrom-measure (see kestrom-measure --help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target kestrom-measure

build/bin/kestrom-measure "$@"
