#!/usr/bin/env bash
# Builds a libFuzzer target with the clang preset and runs it for a while.
# Usage: scripts/fuzz.sh <target> <seconds>      e.g. scripts/fuzz.sh unmarshal_fuzzer 60
#
# The seeds are the `corpus` directory beside the target's source (sdk/**/fuzz/<target>.cc); they
# are only read. New inputs go to <build>/fuzz/<target>/, crash reproducers to
# <build>/fuzz/<target>-artifacts/. BUILD_DIR overrides the build directory (default build/clang).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -ne 2 || ! "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <target> <seconds>" >&2
  exit 2
fi
target="$1"
seconds="$2"
build="${BUILD_DIR:-build/clang}"

source_file="$(find sdk -path "*/fuzz/${target}.cc" -print -quit)"
if [[ -z "$source_file" ]]; then
  echo "no fuzz target named ${target} (expected sdk/**/fuzz/${target}.cc)" >&2
  exit 2
fi
seeds="$(dirname "$source_file")/corpus"

cmake --preset clang -B "$build" >/dev/null
cmake --build "$build" --target "$target"

work="$build/fuzz/$target"
artifacts="$build/fuzz/$target-artifacts"
mkdir -p "$work" "$artifacts"
"$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" "$work" "$seeds"
