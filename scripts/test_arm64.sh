#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Cross-builds the libraries, examples and tests for 64-bit Arm Linux and runs
# the whole test suite (but the rest of the frame size matrix, label
# size_matrix_full) under qemu-user on a processor without SVE (NEON and the
# portable target); then runs the tests that compare every SIMD target
# with its scalar version again on a processor with SVE and SVE2 at three
# vector lengths, so that each Arm target is exercised: SVE2_128 and the
# scalable SVE and SVE2 at 128 bits, SVE_256 at 256 bits, the scalable ones
# again at 2048 bits, the largest the architecture allows.
# Four test cases skip themselves under qemu-user, which takes these calls
# without passing them on to the kernel: the huge-page advice and the write
# prefault (huge_pages_test, madvise) and the failed thread starts
# (thread_pool_runner_test, resizable_runner_test, an address-space limit).
#   scripts/test_arm64.sh [build-dir]    (default: build-arm64)
# Installs what is missing: the host packages of scripts/install_deps.sh (the
# tests run cjpeg and python3 on the host), the arm64 architecture for apt,
# the cross compiler and qemu-user. Debian's arm64 packages of the libraries
# the build needs are unpacked into <build-dir>/arm64-root rather than
# installed: multiarch would have to move the host's amd64 packages of the
# same libraries to the arm64 packages' versions.
# Environment: VOG_JOBS sets the build and test parallelism (default: all
# cores); VOG_CMAKE_ARGS adds configure arguments; VOG_ARM64_OPT sets the
# optimization level of the build (default -O2).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-arm64}
jobs=${VOG_JOBS:-$(nproc)}
opt=${VOG_ARM64_OPT:--O2}

scripts/install_deps.sh

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@"
}

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "adding the arm64 architecture"
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
if ! apt-cache show libhwy-dev:arm64 > /dev/null 2>&1; then
  apt_get update -qq
fi
host_packages=(g++-aarch64-linux-gnu qemu-user)
missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if (( ${#missing[@]} )); then
  echo "installing: ${missing[*]}"
  apt_get install -y -qq "${missing[@]}"
fi

# The arm64 libraries, unpacked again whenever apt offers other versions.
arm64_packages=(libhwy-dev libhwy1 libbrotli-dev libbrotli1 liblcms2-dev liblcms2-2
                libgtest-dev libpng-dev libpng16-16 zlib1g-dev zlib1g)
mkdir -p "${build_dir}"
root=$(cd "${build_dir}" && pwd)/arm64-root
wanted=$(apt-get download --print-uris "${arm64_packages[@]/%/:arm64}" | awk '{ print $2 }' | sort)
if [[ ! -f "${root}/packages" || "$(cat "${root}/packages")" != "${wanted}" ]]; then
  echo "unpacking the arm64 packages into ${root}"
  rm -rf "${root}"
  mkdir -p "${root}/debs"
  (cd "${root}/debs" && apt-get -o APT::Sandbox::User="$(id -un)" -qq download \
     "${arm64_packages[@]/%/:arm64}")
  for deb in "${root}"/debs/*.deb; do dpkg-deb -x "${deb}" "${root}"; done
  rm -rf "${root}/debs"
  # zlib still ships in /lib: merged into /usr/lib as on a merged-/usr system.
  if [[ -d "${root}/lib" ]]; then
    cp -a "${root}/lib/." "${root}/usr/lib/"
    rm -rf "${root}/lib"
  fi
  # Links to absolute paths (libz.so) point into the folder instead.
  find "${root}" -type l -lname '/*' | while read -r link; do
    target=$(readlink "${link}")
    ln -sfr "${root}/usr${target#/usr}" "${link}"
  done
  # qemu-aarch64 -L takes this folder as the root of the emulated system: its
  # /lib holds the loader and C library of the cross compiler, its
  # /usr/lib/aarch64-linux-gnu the unpacked libraries, where the loader
  # looks by default.
  ln -s /usr/aarch64-linux-gnu/lib "${root}/lib"
  echo "${wanted}" > "${root}/packages"
fi

# The line tables of the plain build (scripts/test.sh says why).
# shellcheck disable=SC2086
cmake -S . -B "${build_dir}" -DCMAKE_TOOLCHAIN_FILE=cmake/arm64_linux_toolchain.cmake \
  -DVOG_ARM64_ROOT="${root}" -DVOG_WERROR=ON -DVOG_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="${opt} -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="${opt} -g1 -DNDEBUG" ${VOG_CMAKE_ARGS:-}
cmake --build "${build_dir}" -j "${jobs}"

# qemu's Neoverse N1 (Armv8.2, the class of Cortex-A76 phones) has NEON but
# no SVE; its "max" processor has SVE and SVE2, at the vector length a
# process starts with. The whole suite runs on the first, since qemu emulates
# SVE several times slower than NEON.
run_suite() {
  local cpu=$1
  shift
  echo "--- processor ${cpu}"
  QEMU_CPU="${cpu}" ctest --test-dir "${build_dir}" --output-on-failure -j "${jobs}" "$@"
}
# The frame size matrix runs its covering cells only, as under the
# sanitizers; the native build runs them all.
run_suite neoverse-n1 -LE size_matrix_full
for bytes in 16 32 256; do
  run_suite "max,sve-default-vector-length=${bytes}" -L simd_targets
done
