#!/bin/sh
# Builds the door and runs it on the sample BBS, in this terminal.
#
#   scripts/sample.sh                    a local call: you are the sysop and the caller
#   scripts/sample.sh --telnet 2323      a caller on a loopback telnet line: connect with
#                                        `telnet 127.0.0.1 2323` from another terminal
#   scripts/sample.sh --line /dev/pts/N  a caller on a serial line stand-in made by
#                                        build/zintrak-caller in another terminal
#
#   scripts/sample.sh --door showcase   the sample door of examples/showcase instead,
#                                        built against the door kit installed into
#                                        build/kit (any of the above may follow)
#   scripts/sample.sh --door wall       the notice board door of examples/wall, the same way
#
# Further arguments go to the host-tree tool (see build/zintrak-hosttree --help),
# for example --no-ansi, --avatar or --speed 300.
set -eu
cd "$(dirname "$0")/.."
binding=""
door=zintrak
while [ $# -gt 0 ]; do
    case "$1" in
        --telnet) binding="telnet:127.0.0.1:${2:?--telnet wants a port},utf8"; shift 2 ;;
        --line) binding="${2:?--line wants a device}"; shift 2 ;;
        --door) door="${2:?--door wants zintrak, showcase or wall}"; shift 2 ;;
        *) break ;;
    esac
done
case "$door" in
    zintrak | showcase | wall) ;;
    *) echo "sample.sh: --door wants zintrak, showcase or wall, not \"$door\"" >&2; exit 2 ;;
esac
jobs="$(nproc 2>/dev/null || echo 2)"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target zintrak zintrak-hosttree zintrak-caller ztkit >/dev/null
program=../zintrak
if [ "$door" != zintrak ]; then
    # A sample door sees only the installed kit, as a door author's would.
    cmake --install build --prefix build/kit >/dev/null
    cmake -S "examples/$door" -B "build/$door" -DCMAKE_PREFIX_PATH="$PWD/build/kit" >/dev/null
    cmake --build "build/$door" -j"$jobs" >/dev/null
    program=../$door/$door
fi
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
    FOSSIL_COM1="$binding" $program
else
    $program
fi
code=$?
echo "(the door ended with exit code $code; the BBS's log and files are in build/sample-bbs)"
exit $code
