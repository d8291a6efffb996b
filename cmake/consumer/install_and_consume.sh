#!/bin/sh
# Installs the built libraries into a fresh prefix and builds a C program
# against them, through the README's pkg-config line and through
# find_package(libvog), and runs the installed example programs.
# Arguments: cmake, build directory, consumer sources, C compiler, libdir,
# version, the README, bindir, the installed programs ("" or "vogenc vogdec").
# A cross build sets VOG_EMULATOR (the command that runs its programs),
# VOG_CONSUMER_LDFLAGS (its link flags) and VOG_CONSUMER_CMAKE_ARGS (its
# toolchain, which then also searches the prefix).
set -eu
cmake="$1" build="$2" sources="$3" cc="$4" libdir="$5" version="$6"
readme="$7" bindir="$8" programs="$9"
emulator=${VOG_EMULATOR:-}
ldflags=${VOG_CONSUMER_LDFLAGS:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"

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
