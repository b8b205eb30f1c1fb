#!/bin/sh
# Builds everything and runs the whole test suite: once as shipped, once with
# AddressSanitizer and UndefinedBehaviorSanitizer (the benchmarks left out).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

# The door kit as a door author gets it: installed into a temporary prefix,
# then the sample door built through the CMake package and the README's
# first door through pkg-config, both against that prefix alone; the README's
# door then runs from DOOR.SYS with a caller on standard input.
kit=$(mktemp -d)
trap 'rm -rf "$kit"' EXIT
cmake --install build --prefix "$kit/prefix" >/dev/null
cmake -S examples/showcase -B "$kit/showcase" -DCMAKE_PREFIX_PATH="$kit/prefix" >/dev/null
cmake --build "$kit/showcase" -j"$jobs" >/dev/null
awk '/^## Writing a door/ { section = 1 } section && /^```cpp/ { inside = 1; next }
     inside && /^```/ { exit } inside' README.md >"$kit/door.cpp"
[ -s "$kit/door.cpp" ] || { echo "README.md: no door in \"Writing a door\"" >&2; exit 1; }
pcdir=$(dirname "$(find "$kit/prefix" -name zintrak.pc | head -n 1)")
PKG_CONFIG_PATH="$pcdir" sh -c 'c++ -o "$1/door" "$1/door.cpp" $(pkg-config --cflags --libs zintrak)' - "$kit"
scripts/kitdoor.sh "$kit/door" "$kit"
echo "Door kit: installed, sample door and README door built against $kit/prefix"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DZT_SANITIZE=ON -DZT_BENCH=OFF
cmake --build build-asan -j"$jobs"
# Leak detection needs to stop the process to scan it, which some sandboxes
# refuse; find out with a tiny leaking program and turn it off only then.
probe=build-asan/leak-probe
printf 'int main(){ new int[4]; return 0; }\n' >"$probe.cpp"
g++ -fsanitize=address -o "$probe" "$probe.cpp"
leaks=1
if "$probe" 2>&1 | grep -q "LeakSanitizer has encountered a fatal error"; then
    echo "Leak detection is not possible here; the sanitizer run goes on without it."
    leaks=0
fi
ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=0:detect_stack_use_after_return=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600
