#!/bin/sh
# Checks every man page in man/ against its program's --help: each option
# one of them names, the other names too; and where the help lists its
# environment variables ("Environment:"), the page's ENVIRONMENT section
# names the same ones. -h and --help themselves are taken as given (the
# program has just answered one). A page whose program the build lacks is
# passed over. Usage: scripts/manpages.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}

# One section of a page (.SH NAME up to the next .SH), roff escapes undone.
section() {
    awk -v want="$2" '/^\.SH/ { s = $0; sub(/^\.SH +"?/, "", s); sub(/"$/, "", s); inside = (s == want); next }
        inside' "$1" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\c//g; s/\\e/\\/g'
}
# The options named in a text, one a line.
options() {
    grep -oE -- '(^|[^A-Za-z0-9_-])--?[a-z][a-z0-9-]*' | grep -oE -- '--?[a-z][a-z0-9-]*' |
        grep -vxE -- '-h|--help' | sort -u
}
# The variables a page's ENVIRONMENT section names: the tag of each item.
page_variables() {
    section "$1" ENVIRONMENT | awk 'tag { sub(/^\.[A-Z]+ +/, ""); gsub(/"[^"]*"/, " "); print; tag = 0 }
        /^\.TP/ { tag = 1 }' | tr ' ,' '\n\n' | grep -E '^[A-Z][A-Za-z0-9_]*$' | sort -u
}
# The variables a --help lists after its "Environment:" line: the first
# column of each entry.
help_variables() {
    awk '/^Environment:/ { inside = 1; next } inside && /^[^ ]/ { inside = 0 }
        inside && /^  [A-Z]/ { sub(/^  /, ""); sub(/  .*/, ""); print }' | tr ',' '\n' | tr -d ' ' | sort -u
}
# Reports what one list has and the other lacks; false when anything does.
compare() {
    what=$1 page=$2 help=$3 ok=0
    for name in $(printf '%s\n' "$page" | grep -vxFf "$tmp/help.list" || true); do
        echo "$manpage: $what $name is not in $prog --help" >&2
        ok=1
    done
    for name in $(printf '%s\n' "$help" | grep -vxFf "$tmp/page.list" || true); do
        echo "$manpage: $what $name of $prog --help is missing from the page" >&2
        ok=1
    done
    return $ok
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0 checked=""
for manpage in man/*.1; do
    prog=$(basename "$manpage" .1)
    [ -x "$build/$prog" ] || continue
    if ! "$build/$prog" --help >"$tmp/help" 2>&1; then
        echo "$manpage: $prog --help failed" >&2
        status=1
        continue
    fi
    page=$(section "$manpage" OPTIONS | options)
    help=$(options <"$tmp/help")
    printf '%s\n' "$page" >"$tmp/page.list"
    printf '%s\n' "$help" >"$tmp/help.list"
    compare option "$page" "$help" || status=1
    if grep -q '^Environment:' "$tmp/help"; then
        page=$(page_variables "$manpage")
        help=$(help_variables <"$tmp/help")
        printf '%s\n' "$page" >"$tmp/page.list"
        printf '%s\n' "$help" >"$tmp/help.list"
        compare "environment variable" "$page" "$help" || status=1
    fi
    # The page itself renders without a warning.
    if warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$manpage" 2>&1 >/dev/null) && [ -n "$warnings" ]; then
        printf '%s: %s\n' "$manpage" "$warnings" >&2
        status=1
    fi
    checked="$checked $prog"
done
[ -n "$checked" ] || { echo "no man page in man/ has a program in $build" >&2; exit 1; }
[ $status = 0 ] && echo "Man pages match --help:$checked"
exit $status
