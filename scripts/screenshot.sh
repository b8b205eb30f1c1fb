#!/bin/sh
# Remakes doc/gauge-screen.png, the README's picture of the gauge screen in
# colour, after a change to the door's art or gauges: a real run of the built
# door for a 2400 bps ANSI caller in a fresh sample host tree, its line a
# pipe that closes during the marquee, leaves the screen's cells in a .bin
# dump (DOOR_SCREEN_DUMP), which ansilove draws in the PC's 9-dot font.
# Usage: scripts/screenshot.sh [BUILD_DIR [PNG]]   (default build, build it
# first; the picture goes to doc/gauge-screen.png unless PNG names another)
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
picture=${2:-doc/gauge-screen.png}
[ -x "$build/zintrak" ] || { echo "no door in $build: build it first" >&2; exit 1; }
if ! command -v ansilove >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q ansilove
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/zintrak-hosttree" "$tmp/bbs" --speed 2400 >/dev/null
# The gauges take about five seconds; a second later the marquee shows its
# first message whole.
(cd "$tmp/bbs" && sleep 6 | FOSSIL_COM1=stdio DOOR_SCREEN_DUMP="$tmp/screen.bin" "$build/zintrak" >/dev/null)
ansilove -q -t bin -c 80 -b 9 -o "$tmp/screen.png" "$tmp/screen.bin"
mkdir -p "$(dirname "$picture")"
cp "$tmp/screen.png" "$picture"
echo "$picture made from $build/zintrak"
