#!/usr/bin/env bash
# The Windows build: cross-builds the tool and its unit tests with mingw-w64, runs the unit tests
# under Wine, then runs the process tests (tests/e2e, tests/hostile and the companion's, host
# programs) against the Windows executables.
# It installs no package, but its first run in a build tree cross-builds libsamplerate and
# libFLAC from Debian's source packages (scripts/windows-deps.sh, into <build tree>/deps): that
# runs `apt-get source`, and when the apt sources offer no sources yet, adds a deb-src line for
# the machine's own archive to them and runs `apt-get update`, as root. It needs
# g++-mingw-w64-x86-64-posix wine64 wine dpkg-dev (and the native build's cmake, g++, make,
# googletest, pkg-config, libsamplerate0-dev and libflac-dev packages, and libcli11-dev and
# nlohmann-json3-dev, header-only libraries that the cross build takes from the host).
#   scripts/windows-test.sh            build tree: build-windows (SB0_WIN_BUILD_DIR overrides it)
# JOBS (default: the number of processors) bounds the parallel build jobs and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${SB0_WIN_BUILD_DIR:-build-windows}")
cross=$build/cross
host=$build/e2e-host
JOBS=${JOBS:-$(nproc)}

case $build in
  *' '*) echo "windows-test: the build directory may not hold a blank: $build" >&2; exit 2 ;;
esac
for tool in x86_64-w64-mingw32-g++-posix wine wineserver setarch; do
  command -v "$tool" >/dev/null || {
    echo "windows-test: $tool is missing (apt-get install g++-mingw-w64-x86-64-posix wine64 wine)" >&2
    exit 2
  }
done
wine=$(command -v wine)

# One Wine prefix per build tree, so that a run never depends on the user's own ~/.wine.
# mscoree and mshtml off: the prefix set-up then does not ask to install Mono or Gecko.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=${HOME:-$build}
mkdir -p "$WINEPREFIX"

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f s", b - a }'; }

# A persistent wineserver makes every later Wine start cheap. It keeps the standard streams it
# was started with, so they go to /dev/null: a pipe reader would otherwise wait for it forever.
stop_wineserver() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wineserver EXIT
start=$(seconds)
# A server still running for this prefix (a run that was killed) is taken over, and stopped too.
wineserver -p </dev/null >/dev/null 2>&1 || true
"$wine" wineboot --init </dev/null >/dev/null 2>&1
echo "windows-test: Wine prefix ready in $(elapsed "$start") ($WINEPREFIX)"

# The cross-built libraries: built once per build tree, then taken as they are.
start=$(seconds)
deps=$(scripts/windows-deps.sh "$build/deps")
echo "windows-test: libraries for mingw-w64 ready in $(elapsed "$start") ($deps)"

start=$(seconds)
cmake -S "$root" -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSB0_WERROR=ON -DSB0_WINDOWS_DEPS="$deps"
cmake --build "$cross" --parallel "$JOBS"
echo "windows-test: cross build done in $(elapsed "$start")"

exe=$cross/bin/sb0decode.exe
companion=$cross/bin/sb0.exe
for built in "$exe" "$companion"; do
  [[ -f $built ]] || { echo "windows-test: $built was not built" >&2; exit 1; }
done

start=$(seconds)
# A test executable that Wine fails to start at all (seen once in many runs, with no output and
# exit in 0.01 s, before Wine was started with randomisation off) is run once more; a test that
# fails twice fails the run.
ctest --test-dir "$cross" --output-on-failure --parallel "$JOBS" --repeat until-pass:2
echo "windows-test: unit tests under Wine done in $(elapsed "$start")"

# The end-to-end harness runs on the host and starts the Windows executable through Wine; it
# starts the launcher by its path, without a PATH search. Wine runs with address space
# randomisation off, as in the cross build's ctest (cmake/mingw-w64-x86_64.cmake says why): a
# start that fails under it exits 1 without output, like a failing program.
start=$(seconds)
cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=Release -DSB0_WERROR=ON \
  -DSB0_E2E_TOOL="$exe" -DSB0_E2E_COMPANION="$companion" -DSB0_E2E_TOOL_IS_WINDOWS=ON \
  -DSB0_LAUNCHER="$(command -v env) WINEDEBUG=-all WINEPREFIX=$WINEPREFIX $(command -v setarch) x86_64 -R $wine"
# Only the suites that run the tool as a process; the host's own unit tests are the native
# suite's business.
cmake --build "$host" --parallel "$JOBS" --target e2e_test hostile_test commands_e2e_test \
  check_predicts_test check_memory_test extract_e2e_test replace_e2e_test repack_e2e_test \
  mod_folder_e2e_test names_agree_e2e_test extract_agrees_e2e_test report_e2e_test \
  extract_index_e2e_test find_same_as_e2e_test flac_e2e_test native_e2e_test
for suite in e2e hostile; do
  ctest --test-dir "$host/tests/$suite" --output-on-failure --parallel "$JOBS"
done
# The companion's process tests (its unit tests are the native suite's): list, find and check,
# what check predicts held against what the Windows tool does with the same bank, extract and
# cat, the index page's rows and find --same-as, replace, and --format flac.
ctest --test-dir "$host/tests/sb0" --output-on-failure --parallel "$JOBS" \
  -R '^(CommandsTest|Check[A-Za-z]*Test|ExtractTest|ExtractAgreesTest|ExtractIndexTest|FindSameAsTest|ReportTest|ReplaceTest|RepackRunTest|ModFolderTest|NamesAgree|NativeTest|FlacTest)\.'
echo "windows-test: end-to-end tests under Wine done in $(elapsed "$start")"
