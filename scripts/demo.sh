#!/usr/bin/env bash
# Builds both programs, writes the demo bank, lists it with sb0, unpacks it into build/demo/out and
# writes its index page, build/demo/page/index.html, with sb0 extract --index.
# First installs the packages the build needs where they are missing (scripts/prerequisites.sh).
# JOBS (default: the number of processors) bounds the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
scripts/prerequisites.sh demo demo.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSB0_BUILD_TESTS=OFF >/dev/null
cmake --build build --target sb0decode sb0 make_demo_bank --parallel "$JOBS"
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
echo
echo "$ build/bin/sb0 extract -q -o build/demo/page --index build/demo/demo.sb0"
build/bin/sb0 extract -q -o build/demo/page --index build/demo/demo.sb0
echo "Open build/demo/page/index.html in a browser to see and play every sound."
