#!/bin/sh
# Checks that the shipped programs and the kit's library carry the
# protections the build gave them: in each program, relocations read-only
# and all bound at start; in the library's objects, stack protectors,
# checked buffer calls and every object's control-flow protection note.
# Usage: tests/hardening.sh "WITH" LIBRARY PROGRAM...
#   WITH: the build's hardening, from stack-protector fortify relro-now cf-protection
set -u
with=$1
lib=$2
shift 2
failed=0
has() { case " $with " in *" $1 "*) return 0 ;; esac; return 1; }
fault() {
    echo "$*" >&2
    failed=1
}

for program in "$@"; do
    if has relro-now; then
        readelf -lW "$program" | grep -q GNU_RELRO || fault "$program: no read-only relocations (RELRO)"
        readelf -dW "$program" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fault "$program: not bound at start (BIND_NOW)"
    fi
done
if has stack-protector; then
    n=$(nm -A "$lib" 2>/dev/null | grep -c ' U __stack_chk_fail$')
    [ "$n" -gt 0 ] || fault "$lib: no object has a stack protector"
fi
if has fortify; then
    n=$(nm -A "$lib" 2>/dev/null | grep -Ec ' U __[a-z0-9_]+_chk$')
    [ "$n" -gt 0 ] || fault "$lib: no object makes checked buffer calls (FORTIFY)"
fi
if has cf-protection; then
    objects=$(ar t "$lib" | wc -l)
    n=$(readelf -n "$lib" | grep -c 'IBT, SHSTK')
    [ "$n" -eq "$objects" ] || fault "$lib: $n of $objects objects have control-flow protection"
fi
[ "$failed" -eq 0 ] && echo "hardened with: $with"
exit "$failed"
