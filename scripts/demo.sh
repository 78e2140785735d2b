#!/usr/bin/env bash
# Builds both programs, writes the demo bank, lists it with sb0 and unpacks it into build/demo/out.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSB0_BUILD_TESTS=OFF >/dev/null
cmake --build build --target sb0decode sb0 make_demo_bank --parallel
mkdir -p build/demo
build/tools/make_demo_bank build/demo
echo
echo "The programs: build/bin/sb0decode and build/bin/sb0"
echo
echo "$ build/bin/sb0 list build/demo/demo.sb0"
build/bin/sb0 list build/demo/demo.sb0
echo
echo "$ build/bin/sb0decode build/demo/demo.sb0 build/demo/out"
build/bin/sb0decode build/demo/demo.sb0 build/demo/out
echo
ls -l build/demo/out
