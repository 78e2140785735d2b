#!/usr/bin/env bash
# Drives the bash completion of sb0 the way bash does: loads the file inside a function (as the
# bash-completion loader does), finds the function that `complete -p sb0` names, sets COMP_WORDS
# and COMP_CWORD for each command line of the table and compares COMPREPLY, in a scratch
# directory of banks, other files and directories.
#   completion_test.sh COMPLETION_FILE
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 COMPLETION_FILE" >&2; exit 2; }
completion=$(realpath "$1")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch -- a.sb0 B.SB0 c.Sb0 -odd.sb0 'my bank.sb0' notes.txt demo.str a.sb0.wav door.FLAC
mkdir out snd dir.sb0
touch snd/level1.sb0 snd/level1.str snd/x.wav

load() { source "$1"; }
load "$completion"
registration=$(complete -p sb0 2>/dev/null) || { echo "FAIL: loading $1 registers no completion for sb0" >&2; exit 1; }
[[ $registration =~ -F\ ([^ ]+)\ sb0$ ]] || { echo "FAIL: unexpected registration: $registration" >&2; exit 1; }
function=${BASH_REMATCH[1]}

# Completes LINE with the cursor at its end; prints the candidates sorted, joined by '|'.
complete_line() {
  local line=$1
  local -a words
  read -r -a words <<<"$line"
  [[ $line == *' ' ]] && words+=('')
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  "$function" sb0 "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
  if ((${#COMPREPLY[@]})); then
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|'
  fi
}

banks='-odd.sb0|B.SB0|a.sb0|c.Sb0|dir.sb0|my bank.sb0|out|snd'
dirs='dir.sb0|out|snd'
# command line (the cursor at its end)  | expected candidates, sorted, '|' between them
cases=(
  "sb0 |cat|check|extract|find|list|replace"
  "sb0 f|find"
  "sb0 l|list"
  "sb0 -|--help|--version"
  "sb0 --v|--version"
  "sb0 --help |"
  "sb0 frob |"
  "sb0 list |$banks"
  "sb0 list -|--format|--help|--json|--recursive|--tsv|-r"
  "sb0 list --json |$banks"
  "sb0 list --json -|--format|--help|--recursive|-r"
  "sb0 list --tsv -|--format|--help|--recursive|-r"
  "sb0 list --format |flac|wav"
  "sb0 list --format f|flac"
  "sb0 list --format flac |$banks"
  "sb0 list a.sb0 |$banks"
  "sb0 list a.sb0 B.SB0 sn|snd"
  "sb0 list snd/|snd/level1.sb0"
  "sb0 list my|my bank.sb0"
  "sb0 list -- -|-odd.sb0"
  "sb0 list -- --json |$banks"
  "sb0 find |"
  "sb0 find -|--help|--json|--parts|--recursive|--same-as|-r"
  "sb0 find --same-as |a.sb0.wav|dir.sb0|out|snd"
  "sb0 find --same-as a.sb0.wav |$banks"
  "sb0 find --parts --same-as a.sb0.wav a.sb0 |$banks"
  "sb0 find '*.wav' |$banks"
  "sb0 find --json x a.sb0 |$banks"
  "sb0 find -- -x -o|-odd.sb0"
  "sb0 check |$banks"
  "sb0 check -|--format|--help|--quiet|--recursive|-q|-r"
  "sb0 check a.sb0 |$dirs"
  "sb0 check a.sb0 o|out"
  "sb0 check -- -odd.sb0 |$dirs"
  "sb0 check a.sb0 out |"
  "sb0 e|extract"
  "sb0 extract |$banks"
  "sb0 extract a.sb0 B.SB0 |$banks"
  "sb0 extract --fl|--flat"
  "sb0 extract --dr|--dry-run"
  "sb0 extract --in|--index"
  "sb0 extract -o |$dirs"
  "sb0 extract --output o|out"
  "sb0 extract -o out |$banks"
  "sb0 extract --select |"
  "sb0 extract --jobs |"
  "sb0 extract --manifest n|notes.txt"
  "sb0 extract --co|--compression-level"
  "sb0 extract --format flac --compression-level |"
  "sb0 extract --format flac --compression-level 8 |$banks"
  "sb0 extract --no-clobber --parts |$banks"
  "sb0 c|cat|check"
  "sb0 cat |$banks"
  "sb0 cat a.sb0 |"
  "sb0 cat --entry |"
  "sb0 cat -|--compression-level|--entry|--format|--help"
  "sb0 cat --format |flac|wav"
  "sb0 r|replace"
  "sb0 replace |$banks"
  "sb0 replace a.sb0 |a.sb0.wav|dir.sb0|door.FLAC|out|snd"
  "sb0 replace a.sb0 d|dir.sb0|door.FLAC"
  "sb0 replace a.sb0 a.sb0.wav s|snd"
  "sb0 replace -|--allow-outside-streams|--convert|--dry-run|--entry|--from|--help|--in-place|--json|--manifest|--output|-o"
  "sb0 replace a.sb0 --from |$dirs"
  "sb0 replace a.sb0 --all|--allow-outside-streams"
  "sb0 replace a.sb0 x.wav y.wav -o |$dirs"
)

failed=0
for row in "${cases[@]}"; do
  line=${row%%|*}
  expected=${row#*|}
  # Under `set -u`: an unset variable in the completion fails its row, with the shell's message.
  got=$(complete_line "$line" 2>&1) || got+=" (exit status $?)"
  if [[ $got != "$expected" ]]; then
    printf 'FAIL: completing "%s"\n  expected: %s\n  got:      %s\n' "$line" "$expected" "$got" >&2
    failed=1
  fi
done
((failed == 0)) && echo "completion: ${#cases[@]} command lines complete as expected"
exit "$failed"
