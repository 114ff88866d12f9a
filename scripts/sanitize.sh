#!/usr/bin/env bash
# Builds the whole project and runs the whole test suite under the
# sanitizers: ThreadSanitizer in build-tsan/, AddressSanitizer with
# UndefinedBehaviorSanitizer in build-asan/. Not part of CI: each build
# compiles JUCE once more and the suite runs several times slower.
#
#   bash scripts/sanitize.sh                 # both, thread first
#   bash scripts/sanitize.sh address         # one of them: thread or address
#   bash scripts/sanitize.sh thread -R App   # further arguments go to ctest
#
# JOBS sets the build's parallelism (default: every core). Every process the
# tests start (workers, kestrom-measure, coordinators) writes its sanitizer
# reports to files under <build>/sanitizer-logs/, since the workers' own
# stderr goes nowhere; the script prints them and fails when there are any,
# even if every test passed.
set -uo pipefail
cd "$(dirname "$0")/.."

which="${1:-both}"
if [[ $# -gt 0 ]]; then shift; fi
jobs="${JOBS:-$(nproc)}"

case "$which" in
    both) kinds=(thread address) ;;
    thread|address) kinds=("$which") ;;
    *) echo "usage: $0 [both|thread|address] [ctest arguments...]" >&2; exit 2 ;;
esac

failed=0

for kind in "${kinds[@]}"; do
    if [[ "$kind" == thread ]]; then
        dir=build-tsan
        flags=thread
    else
        dir=build-asan
        flags=address,undefined
    fi

    echo "=== $flags: building in $dir"
    mkdir -p "$dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROM_SANITIZE="$flags" \
          -DKESTROM_BUILD_BENCH=OFF -DKESTROM_FUZZ=OFF > "$dir/configure.log" 2>&1 \
        || { cat "$dir/configure.log"; exit 1; }
    cmake --build "$dir" --parallel "$jobs" || { echo "=== $flags: build failed"; failed=1; continue; }

    logs="$PWD/$dir/sanitizer-logs"
    rm -rf "$logs"
    mkdir -p "$logs"

    # Reports go to files named after each process; exitcode 0 for the
    # thread checker so that one race does not hide what follows it in the
    # same test (the log files still fail the run). handle_segv=0: the fault
    # fixture crashes its host on purpose and the tests expect signal 11,
    # not a sanitizer's report and exit status. A small quarantine of freed
    # blocks: the flood test reads the worker's resident memory, and the
    # default 256 MB of quarantined blocks would read as growth.
    export TSAN_OPTIONS="log_path=$logs/tsan:exitcode=0:second_deadlock_stack=1:history_size=4:handle_segv=0:suppressions=$PWD/scripts/tsan.supp"
    export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:handle_segv=0:quarantine_size_mb=16"
    export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/ubsan.supp"
    if [[ -f scripts/lsan.supp ]]; then
        export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
    fi

    echo "=== $flags: running the suite"
    # Sanitized code is slow and the time bounds of the tests are for a
    # plain build on a busy machine, so a few timing failures can be
    # expected here; the sanitizer reports are what this run is for.
    ctest --test-dir "$dir" --output-on-failure --timeout 3000 "$@"
    status=$?
    unset TSAN_OPTIONS ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

    reports=("$logs"/*)
    if [[ -e "${reports[0]}" ]]; then
        echo "=== $flags: sanitizer reports (${#reports[@]} files in $logs)"
        for file in "${reports[@]}"; do
            echo "--- $file"
            cat "$file"
        done
        failed=1
    else
        echo "=== $flags: no sanitizer reports"
    fi

    if [[ $status -ne 0 ]]; then
        echo "=== $flags: ctest failed (status $status)"
        failed=1
    fi
done

exit $failed
