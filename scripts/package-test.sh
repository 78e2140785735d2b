#!/usr/bin/env bash
# Builds every package (scripts/package.sh --windows) and tries each one as a user would:
#   .deb     its control fields (version, dependencies on libc, the GCC run-time, libsamplerate0,
#            libFLAC and libnettle8 only), its files unpacked with dpkg-deb -x into a scratch root, the programs run from there on
#            the demo bank, the man pages through mandoc's lint, lintian (no error and no
#            warning) and the hardening of the programs, the bash completion's test;
#   .tar.gz  the same files under one top folder, the programs run on the demo bank;
#   .zip     its listing (the licences of libsamplerate, libFLAC and Nettle beside the documents), both
#            executables (PE32+,
#            no DLL beyond the system's) run under Wine on the demo bank.
# Every run of a packaged program must give the same console output and the same WAV files as
# the build tree's own sb0decode, and sb0 extract --format flac must write files flac -t passes.
# Installs nothing; it needs what scripts/package.sh and scripts/windows-test.sh need, and
# mandoc, lintian, unzip, file and flac.
#   scripts/package-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build-package

scripts/package.sh --windows

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/linux/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$out/sb0decode_${version}_${arch}.deb
tgz=$out/sb0decode-$version-Linux-$(uname -m).tar.gz
zip=$out/sb0decode-$version-win64.zip
for package in "$deb" "$tgz" "$zip"; do
  [[ -f $package ]] || { echo "package-test: $package was not made" >&2; exit 1; }
  printf 'package-test: %s (%s bytes)\n' "${package##*/}" "$(stat -c %s "$package")"
done

failed=0
fail() { echo "package-test: FAIL: $*" >&2; failed=1; }
ok() { echo "package-test: ok: $*"; }

scratch=$out/try
rm -rf "$scratch"
mkdir -p "$scratch/demo"
"$out/linux/tools/make_demo_bank" "$scratch/demo"

# The reference: the build tree's sb0decode on the demo bank, run from the bank's directory.
(cd "$scratch/demo" && "$out/linux/bin/sb0decode" demo.sb0 out-reference >../reference.txt)
reference_files=$(cd "$scratch/demo/out-reference" && ls)
[[ -n $reference_files ]] || { echo "package-test: the reference run wrote no file" >&2; exit 1; }

# same_run NAME CONSOLE_FILE OUTDIR: the console output and the WAV files equal the reference's.
same_run() {
  if ! cmp -s "$scratch/reference.txt" "$2"; then
    fail "$1: its console output differs from the build tree's sb0decode:"
    diff <(od -c "$scratch/reference.txt") <(od -c "$2") >&2 || true
  elif ! diff -r "$scratch/demo/out-reference" "$scratch/demo/$3" >&2; then
    fail "$1: its WAV files differ from the build tree's sb0decode"
  else
    ok "$1 writes the same $(wc -w <<<"$reference_files") WAV files as the build tree"
  fi
}

