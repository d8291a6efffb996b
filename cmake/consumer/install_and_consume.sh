#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs the built libraries into a fresh prefix and builds a C program
# against them, through the README's pkg-config line and through
# find_package(libvog), runs the installed example programs and reads their
# manual pages, and checks the run paths of every program and library of the
# build tree and the install.
# Arguments: cmake, build directory, consumer sources, C compiler, libdir,
# version, the README, bindir, the installed programs ("" or "vogenc vogdec"),
# mandir, whether their manual pages are made (ON or OFF).
# A cross build sets VOG_EMULATOR (the command that runs its programs),
# VOG_CONSUMER_LDFLAGS (its link flags), VOG_CONSUMER_CMAKE_ARGS (its
# toolchain, which then also searches the prefix) and VOG_FOREIGN_ROOT (a
# folder of the target's system libraries, which may lie in the build tree).
set -eu
cmake="$1" build="$2" sources="$3" cc="$4" libdir="$5" version="$6"
readme="$7" bindir="$8" programs="$9" mandir="${10}" manual_pages="${11}"
emulator=${VOG_EMULATOR:-}
ldflags=${VOG_CONSUMER_LDFLAGS:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"

# Every run path entry of the programs and shared libraries under a tree
# names a folder from the root or from $ORIGIN (the file's own folder): an
# empty entry or a relative one makes the loader search the working
# directory for every library.
check_run_paths() {
  find "$1" -path "${VOG_FOREIGN_ROOT:-/nonexistent}" -prune -o \
       -type f \( -perm -u+x -o -name '*.so*' \) -print |
  while IFS= read -r file; do
    echo "File: $file"
    readelf -d "$file" 2> /dev/null || true  # not an ELF file
  done |
  awk '/^File: / { file = substr($0, 7); next }
       /Library r[a-z]*path: \[/ {
         path = $0; sub(/.*path: \[/, "", path); sub(/\]$/, "", path)
         if (path == "") print file ": an empty run path"
         n = split(path, entries, ":")
         for (i = 1; i <= n; ++i) if (entries[i] !~ /^(\/|\$ORIGIN(\/|$)|\$\{ORIGIN\}(\/|$))/)
           print file ": run path " path " has the entry \"" entries[i] "\""
       }'
}
run_path_faults=$( { check_run_paths "$build"; check_run_paths "$prefix"; } )
[ -z "$run_path_faults" ] || { echo "$run_path_faults"; exit 1; }

# The version as the library reports it: major * 1000000 + minor * 1000 + patch.
expected=$(echo "$version" | awk -F. '{ printf "%d", $1 * 1000000 + $2 * 1000 + $3 }')

for lib in vog vog_cms vog_threads; do
  soname=$(objdump -p "$prefix/$libdir/lib$lib.so" | awk '/SONAME/ { print $2 }')
  [ "$soname" = "lib$lib.so.${version%%.*}" ] || { echo "lib$lib.so: SONAME $soname"; exit 1; }
done

# pkg-config, with the prefix the install step was given.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
for pc in libvog libvog_cms libvog_threads; do
  [ "$(pkg-config --variable=prefix $pc)" = "$prefix" ] || { echo "$pc: wrong prefix"; exit 1; }
  [ "$(pkg-config --modversion $pc)" = "$version" ] || { echo "$pc: wrong version"; exit 1; }
done
# Consumers include no header of Highway's: no flag of it may reach them.
cflags=$(pkg-config --cflags libvog libvog_cms libvog_threads)
case "$cflags" in *-D*) echo "pkg-config --cflags gives defines: $cflags"; exit 1 ;; esac

# The README's line for a program that uses the default colour management.
readme_line=$(grep -o '\$(pkg-config --cflags --libs libvog libvog_cms libvog_threads)' "$readme" |
  head -n 1)
[ -n "$readme_line" ] || { echo "README.md: no pkg-config line naming all three libraries"; exit 1; }
readme_flags=$(eval "echo $readme_line")

# Linked as a user links: the pkg-config line and nothing else, no run path
# and no LD_LIBRARY_PATH, which would let the linker find libvog_cms for
# libvog whatever the .pc files and libvog's own run path say.
unset LD_LIBRARY_PATH LD_RUN_PATH
mkdir -p "$work/bin"
# A program that calls VogGetDefaultCms links with the README's line; one
# that does not may leave libvog_cms out, which libvog still finds.
for uses_cms in -DCONSUMER_USES_CMS ""; do
  if [ -n "$uses_cms" ]; then flags=$readme_flags; else
    flags=$(pkg-config --cflags --libs libvog libvog_threads)
  fi
  "$cc" -std=c99 -pedantic -Werror -DEXPECTED_VERSION="$expected" $uses_cms \
    "$sources/consumer.c" -o "$work/consumer_pkgconfig" $flags $ldflags
  # To start, the program is moved beside the prefix's lib folder with a run
  # path of its own relative to it, as a relocatable program carries: libvog
  # must then find libvog_cms through its own run path.
  "$cc" -std=c99 -DEXPECTED_VERSION="$expected" $uses_cms "$sources/consumer.c" \
    -o "$prefix/bin-consumer" $flags -Wl,-rpath,'$ORIGIN/'"$libdir" $ldflags
  $emulator "$prefix/bin-consumer"
done

# The installed programs start from the prefix (their run path leads to its
# lib folder), say their versions and give a picture back exactly.
for program in $programs; do
  $emulator "$prefix/$bindir/$program" --version | grep -qx "libvog $version" ||
    { echo "$program --version"; exit 1; }
  $emulator "$prefix/$bindir/$program" --help | grep -q "^usage: $program " || { echo "$program --help"; exit 1; }
done
# Each manual page is the program's --help text: every option it lists is
# there, and groff reads the page without a warning.
if [ "$manual_pages" = ON ]; then
  for program in $programs; do
    page="$prefix/$mandir/man1/$program.1"
    [ -f "$page" ] || { echo "no $page"; exit 1; }
    head -n 1 "$page" | grep -q "^\.TH $(echo "$program" | tr a-z A-Z) 1 .*libvog $version" ||
      { echo "$page: title line $(head -n 1 "$page")"; exit 1; }
    for option in $($emulator "$prefix/$bindir/$program" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p'); do
      grep -qF -- "$(echo "$option" | sed 's/-/\\-/g')" "$page" ||
        { echo "$page: no $option"; exit 1; }
    done
    if command -v groff > /dev/null; then
      warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
      [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
    fi
  done
fi
if [ -n "$programs" ]; then
  printf 'P6\n2 1\n255\n\001\002\003\375\376\377' > "$work/in.ppm"
  $emulator "$prefix/$bindir/vogenc" --quiet --lossless "$work/in.ppm" "$work/in.vog"
  $emulator "$prefix/$bindir/vogdec" --quiet "$work/in.vog" "$work/out.ppm"
  cmp "$work/in.ppm" "$work/out.ppm"
fi

# find_package(libvog): CMake gives the programs a run path to the prefix's
# lib folder, not to what the libraries there need.
if [ -n "${VOG_CONSUMER_CMAKE_ARGS:-}" ]; then
  set -- ${VOG_CONSUMER_CMAKE_ARGS} -DCMAKE_FIND_ROOT_PATH="$prefix"
else
  set --
fi
"$cmake" -S "$sources" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DEXPECTED_VERSION="$expected" "$@" > "$work/configure.log"
"$cmake" --build "$work/consumer-build" > "$work/build.log"
$emulator "$work/consumer-build/consumer"
$emulator "$work/consumer-build/consumer_without_cms"
