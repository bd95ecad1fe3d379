#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: installs the dependencies, configures,
# builds and runs ctest. Usage: scripts/test.sh [preset]   (default, debug, asan, tsan, clang)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

bash scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
