#!/usr/bin/env bash
# Installs what a script needs, from the list in scripts/prerequisites.txt, on Debian or Ubuntu:
# the packages of that script that are missing (asked of dpkg-query one by one), after saying
# which. Nothing is installed, and apt is not run, when nothing is missing. It runs apt-get as
# root, or through sudo when it is there; where it cannot install, it stops and prints the one
# command that would.
#   scripts/prerequisites.sh demo|test|ci NAME     NAME: the calling script, for its messages
# ci is every line of the list. SB0_PREREQUISITES=skip skips the check (on another system, once
# the same packages are installed under that system's names).
set -euo pipefail
[[ $# -eq 2 && $1 =~ ^(demo|test|ci)$ ]] || {
  echo "usage: $0 demo|test|ci NAME" >&2
  exit 2
}
script=$1
name=$2
[[ ${SB0_PREREQUISITES:-} == skip ]] && exit 0

packages=()
while IFS= read -r line; do
  line=${line%%#*}
  read -r -a words <<<"$line"
  ((${#words[@]})) || continue
  if [[ $script == ci || " ${words[*]:1} " == *" $script "* ]]; then packages+=("${words[0]}"); fi
done <"$(dirname "$0")/prerequisites.txt"

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  {
    echo "$name: this is not Debian or Ubuntu (no dpkg-query or apt-get), so it cannot tell what"
    echo "is missing. It needs these packages, by their Debian names: ${packages[*]}"
    echo "Install them with the system's own tool, then run the same command again with"
    echo "SB0_PREREQUISITES=skip in front of it."
  } >&2
  exit 2
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) || status=
  [[ $status == installed ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

command=(apt-get install -y --no-install-recommends "${missing[@]}")
if ((EUID == 0)); then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
  how="as root"
elif command -v sudo >/dev/null; then
  as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  how="through sudo"
else
  {
    echo "$name: these packages are missing: ${missing[*]}"
    echo "It cannot install them (not root, and there is no sudo). Run, as root:"
    echo "  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'"
  } >&2
  exit 2
fi

echo "$name: installing ${missing[*]} ($how: apt-get update, then apt-get install)"
"${as_root[@]}" apt-get update
"${as_root[@]}" "${command[@]}"
