#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer), writes their seed corpora with
# the bank builder (and the FLAC reader's with the FLAC encoder), and runs every target for a bounded time side by side. Fails on any finding:
# a crash, a sanitizer report, a leak, a hang (10 s on one input) or an allocation above 2 GiB.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 60)
# Environment: SB0_FUZZ_BUILD_DIR (default build-fuzz). The corpora grown by a run stay in
# $SB0_FUZZ_BUILD_DIR/fuzz-corpus, findings in $SB0_FUZZ_BUILD_DIR/fuzz-findings.
# JOBS (default: the number of processors) bounds the build's parallel jobs; the targets always
# run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
seconds=${1:-60}
build=${SB0_FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_extract fuzz_adpcm fuzz_records fuzz_wav_reader fuzz_bank_rewrite fuzz_bank_walk
  fuzz_flac_reader)

CC=clang CXX=clang++ cmake -S . -B "$build" -DSB0_BUILD_FUZZ=ON -DSB0_BUILD_TESTS=OFF -DSB0_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$JOBS" --target "${targets[@]}" make_fuzz_seeds make_flac_seeds

corpus=$build/fuzz-corpus
findings=$build/fuzz-findings
rm -rf "$corpus/seeds"
"$build/fuzz/make_fuzz_seeds" "$corpus/seeds"
"$build/fuzz/make_flac_seeds" "$corpus/seeds"
mkdir -p "$findings"

# The extraction and walk targets write their files into one scratch directory: keep it in memory
# when we can.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi

declare -A pids
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  mkdir -p "$corpus/$name"
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" \
    "$corpus/$name" "$corpus/seeds/$name" >"$build/fuzz-$name.log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  log=$build/fuzz-$name.log
  if wait "${pids[$t]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-14s %-6s %12s executions %8s exec/s  (%s s)\n' "$t" "$status" "${runs:-?}" \
    "${rate:-?}" "$seconds"
  if [[ $status != ok ]]; then
    grep -E 'ERROR|SUMMARY|fuzz_[a-z]+:|Test unit written' "$log" | head -20 || true
    echo "  full log: $log"
  fi
done
exit "$failed"
