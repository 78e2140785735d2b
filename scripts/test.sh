#!/usr/bin/env bash
# Builds the tool and its whole test suite (Release, warnings as errors) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${SB0_BUILD_DIR:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSB0_WERROR=ON "$@"
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
