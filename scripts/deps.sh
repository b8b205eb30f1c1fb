#!/bin/sh
# Installs what building and testing need on a Debian machine, where missing.
set -eu
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v make >/dev/null 2>&1 || need="$need make"
command -v pkg-config >/dev/null 2>&1 || need="$need pkg-config"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
[ -f /usr/include/libtelnet.h ] || need="$need libtelnet-dev"
# libtelnet's archive needs zlib's, for the static door.
[ -f /usr/include/zlib.h ] || need="$need zlib1g-dev"
[ -f /usr/include/vterm.h ] || need="$need libvterm-dev"
[ -f /usr/include/fmt/core.h ] || need="$need libfmt-dev"
if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    echo "Installing:$need"
    $sudo apt-get update -q
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need
fi
