#!/usr/bin/env bash
# Builds the tool, writes the demo bank and unpacks it into build/demo/out.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSB0_BUILD_TESTS=OFF >/dev/null
cmake --build build --target sb0decode make_demo_bank --parallel
mkdir -p build/demo
build/tools/make_demo_bank build/demo
build/src/app/sb0decode build/demo/demo.sb0 build/demo/out
echo
ls -l build/demo/out
