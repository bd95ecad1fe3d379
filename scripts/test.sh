#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: installs the dependencies, configures,
# builds and runs ctest.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/test.sh [preset]

Installs the Debian packages the project needs (scripts/install-deps.sh; as root or with sudo),
then configures, builds and tests one CMake preset. The build lands in build/<preset>/.

Presets:
  default   RelWithDebInfo (the default)
  debug     Debug
  asan      AddressSanitizer and UndefinedBehaviorSanitizer
  tsan      ThreadSanitizer
  clang     clang-16 (Debug)

Options:
  -h, --help   show this text and exit

To run a subset of the tests after a first run: ctest --preset <preset> -R <regex>
USAGE
}

case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
  -*)
    echo "scripts/test.sh: unknown option '$1'" >&2
    usage >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
  echo "scripts/test.sh: expected at most one preset, got $#: $*" >&2
  usage >&2
  exit 2
fi
preset="${1:-default}"

cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
