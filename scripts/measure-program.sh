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

# map_ms program: milliseconds from starting the program to the X server mapping its window,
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

program_starts=() reference_starts=()
for _ in $(seq "$starts"); do
    program_starts+=("$(start_ms "$exe" '^Vellomir$')")
    [ -x "$reference" ] && reference_starts+=("$(start_ms "$reference" '^Hello$')")
done
program_start=$(median "${program_starts[@]}")
echo "visible window after: $program_start ms (median of ${program_starts[*]})"
if [ ${#reference_starts[@]} -gt 0 ]; then
    reference_start=$(median "${reference_starts[@]}")
    echo "Qt hello world, the same way: $reference_start ms (median of ${reference_starts[*]}); ratio $(ratio "$program_start" "$reference_start")"
else
    echo "Qt hello world: $reference is missing (build the bench folder), no reference"
fi

xev_pid=""
if command -v xev >/dev/null; then
    mkfifo "$config/events"
    xev -root -event substructure >"$config/events" &
    xev_pid=$!
    exec 3<"$config/events"
    sleep 0.2 # until it listens
    program_maps=() reference_maps=()
    for _ in $(seq "$starts"); do
        program_maps+=("$(map_ms "$exe")")
        [ -x "$reference" ] && reference_maps+=("$(map_ms "$reference")")
    done
    exec 3<&-
    kill "$xev_pid" 2>/dev/null; wait "$xev_pid" 2>/dev/null || true
    program_map=$(median "${program_maps[@]}")
    echo "window mapped, from the X server's event: $program_map ms (median of ${program_maps[*]})"
    if [ ${#reference_maps[@]} -gt 0 ]; then
        reference_map=$(median "${reference_maps[@]}")
        echo "Qt hello world, the same way: $reference_map ms (median of ${reference_maps[*]}); ratio $(ratio "$program_map" "$reference_map")"
    fi
else
    echo "xev is missing (x11-utils): no start figure from the X server's event"
fi

"$exe" >/dev/null 2>&1 &
pid=$!
# The program writes its settings as it ends: wait for it before its settings folder goes.
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$config"' EXIT
window=$(wait_window '^Vellomir$')

sleep 1
before=$(cpu_ticks $pid); sleep "$seconds"; after=$(cpu_ticks $pid)
echo "idle CPU: $(awk -v t=$((after - before)) -v s=$seconds -v h=$ticks 'BEGIN {printf "%.1f", 100 * t / h / s}') % of one core"
echo "idle resident memory: $(( $(rss_kib $pid) / 1024 )) MiB"

# Standing still, nothing changes from frame to frame. "Start Render" sits at (8, 392) + (105, 25) / 2 in the window's client area.
xdotool mousemove --window "$window" 60 404 click 1
sleep 1
before=$(cpu_ticks $pid); sleep "$seconds"; after=$(cpu_ticks $pid)
echo "rendering, standing still, CPU: $(awk -v t=$((after - before)) -v s=$seconds -v h=$ticks 'BEGIN {printf "%.1f", 100 * t / h / s}') % of one core"
echo "rendering resident memory: $(( $(rss_kib $pid) / 1024 )) MiB"

# Turning on the spot changes every frame, so every frame is drawn.
xdotool windowfocus --sync "$window"
xdotool keydown Left
sleep 1
before=$(cpu_ticks $pid); sleep "$seconds"; after=$(cpu_ticks $pid)
xdotool keyup Left
echo "rendering while turning CPU: $(awk -v t=$((after - before)) -v s=$seconds -v h=$ticks 'BEGIN {printf "%.1f", 100 * t / h / s}') % of one core"
echo "resident memory at the end: $(( $(rss_kib $pid) / 1024 )) MiB"
