#!/bin/sh
# Installs the built libraries into a fresh prefix and builds a C program
# against them, through pkg-config and through find_package(libvog).
# Arguments: cmake, build directory, consumer sources, C compiler, libdir,
# version.
set -eu
cmake="$1" build="$2" sources="$3" cc="$4" libdir="$5" version="$6"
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
"$cc" -std=c99 -pedantic -Werror -DEXPECTED_VERSION="$expected" "$sources/consumer.c" \
  -o "$work/consumer_pkgconfig" $(pkg-config --cflags --libs libvog libvog_cms libvog_threads) \
  -Wl,-rpath,"$prefix/$libdir"
"$work/consumer_pkgconfig"

# find_package(libvog).
"$cmake" -S "$sources" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DEXPECTED_VERSION="$expected" > "$work/configure.log"
"$cmake" --build "$work/consumer-build" > "$work/build.log"
"$work/consumer-build/consumer"
