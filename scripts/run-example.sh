#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs the dependencies, configures and builds the
# default preset, and deploys examples/bucket into the local emulated cloud with `kestro up --yes`,
# then prints the bucket's ID. Run it as root or with sudo available (for the packages).
# Usage: scripts/run-example.sh [extra kestro up flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
else
  sudo bash scripts/install-deps.sh
fi
cmake --preset default
cmake --build build/default --target kestro program

export PATH="$root/build/default/bin:$PATH"
cd examples/bucket
kestro up --yes "$@"
echo "Bucket ID: $(kestro stack output bucketID)"
