#!/bin/sh
# Builds everything and runs the whole test suite: once as shipped, once with
# AddressSanitizer and UndefinedBehaviorSanitizer (the benchmarks left out),
# once more so with the portable paths; then for arm64 under qemu, and checks
# the Debian packages and the man pages.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

# The door kit as a door author gets it: installed into a temporary prefix,
# then the sample doors built through the CMake package, and the README's
# first door and the start-up suite's door through the README's pkg-config
# line, all against that prefix alone, with no warning from the compiler or
# the linker, as static PIE doors; the README's door then runs from DOOR.SYS
# with a caller on standard input, the start-up suite runs its door and the
# wall's suite the wall.
kit=$(mktemp -d)
trap 'rm -rf "$kit"' EXIT
cmake --install build --prefix "$kit/prefix" >/dev/null
ZT_KIT_TEST=build/tests/kit_test ZT_WALL_TEST=build/tests/wall_test scripts/kitcheck.sh "$kit/prefix"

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

# The portable twins of the vector fast paths, as arm64 runs them: the whole
# suite again with the sanitizers, built without the fast paths
# (ZT_PORTABLE) and with unsigned char, arm64's, so that a fault of either
# shows on this machine too, end-to-end runs included.
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=-O1 -funsigned-char" \
    -DZT_SANITIZE=ON -DZT_PORTABLE=ON -DZT_BENCH=OFF
cmake --build build-portable -j"$jobs"
ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=0:detect_stack_use_after_return=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-portable --output-on-failure -j"$jobs" --timeout 600

# arm64: everything cross-built, the suites run under qemu-aarch64.
scripts/aarch64.sh

# The Debian packages of both machines, checked and tried installed; the
# man pages against the programs' --help.
scripts/packages.sh build build-aarch64
scripts/manpages.sh build
# The README's picture can still be made (not compared: the marquee moves).
scripts/screenshot.sh build "$kit/gauge-screen.png"
