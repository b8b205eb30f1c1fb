#!/bin/sh
# Builds the door and runs it on the sample BBS as a local call, in this
# terminal. Extra arguments go to the host-tree tool (see its --help).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target zintrak zintrak-hosttree >/dev/null
rm -rf build/sample-bbs
# Until the gauge screen is in place the sample caller has no ANSI, so the
# door shows its refusal and waits for ENTER.
build/zintrak-hosttree build/sample-bbs --name "Sample Caller" --no-ansi "$@" >/dev/null
cd build/sample-bbs
set +e
../zintrak
code=$?
echo "(the door ended with exit code $code; the BBS's log and files are in build/sample-bbs)"
exit $code
