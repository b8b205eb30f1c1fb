#!/bin/sh
# Builds the Debian packages zintrak and zintrak-dev of each build directory
# given (cpack, cmake/packaging.cmake) and checks them: lintian finds no
# error; unpacked into a scratch root (dpkg -x), the installed door runs on
# a sample host tree and finds its screen beside it, the bridge finds the
# door and its settings beside itself, and the README's door and the sample
# door build against the installed zintrak-dev. Packages of another machine
# (arm64 from cmake/aarch64.cmake) run under qemu-user, without the bridge,
# whose door would be a child of another machine, and the doors are
# cross-built. Usage: scripts/packages.sh BUILD_DIR...
set -eu
cd "$(dirname "$0")/.."
if ! command -v lintian >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q lintian
fi
here=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(zintrak VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

for build in "$@"; do
    (cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
    arch=$(dpkg-deb -f "$build/zintrak_${version}_"*.deb Architecture)
    door=$build/zintrak_${version}_$arch.deb dev=$build/zintrak-dev_${version}_$arch.deb
    # Lintian's note that it runs as root is not a finding.
    lintian --fail-on error "$door" "$dev" 2>&1 | grep -v "running with root privileges" || true
    lintian --fail-on error "$door" "$dev" >/dev/null 2>&1 || { echo "lintian: errors in $door or $dev" >&2; exit 1; }

    root=$work/$arch
    dpkg -x "$door" "$root"
    dpkg -x "$dev" "$root"
    run=""
    toolchain=""
    if [ "$arch" != "$here" ]; then
        case $arch in
            arm64) run=qemu-aarch64 toolchain=cmake/aarch64.cmake ;;
            *) echo "$door: no way to run $arch programs here" >&2; exit 1 ;;
        esac
    fi
    shown=$($run "$root/usr/bin/zintrak" --version)
    [ "$shown" = "zintrak $version" ] || { echo "$door: zintrak --version says \"$shown\"" >&2; exit 1; }

    # A call on a line that ends after two seconds, during the gauges.
    tree=$work/$arch-bbs
    $run "$root/usr/bin/zintrak-hosttree" "$tree" --speed 2400 >/dev/null
    (cd "$tree" && sleep 2 | FOSSIL_COM1=stdio DOOR_SCREEN_DUMP="$tree/screen.txt" $run "$root/usr/bin/zintrak" >/dev/null)
    grep -q "terminal & line test" "$tree/screen.txt" ||
        { echo "$door: the installed door showed no gauge screen:" >&2; cat "$tree/screen.txt" >&2; exit 1; }

    if [ -z "$run" ]; then
        # The bridge in a directory without the door's files, as a BBS
        # starts it: the door and its settings come from beside it.
        call=$work/$arch-call
        mkdir -p "$call"
        printf '0\r\n0\r\n2400\r\nSampleBBS\r\n1\r\nSam Sample\r\nSam\r\n100\r\n30\r\n1\r\n1\r\n' >"$call/DOOR32.SYS"
        (cd "$call" && sleep 2 | DOOR_SCREEN_DUMP="$call/screen.txt" "$root/usr/bin/zintrak-bridge" \
            --dropfile DOOR32.SYS --log "$call/bridge.log" >/dev/null)
        grep -q "settings $root/usr/lib/zintrak/voq-zt.cfg" "$call/bridge.log" ||
            { echo "$door: the installed bridge did not take the settings beside it:" >&2; cat "$call/bridge.log" >&2; exit 1; }
        grep -q "terminal & line test" "$call/screen.txt" ||
            { echo "$door: the installed bridge's door showed no gauge screen" >&2; exit 1; }
    fi
    scripts/kitcheck.sh "$root/usr" $toolchain
    echo "Packages: $door and $dev pass lintian; the installed door ran${run:+ under $run}"
done
