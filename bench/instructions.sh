#!/bin/sh
# The comparison figures that do not move with the machine's load: callgrind
# instruction counts of the console path and display files (a byte), of the
# whole refusal run and of the short run beside its shared twin.
# Usage: bench/instructions.sh [BUILD_DIR]   (default: build)
set -u
build=${1:-build}
b=$build/bench
out=$(mktemp -d /tmp/zt-instructions-XXXXXX)
trap 'rm -rf "$out"' EXIT

# Inclusive instructions of the first function matching $2 in profile $1.
inclusive() {
    callgrind_annotate --inclusive=yes "$1" 2>/dev/null | grep -E "$2" | head -n1 | awk '{gsub(",", "", $1); print $1}'
}
per_byte() { awk -v i="$1" -v n="$2" 'BEGIN { printf "%.1f", i / n }'; }

cmake --build "$build" -j8 --target console_bench display_bench refusal_bench startup_bench >/dev/null || exit 1
for kind in 0 1 2; do
    name=$(echo "plain ansi codes" | cut -d' ' -f$((kind + 1)))
    valgrind --tool=callgrind --callgrind-out-file="$out/console$kind" "$b/console_bench" \
        --benchmark_filter="BM_ConsoleOutput/text:$kind/sysop_terminal:0\$" --benchmark_min_time=0.00001 >/dev/null 2>&1
    n=$(inclusive "$out/console$kind" 'console_bench.cpp:.*DoorRound')
    echo "console path, $name: $(per_byte "$n" 1048576) instructions a byte"
done
# The display files hold whole lines up to 1 MiB: 13107 plain lines of 80
# bytes, 4387 ANSI lines of 239.
for kind in 0 1; do
    size=$([ $kind = 0 ] && echo 1048560 || echo 1048493)
    valgrind --tool=callgrind --callgrind-out-file="$out/display$kind" "$b/display_bench" \
        --benchmark_filter="BM_DisplayFile/ansi:$kind\$" --benchmark_min_time=0.00001 >/dev/null 2>&1
    n=$(inclusive "$out/display$kind" 'control::DisplayFile')
    echo "display file, $([ $kind = 0 ] && echo plain || echo ansi): $(per_byte "$n" "$size") instructions a byte"
done
count() { grep -h 'Collected' "$1" | awk '{print $NF}'; }
ZT_DOOR_TOOL="valgrind --tool=callgrind --callgrind-out-file=/dev/null" "$b/refusal_bench" >/dev/null 2>"$out/refusal"
echo "refusal run: $(count "$out/refusal") instructions"
ZT_DOOR_TOOL="valgrind --tool=callgrind --callgrind-out-file=/dev/null" "$b/startup_bench" >/dev/null 2>"$out/startup"
echo "short run: $(count "$out/startup" | sed -n 1p) instructions, the shared twin $(count "$out/startup" | sed -n 2p)"
