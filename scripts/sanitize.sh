#!/usr/bin/env bash
# Builds the tool and the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (Debug, no recovery: the first report fails its test) and runs every test there, the tool's
# own process runs included.
#   scripts/sanitize.sh [extra cmake arguments]
# Environment: SB0_SANITIZE_BUILD_DIR (default build-asan); JOBS (default: the number of
# processors) bounds the parallel build jobs and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
build=${SB0_SANITIZE_BUILD_DIR:-build-asan}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSB0_SANITIZE=ON -DSB0_WERROR=ON "$@"
cmake --build "$build" --parallel "$JOBS"
# Leaks count as findings; a report ends the process with a failure status.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --parallel "$JOBS"
