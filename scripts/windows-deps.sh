#!/usr/bin/env bash
# The libraries of the Windows build that Debian ships no mingw-w64 build of: libsamplerate, which
# sb0 converts sounds with, and Nettle, whose SHA-256 the manifest of sb0 extract records. Each
# is cross-built from Debian's own source package, of the version of the host's -dev package (so
# the native and the Windows programs work alike), as a static library, and installed into a
# prefix of its own:
#   scripts/windows-deps.sh DIR     prefixes DIR/samplerate-<version> and DIR/nettle-<version>;
#                                   prints them, ;-separated (the -DSB0_WINDOWS_DEPS list), and
#                                   only that, on standard output (all else goes to standard
#                                   error)
# A prefix already complete is used as it is: no download, no build. Otherwise it runs
# `apt-get source`, which needs a deb-src line: when the apt sources have none that offers the
# package, it adds one in a file of its own, /etc/apt/sources.list.d/sb0decode-deb-src.sources
# (.list for one-line entries), made from the machine's own archive entries (the same URIs, suites
# and keys), and runs `apt-get update`; those two steps need root. It needs libsamplerate0-dev,
# nettle-dev, dpkg-dev, cmake, make, m4 and g++-mingw-w64-x86-64-posix. JOBS (default: the number
# of processors) bounds the builds' parallel jobs.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$(realpath -m "$1")
cd "$(dirname "$0")/.."
root=$(pwd)
JOBS=${JOBS:-$(nproc)}
say() { echo "windows-deps: $*" >&2; }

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

# Makes sure the apt sources offer Debian's source package $1 at version $2.
offer_source() {
  local package=$1 version=$2
  offers() { apt-cache showsrc --only-source "$package" 2>/dev/null | grep -qx "Version: $version"; }
  offers && return 0
  ((EUID == 0)) || {
    say "the apt sources offer no source of $package $version; run this once as root, so"
    say "that it can add a deb-src line for the machine's archive and run apt-get update"
    exit 2
  }
  local own=/etc/apt/sources.list.d/sb0decode-deb-src
  if [[ ! -f $own.sources && ! -f $own.list ]] &&
    ! grep -qsE '^[[:space:]]*(deb-src|Types:.*deb-src)' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    local deb822 one_line
    deb822=$(deb822_entries)
    one_line=$(one_line_entries)
    [[ -n $deb822$one_line ]] || {
      say "no apt source of type deb for this release to make a deb-src line from"
      exit 2
    }
    local header="# Added by sb0decode's scripts/windows-deps.sh, for apt-get source."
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
  offers || {
    say "the apt sources still offer no source of $package $version: they need a deb-src"
    say "line for the archive that its -dev package comes from"
    exit 1
  }
}

# Cross-builds one library: NAME (the prefix's stem), the host's -dev package whose version is
# built, the source package, and the function that builds the unpacked source SOURCE into PREFIX
# (it runs in the work directory). Prints the prefix on standard output.
cross_build() {
  local name=$1 dev=$2 package=$3 build=$4
  local version upstream prefix stamp work source
  version=$(dpkg-query -W -f='${source:Version}' "$dev" 2>/dev/null) || version=
  [[ -n $version ]] || {
    say "$dev is not installed (apt-get install $dev)"
    exit 2
  }
  upstream=${version%-*}
  upstream=${upstream#*:}
  prefix=$dir/$name-$upstream
  # The last step of a build writes this file: a prefix without it is the rest of a broken run.
  stamp=$prefix/.sb0-complete
  if [[ -f $stamp && $(<"$stamp") == "$version" ]]; then
    say "$package $version for mingw-w64 is built already ($prefix)"
    echo "$prefix"
    return
  fi
  offer_source "$package" "$version"
  work=$dir/$name-$upstream.work
  rm -rf "$prefix" "$work"
  mkdir -p "$work"
  say "fetching and unpacking Debian's source of $package $version"
  # As root apt would hand the download to its own user, who may not write here; it warns, then
  # downloads as root anyway.
  (cd "$work" && apt-get source -o APT::Sandbox::User=root --only-source "$package=$version") >&2
  source=$work/$package-$upstream
  [[ -d $source ]] || { say "$source was not unpacked"; exit 1; }
  say "cross-building it with mingw-w64 into $prefix"
  (cd "$work" && "$build" "$source" "$prefix") >&2
  echo "$version" >"$stamp"
  rm -rf "$work"
  say "$package $version for mingw-w64 is built ($prefix)"
  echo "$prefix"
}

build_samplerate() {
  local source=$1 prefix=$2
  [[ -f $source/CMakeLists.txt ]] || { say "$source holds no CMakeLists.txt"; exit 1; }
  cmake -S "$source" -B build -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON
  cmake --build build --parallel "$JOBS"
  cmake --install build
  [[ -f $prefix/lib/pkgconfig/samplerate.pc ]] || {
    say "the build installed no samplerate.pc"
    exit 1
  }
  # Its licence (BSD, 2 clauses) asks for its text beside every binary that holds it.
  install -D -m 644 "$source/COPYING" "$prefix/share/doc/libsamplerate/COPYING"
}

# Nettle's symmetric part only (no GMP): the hashes. A fat build picks the SHA-256 code of the
# processor it runs on (SHA extensions where there are some), as Debian's own build does.
build_nettle() {
  local source=$1 prefix=$2
  [[ -x $source/configure ]] || { say "$source holds no configure script"; exit 1; }
  mkdir build
  (cd build && "$source/configure" --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
    --prefix="$prefix" --disable-shared --enable-static --disable-public-key \
    --disable-documentation --disable-openssl --enable-fat)
  # The unpacked tree's time stamps may look older than its configure.ac: nothing is generated
  # again (autoconf need not be there).
  make -C build -j "$JOBS" AUTOCONF=true AUTOHEADER=true libnettle.a
  make -C build AUTOCONF=true AUTOHEADER=true install-headers install-static install-pkgconfig
  [[ -f $prefix/lib/pkgconfig/nettle.pc ]] || {
    say "the build installed no nettle.pc"
    exit 1
  }
  # It is dual-licensed, LGPL 3 or later or GPL 2 or later: the texts go beside the binary.
  local text
  for text in COPYING.LESSERv3 COPYINGv3 COPYINGv2; do
    install -D -m 644 "$source/$text" "$prefix/share/doc/nettle/$text"
  done
}

for tool in dpkg-source x86_64-w64-mingw32-gcc-posix cmake make m4; do
  command -v "$tool" >/dev/null || {
    say "$tool is missing (see scripts/prerequisites.txt)"
    exit 2
  }
done
samplerate=$(cross_build samplerate libsamplerate0-dev libsamplerate build_samplerate)
nettle=$(cross_build nettle nettle-dev nettle build_nettle)
echo "$samplerate;$nettle"
