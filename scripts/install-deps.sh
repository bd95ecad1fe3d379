#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: run it as root on a fresh Debian 12 as often as you like.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  clang-16 clang-tidy-16 libclang-rt-16-dev clang-format
  # gRPC and Protocol Buffers
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  # libraries
  nlohmann-json3-dev libre2-dev libssl-dev libarchive-dev zlib1g-dev
  libcurl4-openssl-dev libgoogle-glog-dev libgflags-dev libfyaml-dev libutf8proc-dev
  libcli11-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev json-schema-test-suite python3 tmux
  # API documentation (the `docs` target)
  doxygen
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "install-deps: run as root to install: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${missing[*]}"
