#!/usr/bin/env bash
# vellomir's command line where there is no display: --help and --version print and exit 0, a
# mistake is said on stderr with exit code 2, and none of them tries to open a window.
#
#   tests/app/commandline.sh PATH/TO/vellomir
set -uo pipefail
program=${1:?usage: commandline.sh PATH/TO/vellomir}
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb # would abort without a display, were a window made
export XDG_CONFIG_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT

failures=0
# expect CODE STREAM PATTERN ARGS...: runs the program, checks its exit code and what it printed.
expect() {
    local code=$1 stream=$2 pattern=$3
    shift 3
    local out err rc
    out=$(timeout 10 "$program" "$@" 2>/tmp/commandline.$$) && rc=0 || rc=$?
    err=$(cat /tmp/commandline.$$)
    rm -f /tmp/commandline.$$
    local text=$out
    [ "$stream" = stderr ] && text=$err
    if [ "$rc" != "$code" ] || ! grep -qE -- "$pattern" <<<"$text"; then
        echo "FAIL: vellomir $*: exit $rc (wanted $code); $stream did not match '$pattern'"
        echo "  stdout: $out"
        echo "  stderr: $err"
        failures=$((failures + 1))
    else
        echo "ok: vellomir $*"
    fi
}

expect 0 stdout '--partner <HOST\[:PORT\]>' --help
expect 0 stdout '--profile <NAME>' -h
expect 0 stdout '^Vellomir [0-9]+\.[0-9]+\.[0-9]+$' --version
expect 0 stdout '^Vellomir ' -platform xcb --version
expect 2 stderr '--listen 0: not a port' --listen 0
expect 2 stderr '--interval x' --interval x --connect
expect 2 stderr 'profile name' --profile 'a b'
[ -z "$(ls -A "$XDG_CONFIG_HOME")" ] || { echo "FAIL: settings were written: $(ls -R "$XDG_CONFIG_HOME")"; failures=$((failures + 1)); }
exit $((failures > 0))
