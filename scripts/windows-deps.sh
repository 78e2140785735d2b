#!/usr/bin/env bash
# The libraries of the Windows build that Debian ships no mingw-w64 build of: libsamplerate,
# which sb0 converts sounds with, libFLAC, which it writes and reads FLAC files with, and Nettle,
# whose SHA-256 the manifest of sb0 extract records. Each is cross-built from Debian's own source
# package, of the version of the host's -dev package (libsamplerate0-dev, libflac-dev,
# nettle-dev: so the native and the Windows programs convert, encode and hash alike), as a static
# library, and installed into a prefix of its own:
#   scripts/windows-deps.sh DIR     prefixes DIR/samplerate-<version>, DIR/flac-<version> and
#                                   DIR/nettle-<version>; prints them as one CMake list (joined
#                                   by ';'), and only that, on standard output (all else goes to
#                                   standard error)
# A prefix already complete is used as it is: no download, no build. Otherwise it runs
# `apt-get source`, which needs a deb-src line: when the apt sources have none that offers the
# package, it adds one in a file of its own, /etc/apt/sources.list.d/sb0decode-deb-src.sources
# (.list for one-line entries), made from the machine's own archive entries (the same URIs, suites
# and keys), and runs `apt-get update`; those two steps need root. It needs libsamplerate0-dev,
# libflac-dev, nettle-dev, dpkg-dev, cmake, make, m4 and g++-mingw-w64-x86-64-posix. JOBS
# (default: the number of processors) bounds the builds' parallel jobs.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$(realpath -m "$1")
cd "$(dirname "$0")/.."
root=$(pwd)
JOBS=${JOBS:-$(nproc)}
say() { echo "windows-deps: $*" >&2; }

for tool in dpkg-source x86_64-w64-mingw32-gcc-posix cmake make m4; do
  command -v "$tool" >/dev/null || {
    say "$tool is missing (see scripts/prerequisites.txt)"
    exit 2
  }
done

