#!/usr/bin/env bash
# Two Vellomir processes on one X display, set up as a user would: each gets its own listen
# port typed into the Setup tab, both connect, A types, and B's incoming box must show it.
# B's box is read back through the clipboard (select all, copy, xclip), so what is checked is
# what B's window really holds.
#
#   tests/e2e/two-windows.sh PATH/TO/vellomir
#
# Needs xvfb-run, xdotool and xclip (Debian packages xvfb, xauth, xdotool, xclip). Without a
# DISPLAY the script runs itself under xvfb-run.
set -euo pipefail

program=${1:?usage: two-windows.sh PATH/TO/vellomir}
program=$(readlink -f "$program")

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

for tool in xdotool xclip; do
    command -v "$tool" >/dev/null || { echo "two-windows: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
# The copies remember their settings: here, not in the settings of whoever runs the test.
export XDG_CONFIG_HOME="$work/config"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    shot failure
    echo "two-windows: FAIL: $*" >&2
    for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
    exit 1
}

. "$(dirname "$0")/windowdriver.sh"

# Two ports that nothing listens on, chosen apart from the usual default 2000.
portA=$(free_port); taken_ports+=("$portA")
portB=$(free_port)

start_window() { # name variable: starts a copy, puts its window id into the variable
    local name=$1
    QT_QPA_PLATFORM=xcb "$program" >"$work/$name.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    local id
    id=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Vellomir$' | head -n1) ||
        fail "window $name did not appear"
    [ -n "$id" ] || fail "window $name did not appear"
    printf -v "$2" '%s' "$id"
}

set_up() { # window listen-port send-to-port
    set_up_link "$1" 127.0.0.1 "$3" "$2"
    click_at "$1" "${connect_button[@]}"
    shot "connected-$2"
}

start_window A winA
start_window B winB
xdotool windowmove "$winA" 0 0
xdotool windowmove "$winB" 400 0
sleep 0.5

set_up "$winA" "$portA" "$portB"
set_up "$winB" "$portB" "$portA"

# type_and_expect from-window from-name to-window to-name text: types into one window's Out box;
# the other's In box must show it within 10 s
type_and_expect() {
    click_at "$1" "${out_box[@]}"
    xdotool type --window "$1" --delay 30 "$5"
    local shown=""
    for _ in $(seq 1 20); do
        shown=$(read_box "$3" "${in_box[@]}")
        [ "$shown" = "$5" ] && break
        sleep 0.5
    done
    [ "$shown" = "$5" ] || fail "$4 shows \"$shown\", expected \"$5\""
    echo "two-windows: $4 shows \"$shown\""
}

type_and_expect "$winA" A "$winB" B "hello from A"
type_and_expect "$winB" B "$winA" A "hi A"

# A copy built with sanitizers writes what they find to its standard error and, halting on
# the first report, may have done so after its part above was checked.
for name in A B; do
    if grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$work/$name.log"; then
        fail "window $name: sanitizer report"
    fi
done
echo "two-windows: PASS"
