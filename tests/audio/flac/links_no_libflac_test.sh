#!/usr/bin/env bash
# sb0decode links the standard library and the project's code alone: no trace of libFLAC may be
# in it, neither a dynamic dependency (libFLAC.so.N, libFLAC.dll) nor a function or the encoder's
# vendor string linked in statically. A program that does link the FLAC code shows what the
# check looks for, so that a check that can no longer see libFLAC fails too.
#   links_no_libflac_test.sh SB0DECODE PROGRAM_WITH_FLAC
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 SB0DECODE PROGRAM_WITH_FLAC" >&2; exit 2; }
traces='libFLAC\.so|libFLAC[-0-9]*\.dll|FLAC__stream_(en|de)coder_new|reference libFLAC'
has_flac() { grep -a -q -E "$traces" "$1"; }

has_flac "$2" || { echo "FAILED: no trace of libFLAC found in $2, which links it" >&2; exit 1; }
if has_flac "$1"; then
  echo "FAILED: $1 links libFLAC:" >&2
  grep -a -o -E "$traces" "$1" | sort -u >&2
  exit 1
fi
echo "ok: $1 holds no trace of libFLAC ($2 does)"