# deb-src entries for the machine's own archive, one for every enabled entry of type deb whose
# suites are of this release (bookworm, bookworm-updates, ...): the entry as it is, with its type
# made deb-src. Other archives (a vendor's, say) often offer no sources, and are left out.
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}") || codename=
# deb822 stanzas of the .sources files.
deb822_entries() {
  local files=(/etc/apt/sources.list.d/*.sources)
  [[ -e ${files[0]} ]] || return 0
  awk -v codename="$codename" '
    function flush() {
      if (stanza != "" && types ~ /(^| )deb( |$)/ && enabled != "no" && suites_match) {
        if (printed) printf "\n"
        printf "%s", stanza
        printed = 1
      }
      stanza = ""; types = ""; enabled = ""; suites_match = 0
    }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[^ \t]/ {
      field = tolower($1); sub(/:$/, "", field)
      value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (field == "types") { types = value; $0 = "Types: deb-src" }
      if (field == "enabled") enabled = tolower(value)
      if (field == "suites") {
        n = split(value, suite, /[ \t]+/)
        for (i = 1; i <= n; i++)
          if (codename == "" || suite[i] == codename || index(suite[i], codename "-") == 1)
            suites_match = 1
      }
    }
    { stanza = stanza $0 "\n" }
    END { flush() }' "${files[@]}"
}
# One-line entries, deb [options] URI SUITE COMPONENT..., of sources.list and the .list files.
one_line_entries() {
  local list
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $list ]] || continue
    awk -v codename="$codename" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
        suite = $(i + 1)
        if (codename == "" || suite == codename || index(suite, codename "-") == 1) {
          sub(/deb/, "deb-src"); print
        }
      }' "$list"
  done
}

# offers_source SOURCE VERSION: whether apt offers that version of the source package.
offers_source() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | grep -qx "Version: $2"
}

# make_source_offered SOURCE VERSION: adds the machine's archive as deb-src where the apt
# sources offer no source of the package yet (as root), once for all packages.
make_source_offered() {
  offers_source "$1" "$2" && return 0
  ((EUID == 0)) || {
    say "the apt sources offer no source of $1 $2; run this once as root, so"
    say "that it can add a deb-src line for the machine's archive and run apt-get update"
    exit 2
  }
  local own=/etc/apt/sources.list.d/sb0decode-deb-src
  if [[ ! -f $own.sources && ! -f $own.list ]] &&
    ! grep -qsE '^[[:space:]]*(deb-src|Types:.*deb-src)' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    local deb822 one_line header
    deb822=$(deb822_entries)
    one_line=$(one_line_entries)
    [[ -n $deb822$one_line ]] || {
      say "no apt source of type deb for this release to make a deb-src line from"
      exit 2
    }
    header="# Added by sb0decode's scripts/windows-deps.sh, for apt-get source."
    if [[ -n $deb822 ]]; then
      say "adding the source packages of the machine's archive: $own.sources"
      printf '%s\n%s\n' "$header" "$deb822" >"$own.sources"
    fi
    if [[ -n $one_line ]]; then
      say "adding the source packages of the machine's archive: $own.list"
      printf '%s\n%s\n' "$header" "$one_line" >"$own.list"
    fi
  fi
  say "apt-get update, for the source package lists"
  DEBIAN_FRONTEND=noninteractive apt-get update >&2
  offers_source "$1" "$2" || {
    say "the apt sources still offer no source of $1 $2: they need a deb-src"
    say "line for the archive that its -dev package comes from"
    exit 1
  }
}

# cmake_build TREE PREFIX WORK CMAKE_ARGUMENT...: a source tree built and installed with CMake.
cmake_build() {
  local tree=$1 prefix=$2 work=$3
  shift 3
  [[ -f $tree/CMakeLists.txt ]] || { say "$tree holds no CMakeLists.txt"; exit 1; }
  cmake -S "$tree" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF "$@" >&2
  cmake --build "$work/build" --parallel "$JOBS" >&2
  cmake --install "$work/build" >&2
}

# autotools_build TREE PREFIX WORK CONFIGURE_ARGUMENT... -- MAKE_TARGET...: a source tree built
# with its own configure script and make. The unpacked tree's time stamps may look older than
# its configure.ac: nothing is generated again (autoconf need not be there).
autotools_build() {
  local tree=$1 prefix=$2 work=$3
  shift 3
  [[ -x $tree/configure ]] || { say "$tree holds no configure script"; exit 1; }
  local configure=()
  while [[ $1 != -- ]]; do configure+=("$1"); shift; done
  shift
  mkdir -p "$work/build"
  (cd "$work/build" && "$tree/configure" --host=x86_64-w64-mingw32 \
    CC=x86_64-w64-mingw32-gcc-posix --prefix="$prefix" --disable-shared --enable-static \
    "${configure[@]}") >&2
  make -C "$work/build" -j "$JOBS" AUTOCONF=true AUTOHEADER=true "$@" >&2
}

# cross_build DEV_PACKAGE SOURCE NAME BUILD LICENCE... -- BUILD_ARGUMENT...: builds the source
# package of the installed DEV_PACKAGE's version into DIR/NAME-<version> with BUILD (cmake_build
# or autotools_build) and prints that prefix. Each LICENCE (a file of the source) goes to
# share/doc/SOURCE/ there: the libraries' licences ask for their text beside every binary that
# holds them.
cross_build() {
  local dev=$1 source=$2 name=$3 build=$4
  shift 4
  local licences=()
  while [[ $1 != -- ]]; do licences+=("$1"); shift; done
  shift
  local version upstream
  version=$(dpkg-query -W -f='${source:Version}' "$dev" 2>/dev/null) || version=
  [[ -n $version ]] || {
    say "$dev is not installed (apt-get install $dev)"
    exit 2
  }
  upstream=${version%-*}
  upstream=${upstream#*:}
  local prefix=$dir/$name-$upstream
  # The last step of a build writes this file: a prefix without it is the rest of a broken run.
  local stamp=$prefix/.sb0-complete
  if [[ -f $stamp && $(<"$stamp") == "$version" ]]; then
    say "$source $version for mingw-w64 is built already ($prefix)"
    echo "$prefix"
    return 0
  fi
  make_source_offered "$source" "$version"

  local work=$dir/$name-$upstream.work
  rm -rf "$prefix" "$work"
  mkdir -p "$work"
  say "fetching and unpacking Debian's source of $source $version"
  # As root apt would hand the download to its own user, who may not write here; it warns, then
  # downloads as root anyway.
  (cd "$work" && apt-get source -o APT::Sandbox::User=root --only-source "$source=$version") >&2
  local tree=$work/$source-$upstream
  [[ -d $tree ]] || { say "$tree was not unpacked"; exit 1; }

  say "cross-building it with mingw-w64 into $prefix"
  "$build" "$tree" "$prefix" "$work" "$@"
  local licence
  for licence in "${licences[@]}"; do
    install -D -m 644 "$tree/$licence" "$prefix/share/doc/$source/${licence##*/}"
  done
  echo "$version" >"$stamp"
  rm -rf "$work"
  say "$source $version for mingw-w64 is built ($prefix)"
  echo "$prefix"
}

# libsamplerate: its licence is BSD (2 clauses).
samplerate=$(cross_build libsamplerate0-dev libsamplerate samplerate cmake_build COPYING -- \
  -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON)
[[ -f $samplerate/lib/pkgconfig/samplerate.pc ]] || {
  say "the build installed no samplerate.pc"
  exit 1
}
# libFLAC alone, the C library (BSD, 3 clauses: COPYING.Xiph), without Ogg. Its stack protector
# and fortified string functions would need mingw-w64's libssp in every program that links it,
# which its flac.pc does not say; the project's own hardening covers its code.
flac=$(cross_build libflac-dev flac flac cmake_build COPYING.Xiph -- \
  -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DINSTALL_MANPAGES=OFF -DINSTALL_CMAKE_CONFIG_MODULE=OFF -DWITH_OGG=OFF \
  -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF)
[[ -f $flac/lib/pkgconfig/flac.pc ]] || {
  say "the build installed no flac.pc"
  exit 1
}
# Nettle's symmetric part alone (no GMP): the hashes. It is dual-licensed, LGPL 3 or later or GPL
# 2 or later, so each text goes beside the binary. A fat build picks the SHA-256 code of the
# processor it runs on (its SHA extensions where there are some), as Debian's own build does; its
# assembly is made with m4.
nettle=$(cross_build nettle-dev nettle nettle autotools_build COPYING.LESSERv3 COPYINGv3 \
  COPYINGv2 -- --disable-public-key --disable-documentation --disable-openssl --enable-fat -- \
  libnettle.a install-headers install-static install-pkgconfig)
[[ -f $nettle/lib/pkgconfig/nettle.pc ]] || {
  say "the build installed no nettle.pc"
  exit 1
}
echo "$samplerate;$flac;$nettle"