# try_programs NAME BIN_DIR SUFFIX [LAUNCHER...]: sb0 --version, sb0 check and sb0decode on the
# demo bank; SUFFIX ends the programs' file names (.exe on Windows).
try_programs() {
  local name=$1 bin=$2 suffix=$3 got
  shift 3
  got=$(cd "$scratch/demo" && "$@" "$bin/sb0$suffix" --version | tr -d '\r') || fail "$name: sb0 --version exits $?"
  [[ $got == "sb0 $version" ]] || fail "$name: sb0 --version prints \"$got\", not \"sb0 $version\""
  if (cd "$scratch/demo" && "$@" "$bin/sb0$suffix" check demo.sb0 >/dev/null); then
    ok "$name: sb0 check passes the demo bank"
  else
    fail "$name: sb0 check on the demo bank exits $?"
  fi
  (cd "$scratch/demo" && "$@" "$bin/sb0decode$suffix" demo.sb0 "out-$name" >"../$name.txt") ||
    fail "$name: sb0decode exits $?"
  same_run "$name" "$scratch/$name.txt" "out-$name"
  # FLAC through the packaged libFLAC (or the one linked in): flac -t checks each file's MD5.
  if (cd "$scratch/demo" && "$@" "$bin/sb0$suffix" extract -q --format flac -o "flac-$name" demo.sb0); then
    for f in "$scratch/demo/flac-$name"/demo/*.flac; do
      flac -t -s "$f" || fail "$name: sb0 extract --format flac wrote $f, which flac -t refuses"
    done
    ok "$name: sb0 extract --format flac writes files flac -t passes"
  else
    fail "$name: sb0 extract --format flac on the demo bank exits $?"
  fi
}

# The .deb.
fields=$(dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends)
echo "$fields"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail ".deb: Version is not $version"
[[ $(dpkg-deb -f "$deb" Maintainer) == "the sb0decode developers <sb0decode@example.org>" ]] ||
  fail ".deb: unexpected Maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
[[ -n $depends ]] || fail ".deb: no Depends field (dpkg-shlibdeps did not run)"
IFS=',' read -r -a dependencies <<<"$depends"
samplerate=0
nettle=0
flac=
for dependency in "${dependencies[@]}"; do
  name=$(awk '{ print $1 }' <<<"$dependency")
  case $name in
    libc6 | libgcc-s1 | libstdc++6) ;;
    libsamplerate0) samplerate=1 ;;
    libflac[0-9]*) flac=$name ;;
    libnettle8) nettle=1 ;;
    *) fail ".deb: depends on $name, more than libc, the GCC run-time, libsamplerate0, libFLAC and libnettle8" ;;
  esac
done
dpkg-deb -x "$deb" "$scratch/deb-root"
# A program that needs the shared libsamplerate does not start where the package manager did not
# install it. (The linker keeps the library only when a program calls into it.)
needed=$(readelf -dW "$scratch"/deb-root/usr/bin/*)
if [[ $needed == *'Shared library: [libsamplerate.so.0]'* ]] && ((!samplerate)); then
  fail ".deb: its programs need libsamplerate.so.0, but it does not depend on libsamplerate0"
fi
if [[ $needed == *'Shared library: [libnettle.so.8]'* ]] && ((!nettle)); then
  fail ".deb: its programs need libnettle.so.8, but it does not depend on libnettle8"
fi
# libFLAC.so.N comes in the package libflacN; sb0 needs it for --format flac and for the FLAC
# files replace takes.
flac_soname=$(sed -n 's/.*Shared library: \[libFLAC\.so\.\([0-9]*\)\].*/\1/p' <<<"$needed" | sort -u)
[[ -n $flac_soname ]] || fail ".deb: sb0 does not link libFLAC, which --format flac needs"
if [[ $flac != "libflac$flac_soname" ]]; then
  fail ".deb: its programs need libFLAC.so.$flac_soname, but it does not depend on libflac$flac_soname"
fi
top=$(ls -A "$scratch/deb-root")
[[ $top == usr ]] || fail ".deb: installs outside /usr: $top"
tests/packaging/install_tree_test.sh "$root" "$version" "$scratch/deb-root/usr" || failed=1
try_programs deb "$scratch/deb-root/usr/bin" ""
mkdir -p "$scratch/man"
for page in "$scratch"/deb-root/usr/share/man/man1/*.1.gz; do
  name=${page##*/}
  gzip -dc "$page" >"$scratch/man/${name%.gz}"
