#!/usr/bin/env bash
# The layering check: it passes on the real src/, and on a copy of it with one include planted per
# row it fails, naming the file, the line and the edge. Each row plants an include into a file and
# states the line the check must print (empty: the include is allowed and the check passes).
#   check_layering_test.sh CHECK SRC_DIR
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 CHECK SRC_DIR" >&2; exit 2; }
check=$1
src=$(realpath "$2")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

out=$("$check" "$src" 2>&1) || fail "the real tree: exit $?: $out"

# FILE (under src/, created if missing) | the include line | what the check prints for it (LINE:
# the planted line's number; ROOT: the name of the source root)
cases=(
  'bank/records.cc|#include "unpack/planner.h"|bank/records.cc:LINE: bank -> unpack: "unpack/planner.h" points up'
  'platform/file.h|#include "audio/adpcm.h"|platform/file.h:LINE: platform -> audio: "audio/adpcm.h" points up'
  'sb0/main.cc|#include "sb0decode/program.h"|sb0/main.cc:LINE: sb0 -> sb0decode: "sb0decode/program.h" points sideways (the programs never include each other)'
  'sb0decode/main.cc|#include "sb0/command.h"|sb0decode/main.cc:LINE: sb0decode -> sb0: "sb0/command.h" points sideways (the programs never include each other)'
  'audio/adpcm.cc|#include "../bank/records.h"|audio/adpcm.cc:LINE: audio -> bank: "../bank/records.h" points up'
  'unpack/planner.cc|#include "edit/replace.h"|unpack/planner.cc:LINE: unpack -> edit: "edit/replace.h" points up'
  'unpack/planner.cc|#include "missing/header.h"|unpack/planner.cc:LINE: unpack -> ?: "missing/header.h" is not a file under ROOT/'
  'unpack/planner.cc|#include "fixtures/bank_builder.h"|unpack/planner.cc:LINE: unpack -> ?: "fixtures/bank_builder.h" is not a file under ROOT/'
  'platform/posix/file.cc|#include "platform/windows/win32.h"|'
  'edit/replace.cc|#include "unpack/planner.h"|'
  'sb0/main.cc|#include "bank/records.h"|sb0/main.cc:LINE: sb0 -> bank: "bank/records.h" bypasses unpack and edit (a program reaches bank/ only through them)'
  'sb0decode/extract.cc|#include "audio/wav_writer.h"|sb0decode/extract.cc:LINE: sb0decode -> audio: "audio/wav_writer.h" bypasses unpack and edit (a program reaches audio/ only through them)'
  'sb0decode/program.cc|#include "../bank/stream_part.h"|sb0decode/program.cc:LINE: sb0decode -> bank: "../bank/stream_part.h" bypasses unpack and edit (a program reaches bank/ only through them)'
  'sb0/main.cc|#include "platform/console.h"|'
  'sb0decode/extract.cc|#include "unpack/decode_sink.h"|'
  'sb0/main.cc|#include "edit/replace.h"|'
  'edit/replace.cc|#include "audio/wav_writer.h"|'
  'unpack/planner.cc|#include "bank/stream_part.h"|'
  'unpack/planner.cc|  #  include "sb0/text.h"|unpack/planner.cc:LINE: unpack -> sb0: "sb0/text.h" points up'
)
for row in "${cases[@]}"; do
  IFS='|' read -r file line want <<<"$row"
  tree=$scratch/tree
  rm -rf "$tree"
  cp -r "$src" "$tree"
  # edit/ does not exist yet: the rows that name it make it.
  mkdir -p "$tree/edit"
  touch "$tree/edit/replace.h"
  mkdir -p "$(dirname "$tree/$file")"
  printf '%s\n' "$line" >>"$tree/$file"
  want=${want//LINE/$(wc -l <"$tree/$file")}
  want=${want//ROOT/tree}
  status=0
  got=$("$check" "$tree" 2>&1) || status=$?
  if [[ -z $want ]]; then
    [[ $status -eq 0 ]] || fail "$file + $line: exit $status, expected 0: $got"
  else
    [[ $status -eq 1 ]] || fail "$file + $line: exit $status, expected 1"
    grep -qxF "tree/$want" <<<"$got" || fail "$file + $line: expected \"tree/$want\" in: $got"
    [[ $(grep -c ' -> ' <<<"$got") -eq 1 ]] || fail "$file + $line: more than the one planted line: $got"
  fi
done

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "check-layering: ${#cases[@]} planted includes judged as expected"
