#!/bin/sh
# Builds the door and runs it on the sample BBS, in this terminal.
#
#   scripts/sample.sh                    a local call: you are the sysop and the caller
#   scripts/sample.sh --telnet 2323      a caller on a loopback telnet line: connect with
#                                        `telnet 127.0.0.1 2323` from another terminal
#   scripts/sample.sh --line /dev/pts/N  a caller on a serial line stand-in made by
#                                        build/zintrak-caller in another terminal
#
# Further arguments go to the host-tree tool (see build/zintrak-hosttree --help),
# for example --no-ansi, --avatar or --speed 300.
set -eu
cd "$(dirname "$0")/.."
binding=""
case "${1:-}" in
    --telnet) binding="telnet:127.0.0.1:${2:?--telnet wants a port},utf8"; shift 2 ;;
    --line) binding="${2:?--line wants a device}"; shift 2 ;;
esac
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target zintrak zintrak-hosttree zintrak-caller >/dev/null
rm -rf build/sample-bbs
if [ -n "$binding" ]; then
    build/zintrak-hosttree build/sample-bbs --name "Sample Caller" --speed 2400 "$@" >/dev/null
    echo "Waiting for the caller on $binding ..."
else
    build/zintrak-hosttree build/sample-bbs --name "Sample Caller" "$@" >/dev/null
fi
# The test's display file for each kind of caller in the language's text
# directory; the .DKT beside the program serves any caller they miss.
cp door/art/VOQ-ZT.ANS door/art/VOQ-ZT.AVT door/art/VOQ-ZT.ASC build/sample-bbs/TEXT/
cd build/sample-bbs
set +e
if [ -n "$binding" ]; then
    FOSSIL_COM1="$binding" ../zintrak
else
    ../zintrak
fi
code=$?
echo "(the door ended with exit code $code; the BBS's log and files are in build/sample-bbs)"
exit $code
