#!/usr/bin/env bash
# Builds the project (Release) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh

# The worker only talks to a coordinator: started by hand it must end at once,
# cleanly and silently.
if output=$(timeout 10 build/bin/kestrom-bench 2>&1) && [[ -z "$output" ]]; then
    echo "kestrom-bench started and ended cleanly (exit 0, no output)."
else
    echo "kestrom-bench did not end cleanly: ${output}" >&2
    exit 1
fi
