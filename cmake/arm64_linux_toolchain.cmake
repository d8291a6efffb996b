# SPDX-License-Identifier: BSD-3-Clause
# Cross-building for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), the programs run under qemu-user (qemu-aarch64):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/arm64_linux_toolchain.cmake
#         [-DVOG_ARM64_ROOT=<folder>]
# The arm64 builds of the libraries come from Debian's arm64 packages: either
# installed through multiarch (libhwy-dev:arm64 and the others, under
# /usr/lib/aarch64-linux-gnu), or unpacked into a folder of their own, given
# as VOG_ARM64_ROOT (scripts/test_arm64.sh makes one, so that no amd64
# package has to move to the arm64 package's version, as multiarch demands).
# The C library is the cross compiler's own, in /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# try_compile projects read this file again; they need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOG_ARM64_ROOT)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(VOG_ARM64_ROOT)
  # Headers, libraries and package files from the unpacked packages or the
  # cross compiler's folder only, never the host's amd64 ones.
  # Added to, not set: a project built against an installed libvog names
  # that prefix as well.
  list(APPEND CMAKE_FIND_ROOT_PATH ${VOG_ARM64_ROOT} /usr/aarch64-linux-gnu)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  # The cross compiler also searches /usr/include, where the amd64 headers
  # are; those of the arm64 packages come first.
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${VOG_ARM64_ROOT}/usr/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${VOG_ARM64_ROOT}/usr/include)
  # The linker looks for the libraries' own dependencies (libpng's zlib)
  # beside them.
  set(vog_arm64_libdir ${VOG_ARM64_ROOT}/usr/lib/aarch64-linux-gnu)
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${vog_arm64_libdir}")
  endforeach()
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VOG_ARM64_ROOT})
  # pkg-config leaves out -I/usr/include as a system folder; under the
  # sysroot it is not one.
  set(ENV{PKG_CONFIG_SYSTEM_INCLUDE_PATH} /nonexistent)
  set(ENV{PKG_CONFIG_LIBDIR}
      "${vog_arm64_libdir}/pkgconfig:${VOG_ARM64_ROOT}/usr/share/pkgconfig")
else()
  list(APPEND CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
endif()

# Test programs (and the programs they start) run under qemu-user, whose -L
# folder is the root of the emulated system's absolute paths: the unpacked
# packages when they come with the loader and C library in lib/ (a link to
# the cross compiler's, as scripts/test_arm64.sh makes), else the cross
# compiler's folder.
find_program(VOG_QEMU_AARCH64 qemu-aarch64)
if(VOG_QEMU_AARCH64)
  if(VOG_ARM64_ROOT AND EXISTS ${VOG_ARM64_ROOT}/lib/ld-linux-aarch64.so.1)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VOG_QEMU_AARCH64} -L ${VOG_ARM64_ROOT})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VOG_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
  endif()
endif()
