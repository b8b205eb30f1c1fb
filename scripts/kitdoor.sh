#!/bin/sh
# Runs a door built against the installed kit (the README's first door) as
# a Linux BBS starts it: DOOR.SYS in its directory, the caller on standard
# input and output. The caller's keys come through a FIFO held open until
# the door ends; what the caller received is checked: their name and typed
# line shown as text (a backquote code and an ESC [2J in them act on
# nothing), line input with its filter, the door's end through its hook.
# Usage: scripts/kitdoor.sh DOOR WORKDIR
set -eu
door=$1
work=$2
mkdir -p "$work/run"
cd "$work/run"
# A 31-line DOOR.SYS for a caller on COM1 (standard input/output), ANSI.
printf '%s\r\n' COM1: 38400 8 3 38400 Y N Y Y 'Dora `S:Door' 'Ghent, BE' 555-0101 555-0102 SECRET \
    50 12 12/01/26 1800 30 GR 24 N 1 1 12/31/99 7 Z 0 0 0 9999 >DOOR.SYS
rm -f keys && mkfifo keys
env -u FOSSIL_COM1 -u RA -u DOOR_CONSOLE TMPDIR="$work" timeout 60 "$door" <keys >caller.out &
pid=$!
exec 7>keys
# Three wrong guesses (a letter refused on the way), a line with codes in
# it, ENTER at the end.
printf '7\rx8\r9\rhi `S:\033[2J there\r\r' >&7
code=0
wait "$pid" || code=$?
exec 7>&-
fail() {
    echo "kit door: $1" >&2
    cat -v caller.out >&2
    exit 1
}
[ "$code" = 0 ] || fail "exit code $code"
grep -qF 'Hello, Dora `S:Door from Ghent, BE!' caller.out || fail "the caller's name not shown as text"
grep -qF 'You said:' caller.out || fail "no typed line"
grep -F 'You said:' caller.out | grep -qF ' hi `S:[2J there' || fail "the typed line not shown as text"
grep -qF 'No, try again: 8' caller.out || fail "the digit filter let a letter in"
clears=$(grep -c "$(printf '\033')\[2J" caller.out || true)
[ "$clears" = 1 ] || fail "$clears screen clears, not the start's one"
grep -qF 'Bye for now!' caller.out || fail "the exit hook did not run"
echo "Kit door: run from DOOR.SYS on standard input, caller text shown as text"
