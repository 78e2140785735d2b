#!/usr/bin/env bash
# Checks an installed tree: exactly the two programs, the man pages, the completion and the
# documents, each document the same bytes as in the source tree (the man pages compressed), the
# changelog and copyright file of a Debian package, and `sb0 --version` printing the
# project's version. The tree is a `cmake --install` prefix, an unpacked .deb's usr/ or an unpacked
# .tar.gz.
#   install_tree_test.sh SOURCE_DIR VERSION PREFIX               check PREFIX as it is
#   install_tree_test.sh SOURCE_DIR VERSION --install BUILD_DIR  install BUILD_DIR into a scratch
#                                                                prefix first, then check that
set -euo pipefail
[[ $# -eq 3 || ($# -eq 4 && $3 == --install) ]] || {
  echo "usage: $0 SOURCE_DIR VERSION PREFIX | SOURCE_DIR VERSION --install BUILD_DIR" >&2
  exit 2
}
source_dir=$1
version=$2
if [[ $3 == --install ]]; then
  prefix=$(mktemp -d)
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$4" --prefix "$prefix" >/dev/null
else
  prefix=$3
fi

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# What the tree must hold, and from where in the source tree each document comes; a compressed
# one (.gz) holds that file once decompressed.
declare -A from=(
  [share/man/man1/sb0decode.1.gz]=man/sb0decode.1
  [share/man/man1/sb0.1.gz]=man/sb0.1
  [share/bash-completion/completions/sb0]=completion/sb0
  [share/doc/sb0decode/README.md]=README.md
  [share/doc/sb0decode/LICENSE]=LICENSE
  [share/doc/sb0decode/CHANGELOG.md]=CHANGELOG.md
)
for doc in "$source_dir"/docs/*.md; do
  from[share/doc/sb0decode/docs/${doc##*/}]=docs/${doc##*/}
done
# Made from CHANGELOG.md and LICENSE, checked below.
made=(share/doc/sb0decode/changelog.gz share/doc/sb0decode/copyright)
expected=$( (printf '%s\n' bin/sb0decode bin/sb0 "${!from[@]}" "${made[@]}") | LC_ALL=C sort)
actual=$(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
if [[ $actual != "$expected" ]]; then
  fail "the files under $prefix differ from the expected ones (< expected, > installed):"
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' >&2 || true
fi

# gzip -n -9: no file name and no time in the header (flags byte without FNAME, MTIME 0), so that
# two builds give the same bytes.
check_gzip() {
  local flags mtime
  read -r flags < <(od -An -tu1 -j3 -N1 "$prefix/$1")
  read -r mtime < <(od -An -tu4 -j4 -N4 "$prefix/$1")
  ((flags & 8)) && fail "$1 stores a file name (not gzip -n)"
  ((mtime == 0)) || fail "$1 stores a time (not gzip -n)"
  gzip -t "$prefix/$1" || fail "$1 is not a sound gzip file"
}
for file in "${!from[@]}"; do
  [[ -f $prefix/$file ]] || continue
  if [[ $file == *.gz ]]; then
    check_gzip "$file"
    cmp -s "$source_dir/${from[$file]}" <(gzip -dc "$prefix/$file") ||
      fail "$file does not decompress to ${from[$file]}"
  else
    cmp -s "$source_dir/${from[$file]}" "$prefix/$file" || fail "$file differs from ${from[$file]}"
  fi
done

# The changelog in the Debian form, its newest entry this version; the copyright file in the
# machine-readable form, with LICENSE's copyright holder and every line of its licence text.
changelog=share/doc/sb0decode/changelog.gz
if [[ -f $prefix/$changelog ]]; then
  check_gzip "$changelog"
  first=$(gzip -dc "$prefix/$changelog" | head -1)
  [[ $first == "sb0decode ($version) unstable; urgency=medium" ]] ||
    fail "$changelog begins with \"$first\", not this version's entry"
  signed=$(gzip -dc "$prefix/$changelog" | grep -c '^ -- .* <.*>  [A-Z][a-z][a-z], [0-9][0-9] ') || true
  releases=$(grep -c '^## \[[0-9]' "$source_dir/CHANGELOG.md") || true
  ((signed == releases)) || fail "$changelog has $signed signed entries, CHANGELOG.md $releases releases"
fi
copyright=$prefix/share/doc/sb0decode/copyright
if [[ -f $copyright ]]; then
  [[ $(head -1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "copyright is not in the machine-readable format"
  holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
  grep -qxF "Copyright: $holder" "$copyright" || fail "copyright does not name \"$holder\""
  while IFS= read -r line; do
    [[ -z $line || $line == "Copyright (c) "* || $line == "MIT License" ]] && continue
    grep -qxF " $line" "$copyright" || fail "copyright lacks the licence line \"$line\""
  done <"$source_dir/LICENSE"
fi
for program in sb0decode sb0; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
done
if [[ -x $prefix/bin/sb0 ]]; then
  got=$("$prefix/bin/sb0" --version) || fail "bin/sb0 --version exits $?"
  [[ $got == "sb0 $version" ]] || fail "bin/sb0 --version prints \"$got\", not \"sb0 $version\""
fi

((failed == 0)) &&
  echo "install tree $prefix: $((${#from[@]} + ${#made[@]})) documents and 2 programs as expected"
exit "$failed"
