#!/usr/bin/env bash
# Measures the whole program as a user runs it: time to a visible window, CPU while idle and
# while rendering, resident memory. Needs an X display (run it under xvfb-run) and xdotool.
#   xvfb-run -a -s "-screen 0 1024x768x24" scripts/measure-program.sh [path/to/vellomir]
set -euo pipefail
exe=${1:-build/default/app/vellomir}
seconds=${MEASURE_SECONDS:-5}
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# The program starts from its built-in settings and remembers this run's in a folder of its
# own, not the user's.
config=$(mktemp -d)
export XDG_CONFIG_HOME=$config
start=$(date +%s%N)
"$exe" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$config"' EXIT
# xdotool's own --sync polls only twice a second; poll faster.
window=""
until [ -n "$window" ]; do
    window=$(xdotool search --onlyvisible --name '^Vellomir$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] || sleep 0.005
done
shown=$(date +%s%N)
echo "visible window after: $(( (shown - start) / 1000000 )) ms"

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
