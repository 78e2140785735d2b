#!/usr/bin/env bash
# Builds the release packages from the sources with CPack (Release, warnings as errors) and puts
# them into build-package/:
#   sb0decode_<version>_<arch>.deb           Linux; its run-time dependencies found by dpkg-shlibdeps
#   sb0decode-<version>-Linux-<cpu>.tar.gz   Linux; bin/, share/man/, share/doc/, the completion
#   sb0decode-<version>-win64.zip            with --windows: the mingw-w64 cross build's two
#                                            statically linked .exe files, the documents and
#                                            licenses/ (of the libraries linked in)
#
#   scripts/package.sh [--windows]
#
# Needs cmake, g++, pkg-config, libsamplerate0-dev, libflac-dev, nettle-dev, libcli11-dev,
# nlohmann-json3-dev and dpkg-dev (dpkg-shlibdeps); --windows also g++-mingw-w64-x86-64-posix and
# m4 (it takes the two header-only libraries from the host) and cross-builds libsamplerate,
# libFLAC and Nettle into build-package/windows-deps once (scripts/windows-deps.sh, which may need
# root the first time). The build trees are build-package/linux and build-package/windows; the
# packages of an earlier run are removed first. Prints the path of every package it makes. JOBS
# (default: the number of processors) bounds the build's parallel jobs. The Linux programs are
# built with SB0_HARDEN.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=0
for arg in "$@"; do
  case $arg in
    --windows) windows=1 ;;
    -h | --help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "package: unknown argument \"$arg\" (usage: scripts/package.sh [--windows])" >&2; exit 2 ;;
  esac
done

out=$(pwd)/build-package
JOBS=${JOBS:-$(nproc)}
mkdir -p "$out"
rm -f "$out"/sb0decode[-_]*.deb "$out"/sb0decode-*.tar.gz "$out"/sb0decode-*.zip

# package BUILD_DIR [cmake arguments]: configures and builds one tree, lets CPack make its
# packages in BUILD_DIR/packages and moves them into build-package/.
package() {
  local build=$1
  shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSB0_WERROR=ON -DSB0_BUILD_TESTS=OFF \
    -DSB0_HARDEN=ON "$@" >/dev/null
  cmake --build "$build" --parallel "$JOBS"
  rm -rf "$build/packages"
  (cd "$build" && cpack -B "$build/packages")
  local file
  for file in "$build"/packages/sb0decode*.{deb,tar.gz,zip}; do
    [[ -f $file ]] || continue
    mv "$file" "$out/"
    echo "package: $out/${file##*/}"
  done
}

command -v dpkg-shlibdeps >/dev/null || {
  echo "package: dpkg-shlibdeps is missing (apt-get install dpkg-dev)" >&2
  exit 2
}
package "$out/linux"

if ((windows)); then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || {
    echo "package: x86_64-w64-mingw32-g++-posix is missing (apt-get install g++-mingw-w64-x86-64-posix)" >&2
    exit 2
  }
  deps=$(scripts/windows-deps.sh "$out/windows-deps")
  package "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64-x86_64.cmake" \
    -DSB0_WINDOWS_DEPS="$deps"
fi
