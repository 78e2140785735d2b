#!/usr/bin/env bash
# Builds the tool and its whole test suite (Release, warnings as errors) and runs it. First
# installs the packages the build and the tests need where they are missing
# (scripts/prerequisites.sh).
#   scripts/test.sh [extra cmake arguments]
# Environment: SB0_BUILD_DIR (default build-test); JOBS (default: the number of processors)
# bounds the parallel build jobs and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
scripts/prerequisites.sh test test.sh
build=${SB0_BUILD_DIR:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSB0_WERROR=ON "$@"
cmake --build "$build" --parallel "$JOBS"
ctest --test-dir "$build" --output-on-failure --parallel "$JOBS"