done
if mandoc -T lint -W warning "$scratch"/man/*.1; then
  ok ".deb: the man pages pass mandoc -T lint -W warning"
else
  fail ".deb: mandoc finds faults in the man pages"
fi

# lintian, as a Debian archive judges a package: no error and no warning. Its hardening tags are
# only informational, so the flags of the package build (SB0_HARDEN) are also read from the
# programs themselves: a position-independent executable, read-only relocations bound at start-up,
# the stack protector, control-flow protection, and fortified calls (__*_chk, __open_2).
lintian_log=$scratch/lintian.txt
if lintian --fail-on error,warning --info "$deb" >"$lintian_log" 2>&1; then
  ok ".deb: lintian finds no error and no warning"
else
  fail ".deb: lintian:"
  grep -v '^N:' "$lintian_log" >&2 || true
fi
if hardening=$(grep -E '^[EWI]: sb0decode: hardening-' "$lintian_log" |
  grep -v 'hardening-no-fortify-functions \[usr/bin/sb0decode\]'); then
  fail ".deb: lintian's hardening tags: $hardening"
fi
fortified=0
for program in sb0decode sb0; do
  binary=$scratch/deb-root/usr/bin/$program
  missing=()
  [[ $(readelf -h "$binary") == *"DYN (Position-Independent Executable file)"* ]] || missing+=(PIE)
  readelf -lW "$binary" | grep -q GNU_RELRO || missing+=(relro)
  readelf -dW "$binary" | grep -Eq 'FLAGS.*\bNOW\b' || missing+=(now)
  symbols=$(nm -D "$binary")
  grep -q ' U __stack_chk_fail' <<<"$symbols" || missing+=(stack-protector)
  # -fcf-protection: the system's start files carry no CET property, so the program's own note
  # cannot show it; its functions' endbr64 landing pads do (the start files bring a handful).
  (($(objdump -d "$binary" | grep -c endbr64) > 50)) || missing+=(cf-protection)
  if grep -Eq ' U (__[a-z0-9_]+_chk|__open_2)@' <<<"$symbols"; then fortified=$((fortified + 1)); fi
  if ((${#missing[@]})); then
    fail ".deb: $program is built without ${missing[*]}"
  else
    ok ".deb: $program is PIE, relro, now, with stack protector and control-flow protection"
  fi
done
# A program whose buffer calls all have sizes the compiler proves safe has no fortified call left,
# so fortification is judged over both programs together.
((fortified > 0)) || fail ".deb: no fortified call in either program (_FORTIFY_SOURCE)"
tests/packaging/completion_test.sh "$scratch/deb-root/usr/share/bash-completion/completions/sb0" ||
  failed=1

# The .tar.gz: one top folder named like the package.
mkdir -p "$scratch/tgz"
tar -xzf "$tgz" -C "$scratch/tgz"
top=$(ls -A "$scratch/tgz")
[[ $top == "sb0decode-$version-Linux-$(uname -m)" ]] || fail ".tar.gz: unexpected top level: $top"
tests/packaging/install_tree_test.sh "$root" "$version" "$scratch/tgz/$top" || failed=1
try_programs tgz "$scratch/tgz/$top/bin" ""

# The .zip: exactly the two executables, the documents and the licences of the libraries linked
# in, in one top folder.
unzip -l "$zip"
folder=sb0decode-$version-win64
expected=$(
  printf '%s\n' "$folder/sb0decode.exe" "$folder/sb0.exe" "$folder/README.md" "$folder/LICENSE" \
    "$folder/CHANGELOG.md" "$folder/licenses/libsamplerate.txt" "$folder/licenses/libFLAC.txt" \
    "$folder/licenses/nettle-COPYING.LESSERv3.txt" "$folder/licenses/nettle-COPYINGv3.txt" \
    "$folder/licenses/nettle-COPYINGv2.txt"
  for doc in docs/*.md; do echo "$folder/$doc"; done
)
listed=$(unzip -Z1 "$zip" | grep -v '/$')
if [[ $(LC_ALL=C sort <<<"$listed") != $(LC_ALL=C sort <<<"$expected") ]]; then
  fail ".zip: its files differ from the expected ones (< expected, > in the zip):"
  diff <(LC_ALL=C sort <<<"$expected") <(LC_ALL=C sort <<<"$listed") >&2 || true
fi
unzip -q "$zip" -d "$scratch/zip"
windows=$scratch/zip/$folder
for file in README.md LICENSE CHANGELOG.md docs/*.md; do
  cmp -s "$file" "$windows/$file" || fail ".zip: $file differs from the source tree's"
done
# check_licence LIBRARY CACHE_PREFIX SOURCE_TEXT: the zip's licenses/LIBRARY.txt is the licence
# text of the source that sb0.exe's static library was built from (under the prefix that
# pkg-config gave the build, a cache entry), a BSD licence.
check_licence() {
  local prefix license=$windows/licenses/$1.txt
  prefix=$(sed -n "s/^$2_PREFIX:INTERNAL=//p" "$out/windows/CMakeCache.txt")
  if ! cmp -s "$prefix/$3" "$license"; then
    fail ".zip: licenses/$1.txt is not the ${3##*/} of $prefix"
  elif ! grep -q 'Redistributions in binary form must reproduce' "$license"; then
    fail ".zip: licenses/$1.txt is not $1's BSD licence"
  else
    ok ".zip: licenses/$1.txt is $1's licence"
  fi
}
check_licence libsamplerate SAMPLERATE share/doc/libsamplerate/COPYING
check_licence libFLAC FLAC share/doc/flac/COPYING.Xiph
# Nettle's texts (LGPL 3 or later, or GPL 2 or later), of the Nettle source sb0.exe was built with.
nettle_prefix=$(sed -n 's/^NETTLE_PREFIX:INTERNAL=//p' "$out/windows/CMakeCache.txt")
for text in COPYING.LESSERv3 COPYINGv3 COPYINGv2; do
  if cmp -s "$nettle_prefix/share/doc/nettle/$text" "$windows/licenses/nettle-$text.txt"; then
    ok ".zip: licenses/nettle-$text.txt is Nettle's $text"
  else
    fail ".zip: licenses/nettle-$text.txt is not the $text of $nettle_prefix"
  fi
done
for exe in sb0decode.exe sb0.exe; do
  kind=$(file -b "$windows/$exe")
  [[ $kind == "PE32+ executable (console) x86-64"* ]] || fail ".zip: $exe is $kind"
  dlls=$(x86_64-w64-mingw32-objdump -p "$windows/$exe" | sed -n 's/^\tDLL Name: //p' | sort -u |
    paste -sd ' ')
  # Only DLLs of every Windows: the C++ run-time is linked in. USER32 folds letter case in the
  # ANSI code page as the system does (CharUpperBuffA).
  [[ $dlls == "KERNEL32.dll USER32.dll msvcrt.dll" ]] || fail ".zip: $exe needs the DLLs $dlls"
done

# Both executables under Wine, with a prefix of this build tree's own (as scripts/windows-test.sh).
export WINEPREFIX=$out/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=${HOME:-$out}
mkdir -p "$WINEPREFIX"
stop_wineserver() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wineserver EXIT
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot --init </dev/null >/dev/null 2>&1
# Randomisation off, as the Windows tests run Wine (cmake/mingw-w64-x86_64.cmake says why).
try_programs zip "$windows" .exe setarch x86_64 -R wine

if ((failed)); then
  echo "package-test: FAILED" >&2
  exit 1
fi
echo "package-test: every package holds what it should, and its programs work"
