#!/bin/sh
# The comparison figures that do not move with the machine's load: callgrind
# instruction counts of the console path and display files (a byte), of a
# kit door's line-by-line output against one write, of the whole refusal run,
# of the short run beside its shared twin and of the bridge's start.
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

cmake --build "$build" -j8 --target console_bench display_bench refusal_bench startup_bench bridge_bench \
    >/dev/null || exit 1
# A counter's value from a benchmark's output line (k, M, G: thousands).
counter() {
    tr ' ' '\n' <"$1" | sed -n "s/^$2=//p" | head -n1 |
        awk '{ v = $1 + 0; s = substr($1, length($1)); if (s == "k") v *= 1e3; if (s == "M") v *= 1e6;
               if (s == "G") v *= 1e9; printf "%.0f", v }'
}
# The console's texts: one line again and again (plain, ANSI-heavy, colour
# codes), then seeded varied ANSI text and varied text with colour codes.
names="plain|ansi|codes|varied ansi|varied codes"
for kind in 0 1 2 3 4; do
    name=$(echo "$names" | cut -d'|' -f$((kind + 1)))
    valgrind --tool=callgrind --callgrind-out-file="$out/console$kind" "$b/console_bench" \
        --benchmark_filter="BM_ConsoleOutput/text:$kind/sysop_terminal:0\$" --benchmark_min_time=0.00001 \
        >"$out/console$kind.txt" 2>&1
    n=$(inclusive "$out/console$kind" 'console_bench.cpp:.*DoorRound')
    echo "console path, $name: $(per_byte "$n" "$(counter "$out/console$kind.txt" round_bytes)") instructions a byte"
done
# The display files: plain lines, one ANSI-heavy line again and again, varied
# ANSI lines, seeded art (counted up to its end-of-file mark).
names="plain|ansi|varied ansi|art"
for kind in 0 1 2 3; do
    name=$(echo "$names" | cut -d'|' -f$((kind + 1)))
    valgrind --tool=callgrind --callgrind-out-file="$out/display$kind" "$b/display_bench" \
        --benchmark_filter="BM_DisplayFile/file:$kind\$" --benchmark_min_time=0.00001 >"$out/display$kind.txt" 2>&1
    n=$(inclusive "$out/display$kind" 'control::DisplayFile')
    echo "display file, $name: $(per_byte "$n" "$(counter "$out/display$kind.txt" file_bytes_sent)") instructions a byte"
done
# A kit door's lines one Write each against the same bytes in one Write.
for kind in 0 3 4; do
    name=$(echo "plain|||varied ansi|varied codes" | cut -d'|' -f$((kind + 1)))
    valgrind --tool=callgrind --callgrind-out-file="$out/kit$kind" "$b/console_bench" \
        --benchmark_filter="BM_KitDoorLines/text:$kind\$" --benchmark_min_time=0.00001 >"$out/kit$kind.txt" 2>&1
    lines=$(inclusive "$out/kit$kind" 'console_bench.cpp:.*KitLinesRound')
    one=$(inclusive "$out/kit$kind" 'console_bench.cpp:.*KitOneWriteRound')
    bytes=$(counter "$out/kit$kind.txt" round_bytes)
    echo "kit door, $name: $(per_byte "$lines" "$bytes") instructions a byte line by line," \
        "$(per_byte "$one" "$bytes") in one write (ratio $(awk -v a="$lines" -v b="$one" 'BEGIN { printf "%.2f", a / b }'))"
done
count() { grep -h 'Collected' "$1" | awk '{print $NF}'; }
ZT_DOOR_TOOL="valgrind --tool=callgrind --callgrind-out-file=/dev/null" "$b/refusal_bench" >/dev/null 2>"$out/refusal"
echo "refusal run: $(count "$out/refusal") instructions"
ZT_DOOR_TOOL="valgrind --tool=callgrind --callgrind-out-file=/dev/null" "$b/startup_bench" >/dev/null 2>"$out/startup"
echo "short run: $(count "$out/startup" | sed -n 1p) instructions, the shared twin $(count "$out/startup" | sed -n 2p)"
# The bridge's own instructions (callgrind does not follow the door it
# starts), then the door's started directly.
ZT_DOOR_TOOL="valgrind --tool=callgrind --callgrind-out-file=/dev/null" "$b/bridge_bench" >/dev/null 2>"$out/bridge"
echo "bridged start: the bridge $(count "$out/bridge" | sed -n 1p) instructions, the door started directly" \
    "$(count "$out/bridge" | sed -n 2p)"
