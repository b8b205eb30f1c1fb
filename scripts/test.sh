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
