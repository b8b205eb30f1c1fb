#!/bin/sh
# Cross-builds the door, the tools, the kit and the tests for 64-bit ARM
# (cmake/aarch64.cmake, into build-aarch64/) and runs the test suites under
# qemu-aarch64; installs the cross compiler, the arm64 development packages
# (multiarch) and qemu-user with apt-get where missing. The suites that start
# the door's own programs are built but not run: those programs are arm64
# too, and the kernel here runs no arm64 child of a test.
set -eu
cd "$(dirname "$0")/.."
need=""
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || need="$need g++-aarch64-linux-gnu"
command -v qemu-aarch64 >/dev/null 2>&1 || need="$need qemu-user"
for package in libtelnet-dev zlib1g-dev libgtest-dev libvterm-dev libfmt-dev; do
    dpkg -s "$package:arm64" >/dev/null 2>&1 || need="$need $package:arm64"
done
if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
    echo "Installing:$need"
    $sudo apt-get update -q
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_BENCH=OFF
cmake --build build-aarch64 -j"$jobs"
ctest --test-dir build-aarch64 --output-on-failure -j"$jobs" --timeout 300
