#!/bin/sh
# Builds what a door author builds against an installed door kit alone:
# examples/showcase through the CMake package, the README's first door and
# the start-up suite's door through the README's pkg-config line (no
# warning allowed), and checks that all three are static PIE doors. With a
# toolchain file (cmake/aarch64.cmake), they are cross-built for its
# machine. Built for this one, the README's door is run from DOOR.SYS with
# a caller on standard input (scripts/kitdoor.sh), and with ZT_KIT_TEST
# naming the start-up suite (build/tests/kit_test) that suite runs against
# the installed kit's door.
# Usage: [ZT_KIT_TEST=SUITE] scripts/kitcheck.sh PREFIX [TOOLCHAIN_FILE]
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
build_door() {
    # shellcheck disable=SC2046  # the flags are words
    "$cxx" -Wall -Wextra -Wpedantic -Werror -Wl,--fatal-warnings -o "$1" "$2" \
        $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs zintrak)
}
build_door "$out/door" "$out/door.cpp"
build_door "$out/kitdoor" tests/kitdoor/kitdoor.cpp
for door in "$out/door" "$out/kitdoor" "$out/showcase/showcase"; do
    if readelf -l "$door" | grep -q "program interpreter"; then
        echo "$door: linked against shared libraries, not as a static PIE door" >&2
        exit 1
    fi
done
if [ -z "$toolchain" ]; then
    scripts/kitdoor.sh "$out/door" "$out"
    [ -z "${ZT_KIT_TEST:-}" ] || ZT_KITDOOR="$out/kitdoor" "$ZT_KIT_TEST" --gtest_brief=1
fi
echo "Door kit: sample door, README door and the start-up suite's door built with $cxx against $prefix"
