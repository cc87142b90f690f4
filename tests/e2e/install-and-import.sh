#!/usr/bin/env bash
# An installed copy of the programs runs on its own: `cmake --install` into a new prefix, a sample home folder of the
# previous version, then a complete import through the installed client with no LK_* variable set except the old
# home. Arguments: the build folder and the sample-data writer.
set -euo pipefail
build=$1
fixtures=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lk6-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "install test: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/lk6-import" ] || fail "lk6-import was not installed"
[ -x "$work/prefix/bin/lk6-import-service" ] || fail "lk6-import-service was not installed"
[ -f "$work/prefix/share/lotkeeper6-importer/resources/Lotkeeper.momd" ] || fail "the resources were not installed"
"$fixtures" "$work/home" >/dev/null

# Nothing of the build tree or of the caller's settings reaches the installed programs.
while read -r name; do unset "$name"; done < <(env | sed -n 's/^\(LK_[A-Za-z0-9_]*\)=.*/\1/p')
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
cd "$work"

"$work/prefix/bin/lk6-import" --help >/dev/null || fail "--help did not exit with 0"
status=0
out=$(LK_REAL_HOME="$work/home" "$work/prefix/bin/lk6-import" --json import --map "NEW=seller-old,default" 2>"$work/stderr") ||
    status=$?
[ "$status" -eq 0 ] || fail "the import exited with $status: $out $(cat "$work/stderr")"
grep -q '"error": null' <<<"$out" || fail "the import reported an error: $out"
folder=$(sed -n 's/^ *"folder": "\(.*\)",\{0,1\}$/\1/p' <<<"$out")
[ -n "$folder" ] || fail "no import folder in: $out"
[ -d "$folder/Lotkeeper.leveldb" ] || fail "no store in $folder"
