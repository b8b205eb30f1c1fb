#!/bin/sh
# Builds what a door author builds against an installed door kit alone:
# examples/showcase through the CMake package and the README's first door
# through pkg-config. With a toolchain file (cmake/aarch64.cmake), both are
# cross-built for its machine.
# Usage: scripts/kitcheck.sh PREFIX [TOOLCHAIN_FILE]
set -eu
cd "$(dirname "$0")/.."
prefix=$1
toolchain=${2:-}
jobs=$(nproc 2>/dev/null || echo 2)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cxx=c++
set -- -DCMAKE_PREFIX_PATH="$prefix"
if [ -n "$toolchain" ]; then
    set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$(pwd)/$toolchain"
    cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER \(.*\))$/\1/p' "$toolchain")
fi
cmake -S examples/showcase -B "$out/showcase" "$@" >/dev/null
cmake --build "$out/showcase" -j"$jobs" >/dev/null
awk '/^## Writing a door/ { section = 1 } section && /^```cpp/ { inside = 1; next }
     inside && /^```/ { exit } inside' README.md >"$out/door.cpp"
[ -s "$out/door.cpp" ] || { echo "README.md: no door in \"Writing a door\"" >&2; exit 1; }
pcdir=$(dirname "$(find "$prefix" -name zintrak.pc | head -n 1)")
PKG_CONFIG_PATH="$pcdir" sh -c '"$2" -o "$1/door" "$1/door.cpp" $(pkg-config --cflags --libs zintrak)' - "$out" "$cxx"
echo "Door kit: sample door and README door built with $cxx against $prefix"
