#!/usr/bin/env bash
# Checks an installed tree: exactly the two programs, the man pages, the completion and the
# documents, each document the same bytes as in the source tree, and `sb0 --version` printing the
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

# What the tree must hold, and from where in the source tree each document comes.
declare -A from=(
  [share/man/man1/sb0decode.1]=man/sb0decode.1
  [share/man/man1/sb0.1]=man/sb0.1
  [share/bash-completion/completions/sb0]=completion/sb0
  [share/doc/sb0decode/README.md]=README.md
  [share/doc/sb0decode/LICENSE]=LICENSE
  [share/doc/sb0decode/CHANGELOG.md]=CHANGELOG.md
)
for doc in "$source_dir"/docs/*.md; do
  from[share/doc/sb0decode/docs/${doc##*/}]=docs/${doc##*/}
done
expected=$( (printf '%s\n' bin/sb0decode bin/sb0 "${!from[@]}") | LC_ALL=C sort)
actual=$(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
if [[ $actual != "$expected" ]]; then
  fail "the files under $prefix differ from the expected ones (< expected, > installed):"
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' >&2 || true
fi

for file in "${!from[@]}"; do
  [[ -f $prefix/$file ]] || continue
  cmp -s "$source_dir/${from[$file]}" "$prefix/$file" || fail "$file differs from ${from[$file]}"
done
for program in sb0decode sb0; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
done
if [[ -x $prefix/bin/sb0 ]]; then
  got=$("$prefix/bin/sb0" --version) || fail "bin/sb0 --version exits $?"
  [[ $got == "sb0 $version" ]] || fail "bin/sb0 --version prints \"$got\", not \"sb0 $version\""
fi

((failed == 0)) && echo "install tree $prefix: ${#from[@]} documents and 2 programs as expected"
exit "$failed"
