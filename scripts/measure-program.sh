#!/usr/bin/env bash
# Measures the whole program as a user runs it: time to a visible window, CPU while idle and
# while rendering, resident memory. Needs an X display (run it under xvfb-run) and xdotool.
#   xvfb-run -a -s "-screen 0 1024x768x24" scripts/measure-program.sh [path/to/vellomir]
# The start is timed MEASURE_STARTS times (11 unless set), each run beside a Qt hello world
# (bench/hellowindow) started the same way, and the medians are reported; MEASURE_REFERENCE
# names another reference program. On a busy machine single starts scatter by tens of
# milliseconds: take more starts rather than fewer.
# Where xev is installed (x11-utils), both are then started as many times again and timed to
# the moment the X server maps their window, from the server's own event: that figure has
# none of the polling's delay (each poll starts xdotool), which the first one adds to both.
set -euo pipefail
exe=${1:-build/default/app/vellomir}
reference=${MEASURE_REFERENCE:-$(dirname "$exe")/../bench/hellowindow}
seconds=${MEASURE_SECONDS:-5}
starts=${MEASURE_STARTS:-11}
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
# The program's CPU over the next $seconds seconds, in per cent of one core.
cpu_percent() {
    local before after
    before=$(cpu_ticks "$pid"); sleep "$seconds"; after=$(cpu_ticks "$pid")
    awk -v t=$((after - before)) -v s="$seconds" -v h="$ticks" 'BEGIN {printf "%.1f", 100 * t / h / s}'
}

# The program starts from its built-in settings and remembers each run's in a folder of its
# own, not the user's.
config=$(mktemp -d)
export XDG_CONFIG_HOME=$config
trap 'rm -rf "$config"' EXIT

# wait_window title-regex [pid]: prints the id of the first visible window of that title.
# xdotool's own --sync polls only twice a second; poll faster.
# Gives up after ten seconds: a program that died, or one that went to another display (two
# "xvfb-run -a" started at once can pick the same one), would otherwise be waited for forever.
wait_window() {
    local id="" deadline=$((SECONDS + 10))
    until [ -n "$id" ]; do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        if [ -z "$id" ]; then
            if [ $SECONDS -ge $deadline ]; then
                echo "no visible window titled $1 after ten seconds" >&2
                return 1
            fi
            sleep 0.005
        fi
    done
    echo "$id"
}

# start_ms program title-regex: milliseconds from starting the program to its visible window
start_ms() {
    local t0 t1 p
    t0=$(date +%s%N)
    "$1" >/dev/null 2>&1 &
    p=$!
    wait_window "$2" >/dev/null || { kill "$p" 2>/dev/null; return 1; }
    t1=$(date +%s%N)
    kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true
    echo $(( (t1 - t0) / 1000000 ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b ? a / b : 0 }'; }

# map_ms program [title]: milliseconds from starting the program to the X server mapping its window,
# read from the MapNotify events that xev reports on the root window (on descriptor 3).
map_ms() {
    local t0 t1="" p line
    while read -r -t 0.05 -u 3 line; do :; done # events of the start before
    t0=${EPOCHREALTIME/,/.}
    "$1" >/dev/null 2>&1 &
    p=$!
    while read -r -t 10 -u 3 line; do
        [[ $line == MapNotify* ]] || continue
        read -r -t 1 -u 3 line || break
        # A top-level window; pop-ups bypass the window manager and say "override YES".
        if [[ $line == *"override NO"* ]]; then
            t1=${EPOCHREALTIME/,/.}
            break
        fi
    done
    kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true
    [ -n "$t1" ] || { echo "no window of $1 was mapped within ten seconds" >&2; return 1; }
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}

# compare label timer title reference-title: the timer (start_ms or map_ms) on the program and
# on the reference, alternating, $starts times each; prints both medians and their ratio.
compare_starts() {
    local label=$1 timer=$2 values=() references=() value reference_value
    for _ in $(seq "$starts"); do
        values+=("$("$timer" "$exe" "${3:-}")")
        [ -x "$reference" ] && references+=("$("$timer" "$reference" "${4:-}")")
    done
    value=$(median "${values[@]}")
    echo "$label: $value ms (median of ${values[*]})"
    if [ ${#references[@]} -gt 0 ]; then
        reference_value=$(median "${references[@]}")
        echo "Qt hello world, the same way: $reference_value ms (median of ${references[*]}); ratio $(ratio "$value" "$reference_value")"
    else
        echo "Qt hello world: $reference is missing (build the bench folder), no reference"
    fi
}

compare_starts "visible window after" start_ms '^Vellomir$' '^Hello$'

xev_pid=""
if command -v xev >/dev/null; then
    mkfifo "$config/events"
    xev -root -event substructure >"$config/events" &
    xev_pid=$!
    exec 3<"$config/events"
    sleep 0.2 # until it listens
    compare_starts "window mapped, from the X server's event" map_ms
    exec 3<&-
    kill "$xev_pid" 2>/dev/null; wait "$xev_pid" 2>/dev/null || true
else
    echo "xev is missing (x11-utils): no start figure from the X server's event"
fi

"$exe" >/dev/null 2>&1 &
pid=$!
# The program writes its settings as it ends: wait for it before its settings folder goes.
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$config"' EXIT
window=$(wait_window '^Vellomir$')

sleep 1
percent=$(cpu_percent)
echo "idle CPU: $percent % of one core"
echo "idle resident memory: $(( $(rss_kib $pid) / 1024 )) MiB"

# Standing still, nothing changes from frame to frame. "Start Render" sits at (8, 392) + (105, 25) / 2 in the window's client area.
xdotool mousemove --window "$window" 60 404 click 1
sleep 1
percent=$(cpu_percent)
echo "rendering, standing still, CPU: $percent % of one core"
echo "rendering resident memory: $(( $(rss_kib $pid) / 1024 )) MiB"

# Turning on the spot changes every frame, so every frame is drawn.
xdotool windowfocus --sync "$window"
xdotool keydown Left
sleep 1
percent=$(cpu_percent)
xdotool keyup Left
echo "rendering while turning CPU: $percent % of one core"
echo "resident memory at the end: $(( $(rss_kib $pid) / 1024 )) MiB"
