#!/bin/sh
# Installs the built libraries into a fresh prefix and builds a C program
# against them, through pkg-config and through find_package(libvog).
# Arguments: cmake, build directory, consumer sources, C compiler, libdir,
# version. A cross build sets VOG_EMULATOR (the command that runs its
# programs), VOG_CONSUMER_LDFLAGS (its link flags) and
# VOG_CONSUMER_CMAKE_ARGS (its toolchain, which then also searches the
# prefix).
set -eu
cmake="$1" build="$2" sources="$3" cc="$4" libdir="$5" version="$6"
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
# A static link would need what libvog and libvog_cms link themselves.
static=$(pkg-config --static --libs libvog)
for lib in -lvog_cms -llcms2 -lhwy -lbrotlienc -lbrotlidec; do
  case " $static " in *" $lib "*) ;; *) echo "libvog.pc: no $lib in $static"; exit 1 ;; esac
done

# Linked as a user links: the pkg-config line and nothing else, no run path
# and no LD_LIBRARY_PATH, which would let the linker find libvog_cms for
# libvog whatever the .pc files and libvog's own run path say.
unset LD_LIBRARY_PATH LD_RUN_PATH
mkdir -p "$work/bin"
for pcs in "libvog libvog_threads" "libvog libvog_cms libvog_threads"; do
  case "$pcs" in *cms*) uses_cms=-DCONSUMER_USES_CMS ;; *) uses_cms= ;; esac
  "$cc" -std=c99 -pedantic -Werror -DEXPECTED_VERSION="$expected" $uses_cms \
    "$sources/consumer.c" -o "$work/consumer_pkgconfig" $(pkg-config --cflags --libs $pcs) $ldflags
  # To start, the program is moved beside the prefix's lib folder with a run
  # path of its own relative to it, as a relocatable program carries: libvog
  # must then find libvog_cms through its own run path.
  "$cc" -std=c99 -DEXPECTED_VERSION="$expected" $uses_cms "$sources/consumer.c" \
    -o "$prefix/bin-consumer" $(pkg-config --cflags --libs $pcs) -Wl,-rpath,'$ORIGIN/'"$libdir" \
    $ldflags
  $emulator "$prefix/bin-consumer"
done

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
