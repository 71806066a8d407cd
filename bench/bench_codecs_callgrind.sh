#!/usr/bin/env bash
# Instructions per 160-sample frame of every codec in bench_codecs, counted
# with callgrind over a fixed number of frames (inclusive cost of each
# per-frame function divided by the frame count).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVANO_BUILD_DIR:-$top/build}
frames=${1:-500}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bench/bench_codecs" --frames="$frames" >/dev/null 2>&1
callgrind_annotate --inclusive=yes "$out" 2>/dev/null |
  awk -v n="$frames" '/bench_codecs\.cpp:\(anonymous namespace\)::[A-Za-z0-9]*Frame\(/ {
      v = $1; gsub(",", "", v)
      name = $0; sub(/.*\(anonymous namespace\)::/, "", name); sub(/\(.*/, "", name)
      if (!(name in seen)) { seen[name] = 1; printf "%-26s %10.0f\n", name, v / n } }' |
  sort
