#!/usr/bin/env bash
# Times a batch of 16 plug-ins against the sum of their single runs.
# The batch should take at most 0.6 of that sum with --jobs 2 on 2 cores.
# Usage: bash bench/batch_speed.sh [BUILD_DIR] [JOBS]   (after building kestrom-measure)
set -euo pipefail

build=${1:-build}
jobs=${2:-2}
measure="$build/bin/kestrom-measure"
effect=$(find "$build/fixtures" -maxdepth 4 -type d -name 'KestromFixtureEffect.vst3' | head -1)

plugins=(
    /usr/lib/ladspa/amp.so#amp_mono /usr/lib/ladspa/amp.so#amp_stereo
    /usr/lib/ladspa/delay.so /usr/lib/ladspa/filter.so#lpf /usr/lib/ladspa/filter.so#hpf
    http://lv2plug.in/plugins/eg-amp "$effect"
)
while ((${#plugins[@]} < 16)); do plugins+=("${plugins[@]:0:$((16 - ${#plugins[@]}))}"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

single=0
for i in "${!plugins[@]}"; do
    start=$(now)
    "$measure" "${plugins[$i]}" --quiet --json "$work/single-$i.json"
    single=$(awk -v s="$single" -v a="$start" -v b="$(now)" 'BEGIN { print s + b - a }')
done

mkdir "$work/batch"
start=$(now)
"$measure" --batch "${plugins[@]}" --jobs "$jobs" --out-dir "$work/batch" > "$work/batch.txt" 2>/dev/null || true
batch=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')

grep -c ' measured ' "$work/batch.txt" | xargs printf 'rows measured: %s of 16\n'
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'sum of 16 single runs: %.1f s\n' "$single"
printf 'batch of 16, --jobs %s: %.1f s\n' "$jobs" "$batch"
printf 'ratio: %.2f (goal at most 0.60)\n' "$(awk -v a="$batch" -v s="$single" 'BEGIN { print a / s }')"
