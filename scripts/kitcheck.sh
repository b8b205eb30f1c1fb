#!/bin/sh
# Builds what a door author builds against an installed door kit alone:
# examples/showcase and examples/wall through the CMake package, the
# README's first door and the start-up suite's door through the README's
# pkg-config line (no warning allowed), and checks that all four are static
# PIE doors. With a toolchain file (cmake/aarch64.cmake), they are
# cross-built for its machine. Built for this one, the README's door is run
# from DOOR.SYS with a caller on standard input (scripts/kitdoor.sh), with
# ZT_KIT_TEST naming the start-up suite (build/tests/kit_test) that suite
# runs against the installed kit's door, and with ZT_WALL_TEST naming the
# wall's suite (build/tests/wall_test) that suite runs the wall built here.
# Usage: [ZT_KIT_TEST=SUITE] [ZT_WALL_TEST=SUITE] scripts/kitcheck.sh PREFIX [TOOLCHAIN_FILE]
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
for example in showcase wall; do
    cmake -S "examples/$example" -B "$out/$example" "$@" >/dev/null
    cmake --build "$out/$example" -j"$jobs" >/dev/null
done
awk '/^## Writing a door/ { section = 1 } section && /^```cpp/ { inside = 1; next }
     inside && /^```/ { exit } inside' README.md >"$out/door.cpp"
[ -s "$out/door.cpp" ] || { echo "README.md: no door in \"Writing a door\"" >&2; exit 1; }
pcdir=$(dirname "$(find "$prefix" -name zintrak.pc | head -n 1)")
build_door() {
    # shellcheck disable=SC2046  # the flags are words
    "$cxx" -Wall -Wextra -Wpedantic -Werror -Wl,--fatal-warnings -o "$1" "$2" \
        $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs zintrak)
}
build_door "$out/door" "$out/door.cpp"
build_door "$out/kitdoor" tests/kitdoor/kitdoor.cpp
for door in "$out/door" "$out/kitdoor" "$out/showcase/showcase" "$out/wall/wall"; do
    if readelf -l "$door" | grep -q "program interpreter"; then
        echo "$door: linked against shared libraries, not as a static PIE door" >&2
        exit 1
    fi
done
if [ -z "$toolchain" ]; then
    scripts/kitdoor.sh "$out/door" "$out"
    [ -z "${ZT_KIT_TEST:-}" ] || ZT_KITDOOR="$out/kitdoor" "$ZT_KIT_TEST" --gtest_brief=1
    [ -z "${ZT_WALL_TEST:-}" ] || ZT_WALLDOOR="$out/wall/wall" "$ZT_WALL_TEST" --gtest_brief=1
fi
echo "Door kit: sample doors, README door and the start-up suite's door built with $cxx against $prefix"
