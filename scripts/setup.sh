#!/usr/bin/env bash
# Installs, as root on Debian 12, every system package the project needs.
# Quick when everything is already present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev lld clang-format clang-tidy
  libboost1.81-dev libboost-log1.81-dev libboost-json1.81-dev libboost-system1.81-dev
  libboost-thread1.81-dev libboost-filesystem1.81-dev libboost-program-options1.81-dev
  libboost-regex1.81-dev libboost-date-time1.81-dev libboost-serialization1.81-dev
  libboost-iostreams1.81-dev libboost-locale1.81-dev libboost-chrono1.81-dev
  libcapnp-dev capnproto libhdf5-dev libfftw3-dev libmuparserx-dev libmsgsl-dev
  zlib1g-dev libssl-dev libssl3 libelf-dev elfutils python3-pyelftools pybind11-dev python3-dev python3-numpy python3-pytest
  python3-h5py hdf5-tools libmatio-dev matio-tools libxml2-utils flex bison iproute2
  libgtest-dev libgmock-dev libbenchmark-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
