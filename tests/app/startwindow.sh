#!/usr/bin/env bash
# The program started as from the desktop, with no arguments, on a real X display: its window
# reaches the window system with the program's icon at every size it ships, and the first
# picture of the 3D view is the scene, not a blank, before anything is clicked.
#
#   tests/app/startwindow.sh PATH/TO/vellomir
#
# Needs xvfb-run, xdotool, xprop and ImageMagick (Debian packages xvfb, xauth, xdotool,
# x11-utils, imagemagick). Without a DISPLAY the script runs itself under xvfb-run.
set -euo pipefail

program=${1:?usage: startwindow.sh PATH/TO/vellomir}
program=$(readlink -f "$program")

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

for tool in xdotool xprop import convert; do
    command -v "$tool" >/dev/null || { echo "startwindow: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
export XDG_CONFIG_HOME="$work/config"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "startwindow: FAIL: $*" >&2
    failures=$((failures + 1))
}

QT_QPA_PLATFORM=xcb "$program" >"$work/log" 2>&1 &
pid=$!
window=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Vellomir$' | head -n1) || true
if [ -z "$window" ]; then
    echo "startwindow: FAIL: no window appeared" >&2
    cat "$work/log" >&2
    exit 1
fi

# The icon is given once the window is up: wait for it (a generous bound), then every size.
sizes=""
for _ in $(seq 1 50); do
    sizes=$(xprop -len 1000000 -id "$window" _NET_WM_ICON 2>/dev/null | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' | sort -n | tr '\n' ' ')
    [ -n "$sizes" ] && break
    sleep 0.1
done
for size in 16 22 24 32 48 64 128 256; do
    [[ " $sizes" == *" ${size}x${size} "* ]] || fail "the window system has no ${size}x${size} icon (it has: ${sizes:-none})"
done

# The 3D view sits at (0, 24) and is 321 x 217 pixels: a blank there is one colour throughout.
spread=0
for _ in $(seq 1 50); do
    if import -window "$window" "$work/shot.png" 2>/dev/null; then
        spread=$(convert "$work/shot.png" -crop 321x217+0+24 +repage -colorspace Gray -format '%[fx:int(1000*standard_deviation)]' info:)
        [ "$spread" -gt 20 ] && break
    fi
    sleep 0.1
done
[ "$spread" -gt 20 ] || fail "the 3D view shows no scene at the start (grey spread $spread of 1000)"

if grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$work/log"; then
    fail "sanitizer report"
    cat "$work/log" >&2
fi
[ "$failures" -eq 0 ] || exit 1
echo "startwindow: PASS (icons: $sizes; view grey spread $spread of 1000)"
