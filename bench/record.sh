#!/bin/sh
# Builds, then runs every benchmark in the order bench/README.md records
# them, the display-file benchmark last and rebuilt just before it (its path
# changes most often), with the machine's load before each and the source
# state of each build.
# Usage: bench/record.sh [BUILD_DIR]   (default: build)
set -u
build=${1:-build}
b=$build/bench
src=$(cd "$(dirname "$0")/.." && pwd)

state() {
    echo "== $(date -u '+%Y-%m-%d %H:%M:%S UTC')  commit $(git -C "$src" rev-parse --short HEAD)," \
        "$(git -C "$src" status --porcelain --untracked-files=no | wc -l) files changed since"
}
run() {
    echo "== load: $(cut -d' ' -f1-3 /proc/loadavg)  $*"
    "$@" 2>&1 | grep -v '^\*\*\*WARNING'
}

cmake --build "$build" -j8 --target refusal_bench startup_bench kitstart_bench bridge_bench idle_bench \
    marquee_bench typeahead_bench watch_bench expander_bench console_bench callertext_bench scale_bench \
    measure_bench pace_bench echo_bench window_bench editor_bench display_bench >/dev/null || exit 1
state
echo "== $(uname -sr), $(nproc) processors, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
run "$b/refusal_bench"
run "$b/startup_bench"
run "$b/kitstart_bench"
run "$b/bridge_bench"
run env ZT_IDLE_SECONDS=30 "$b/idle_bench"
run env ZT_MARQUEE_SECONDS=30 "$b/marquee_bench"
run env ZT_TYPEAHEAD_SECONDS=10 "$b/typeahead_bench"
run "$b/watch_bench"
run "$b/expander_bench"
run "$b/console_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
run "$b/callertext_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
run "$b/scale_bench"
run "$b/measure_bench"
run "$b/pace_bench"
run "$b/echo_bench"
run env ZT_ECHO_LOAD_DOORS=1000 "$b/echo_bench"
run env ZT_MENU_IDLE_SECONDS=10 "$b/window_bench"
run env ZT_EDITOR_IDLE_SECONDS=10 "$b/editor_bench"
cmake --build "$build" -j8 --target display_bench >/dev/null || exit 1
state
run "$b/display_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
