#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages the build and tests need, when any is missing.
set -euo pipefail

# clang, lld and the clang runtimes serve the clang build and the libFuzzer
# targets.
packages=(cmake g++ make pkg-config libhwy-dev libbrotli-dev liblcms2-dev libgtest-dev
          libbenchmark-dev libjpeg-turbo-progs icc-profiles-free binutils
          libpng-dev python3
          clang lld libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if (( ${#missing[@]} )); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
