#!/usr/bin/env bash
# A long run of two real Vellomir windows over a bad network. Two copies on a private X
# server, set up through the Setup tab as a user would, talk through vellomir-relay, which
# loses, duplicates and reorders their datagrams. A typist types into A's Out box in bursts
# (now and then deleting, sometimes starting a new line) and a walker holds arrow keys in B's
# window, so that B's pose keeps changing; both render. After each burst the script reads
# B's In box until it equals A's Out box (both read through the clipboard) and records how
# long that took.
#
#   scripts/soak.sh [MINUTES] [--program PATH] [--relay PATH] [--seed N]
#                   [--loss P] [--duplicate P] [--reorder P] [--log FILE]
#
# MINUTES defaults to 10. The binaries default to build/default/app/vellomir and
# build/default/tools/vellomir-relay of this tree; the script builds nothing. The seed (default:
# random, printed) drives both the relay and the typist, so a run can be repeated.
#
# At the end it prints the number of pauses, the median, 90th percentile and worst lag from the
# end of a burst to equal boxes, the pauses that never became equal within 30 s, both windows'
# resident memory at the start and the end, and the processor time each used.
#
# Needs Xvfb, xdotool and xclip (Debian packages xvfb, xdotool, xclip). Everything it starts
# is stopped on exit, also when interrupted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
minutes=10
program=$root/build/default/app/vellomir
relay=$root/build/default/tools/vellomir-relay
seed=$(( (RANDOM << 15) | RANDOM ))
loss=25
duplicate=25
reorder=25
log=
equal_limit_ms=30000

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit "${1:-2}"
}

while [ $# -gt 0 ]; do
    case $1 in
        --program) program=${2:?--program needs a path}; shift 2 ;;
        --relay) relay=${2:?--relay needs a path}; shift 2 ;;
        --seed) seed=${2:?--seed needs a number}; shift 2 ;;
        --loss) loss=${2:?--loss needs a percentage}; shift 2 ;;
        --duplicate) duplicate=${2:?--duplicate needs a percentage}; shift 2 ;;
        --reorder) reorder=${2:?--reorder needs a percentage}; shift 2 ;;
        --log) log=${2:?--log needs a file}; shift 2 ;;
        -h|--help) usage 0 ;;
        -*) echo "soak: unknown option $1" >&2; usage ;;
        *) minutes=$1; shift ;;
    esac
done
[[ $minutes =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "soak: MINUTES must be a number, not \"$minutes\"" >&2; exit 2; }
[[ $seed =~ ^[0-9]+$ ]] || { echo "soak: --seed takes a whole number" >&2; exit 2; }
for binary in "$program" "$relay"; do
    [ -x "$binary" ] || { echo "soak: $binary is missing; build it first (cmake --build --preset default)" >&2; exit 1; }
done
program=$(readlink -f "$program")
relay=$(readlink -f "$relay")
for tool in Xvfb xdotool xclip; do
    command -v "$tool" >/dev/null || { echo "soak: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
# The windows remember their settings as they close: in the soak's folder, not the user's.
export XDG_CONFIG_HOME="$work/config"
xvfb_pid='' relay_pid='' pid_a='' pid_b='' walker_pid='' win_a='' win_b=''
cleanup() {
    local status=$?
    set +e
    trap - EXIT INT TERM
    [ -n "$walker_pid" ] && kill "$walker_pid" 2>/dev/null
    [ -n "$pid_a" ] && kill "$pid_a" 2>/dev/null
    [ -n "$pid_b" ] && kill "$pid_b" 2>/dev/null
    [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
    [ -n "$walker_pid" ] && wait "$walker_pid" 2>/dev/null
    [ -n "$pid_a" ] && wait "$pid_a" 2>/dev/null
    [ -n "$pid_b" ] && wait "$pid_b" 2>/dev/null
    [ -n "$relay_pid" ] && wait "$relay_pid" 2>/dev/null
    # The clipboard holders xclip leaves behind, and anything else on the display, go with it.
    [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "soak: FAIL: $*" >&2
    for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- ${f##*/}" >&2; tail -n 20 "$f" >&2; }; done
    exit 1
}

now_ms() { local t=${EPOCHREALTIME//[.,]/}; echo $(( t / 1000 )); }

# ---- a private X server ----
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display number"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY

. "$root/tests/e2e/windowdriver.sh"

# ---- ports: the copies' listen ports and the relay's two ---
port_a=$(free_port); taken_ports+=("$port_a")
port_b=$(free_port); taken_ports+=("$port_b")
relay_a=$(free_port); taken_ports+=("$relay_a")
relay_b=$(free_port); taken_ports+=("$relay_b")

"$relay" --a-port "$port_a" --b-port "$port_b" --listen-a "$relay_a" --listen-b "$relay_b" \
    --loss "$loss" --duplicate "$duplicate" --reorder "$reorder" --seed "$seed" >"$work/relay.log" 2>&1 &
relay_pid=$!
sleep 0.3
kill -0 "$relay_pid" 2>/dev/null || fail "the relay did not start"

# ---- two windows, set up as a user would ----
start_window() { # name pid-variable window-variable
    QT_QPA_PLATFORM=xcb "$program" >"$work/$1.log" 2>&1 &
    local pid=$! id
    printf -v "$2" '%s' "$pid"
    id=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Vellomir$' | head -n1) || true
    [ -n "$id" ] || fail "window $1 did not appear"
    printf -v "$3" '%s' "$id"
}

set_up() { # window listen-port send-to-port
    set_up_link "$1" 127.0.0.1 "$3" "$2"
    click_at "$1" "${connect_button[@]}"
    click_at "$1" "${start_render_button[@]}"
}

start_window A pid_a win_a
start_window B pid_b win_b
xdotool windowmove "$win_a" 0 0
xdotool windowmove "$win_b" 400 0
sleep 0.5
set_up "$win_a" "$port_a" "$relay_a"
set_up "$win_b" "$port_b" "$relay_b"
# From here on no more clicks: A's focus stays in its Out box and B's in its In box, and keys
# go to each window by its id, so the typist, the reader and the walker never take the focus
# from one another (a window that loses it lets go of its held keys).
click_at "$win_a" "${out_box[@]}"
click_at "$win_b" "${in_box[@]}"

# ---- reading a box through the clipboard ----
# The clipboard is first given a marker, so that a copy that did not happen (an empty box
# copies nothing) never passes for the other window's text.
marker="soak-nothing-copied-$$"
box_text=
read_box() { # window: leaves the focused box's text in box_text ("" when nothing was copied)
    printf '%s' "$marker" | xclip -selection clipboard -i >/dev/null 2>&1
    xdotool key --window "$1" ctrl+a ctrl+c
    local text
    for _ in $(seq 1 20); do
        text=$(xclip -o -selection clipboard 2>/dev/null; printf .)
        text=${text%.}
        [ "$text" != "$marker" ] && break
        sleep 0.05
    done
    [ "$text" = "$marker" ] && text=
    box_text=$text
}

# ---- resources ----
ticks_per_second=$(getconf CLK_TCK)
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
cpu_ticks() { # user + system time of a process, in clock ticks
    local line rest
    read -r line <"/proc/$1/stat" || { echo 0; return; }
    rest=${line##*) }
    set -- $rest
    echo $(( ${12} + ${13} ))
}

# ---- the walker: holds keys in B's window ----
walker() {
    trap - EXIT INT
    local child=
    trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 0' TERM
    RANDOM=$(( seed + 1 ))
    local keys=(Up Up Up Down Left Right Left Right Prior Next x) key hold
    while :; do
        key=${keys[RANDOM % ${#keys[@]}]}
        hold=$(( 300 + RANDOM % 2700 ))
        xdotool keydown --window "$win_b" "$key" 2>/dev/null || true
        sleep "$(( hold / 1000 )).$(printf '%03d' $(( hold % 1000 )))" & child=$!; wait "$child"
        xdotool keyup --window "$win_b" "$key" 2>/dev/null || true
        hold=$(( 200 + RANDOM % 1800 ))
        sleep "$(( hold / 1000 )).$(printf '%03d' $(( hold % 1000 )))" & child=$!; wait "$child"
    done
}

# ---- the typist ----
words=(the courtyard is quiet today and I can see you over by the fountain shall we walk
    to the gate later maybe after lunch it looks like rain again but the light is nice here
    where are you going wait for me I typed that wrong sorry hello again are you still there
    yes of course this is fine let me think about it ok)
RANDOM=$seed
burst=      # what the last burst did, for the log
typed_chars=0
type_burst() { # types a burst into A's Out box; knows the text's length from the last reading
    local length=$1 delay=$(( 30 + RANDOM % 90 )) roll=$(( RANDOM % 100 )) n text i
    if [ "$length" -gt 1500 ]; then
        # Start afresh now and then, so that the text stays well inside one datagram.
        xdotool key --window "$win_a" ctrl+a
        roll=100
    elif [ "$roll" -lt 15 ] && [ "$length" -gt 1 ]; then
        n=$(( 1 + RANDOM % 15 ))
        [ "$n" -ge "$length" ] && n=$(( length - 1 ))
        xdotool key --window "$win_a" --delay "$delay" --repeat "$n" BackSpace
        burst="delete $n"
        typed_chars=$(( typed_chars + n ))
        return
    fi
    n=$(( 1 + RANDOM % 6 ))
    text=
    for (( i = 0; i < n; i++ )); do
        text+="${words[RANDOM % ${#words[@]}]} "
    done
    [ $(( RANDOM % 8 )) -eq 0 ] && text="${text% }. "
    xdotool type --window "$win_a" --delay "$delay" "$text"
    typed_chars=$(( typed_chars + ${#text} ))
    burst="type ${#text}"
    if [ "$roll" -ge 85 ] && [ "$roll" -lt 95 ]; then
        xdotool key --window "$win_a" Return
        typed_chars=$(( typed_chars + 1 ))
        burst+=" + line break"
    fi
    [ "$roll" -eq 100 ] && burst="new text, $burst"
    return 0
}

shown_tail() { # the last 30 characters of a text on one line, line breaks as \n
    local text=${1: -30}
    [ "${#1}" -le 30 ] && text=$1
    text=${text//$'\n'/\\n}
    printf '%s' "$text"
}

# ---- the run ----
rss_a0=$(rss_kb "$pid_a"); rss_b0=$(rss_kb "$pid_b")
cpu_a0=$(cpu_ticks "$pid_a"); cpu_b0=$(cpu_ticks "$pid_b"); cpu_r0=$(cpu_ticks "$relay_pid")
walker &
walker_pid=$!

echo "soak: $minutes min, seed $seed, loss $loss %, duplicates $duplicate %, reordering $reorder %"
echo "soak: program $program"
echo "soak: A listens on $port_a and sends to $relay_a; B listens on $port_b and sends to $relay_b; display $DISPLAY"

duration_ms=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60000 }')
started=$(now_ms)
lags=()
never=0
pauses=0
length=0
: >"$work/pauses.log"
while [ $(( $(now_ms) - started )) -lt "$duration_ms" ]; do
    kill -0 "$pid_a" 2>/dev/null || fail "window A has gone"
    kill -0 "$pid_b" 2>/dev/null || fail "window B has gone"
    type_burst "$length"
    burst_end=$(now_ms)
    pause_ms=$(( 1000 + RANDOM % 2001 ))
    pauses=$(( pauses + 1 ))

    # B first, at once; then what A holds (which stays put during the pause); then B again
    # until the two are equal.
    seen_at=$(now_ms)
    read_box "$win_b"; shown=$box_text
    expected=
    for _ in 1 2 3 4 5; do
        read_box "$win_a"; expected=$box_text
        [ -n "$expected" ] && break
    done
    xdotool key --window "$win_a" ctrl+End # the copy selected all; typing goes on at the end
    [ -n "$expected" ] || fail "A's Out box could not be read"
    length=${#expected}
    lag=
    while :; do
        if [ "$shown" = "$expected" ]; then
            lag=$(( seen_at - burst_end ))
            break
        fi
        [ $(( $(now_ms) - burst_end )) -ge "$equal_limit_ms" ] && break
        sleep 0.05
        seen_at=$(now_ms)
        read_box "$win_b"; shown=$box_text
    done
    if [ -n "$lag" ]; then
        lags+=("$lag")
        printf '%d\t%s\t%d ms\t%s\n' "$pauses" "$(( (burst_end - started) / 1000 ))s" "$lag" "$burst" >>"$work/pauses.log"
    else
        never=$(( never + 1 ))
        printf '%d\t%s\tnever\t%s\t(A %d chars ending "%s", B %d chars ending "%s")\n' "$pauses" \
            "$(( (burst_end - started) / 1000 ))s" "$burst" "${#expected}" "$(shown_tail "$expected")" \
            "${#shown}" "$(shown_tail "$shown")" >>"$work/pauses.log"
    fi
    rest=$(( pause_ms - ($(now_ms) - burst_end) ))
    [ "$rest" -gt 0 ] && sleep "$(( rest / 1000 )).$(printf '%03d' $(( rest % 1000 )))"
done
ended=$(now_ms)

rss_a1=$(rss_kb "$pid_a"); rss_b1=$(rss_kb "$pid_b")
cpu_a1=$(cpu_ticks "$pid_a"); cpu_b1=$(cpu_ticks "$pid_b"); cpu_r1=$(cpu_ticks "$relay_pid")
kill "$walker_pid" 2>/dev/null; wait "$walker_pid" 2>/dev/null || true; walker_pid=
kill "$relay_pid" 2>/dev/null; wait "$relay_pid" 2>/dev/null || true; relay_pid=
[ -n "$log" ] && cp "$work/pauses.log" "$log"

# ---- figures ----
seconds=$(( (ended - started) / 1000 ))
cpu_line() { # name ticks-at-start ticks-at-end
    awk -v n="$1" -v t0="$2" -v t1="$3" -v hz="$ticks_per_second" -v s="$seconds" \
        'BEGIN { c = (t1 - t0) / hz; printf "  %-7s %7.1f s (%.1f %% of one core)\n", n, c, (s > 0 ? 100 * c / s : 0) }'
}
echo "soak: $seconds s, $pauses pauses, $typed_chars keys typed"
if [ "${#lags[@]}" -gt 0 ]; then
    printf '%s\n' "${lags[@]}" | sort -n | awk '
        { v[NR] = $1 }
        END {
            p90 = int(0.9 * NR); if (p90 < 0.9 * NR) p90++
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "lag from the end of a burst to B showing A'\''s text: median %d ms, p90 %d ms, worst %d ms (%d pauses)\n", m, v[p90], v[NR], NR
        }'
fi
echo "never equal within $(( equal_limit_ms / 1000 )) s: $never"
echo "resident memory (VmRSS), start -> end:"
echo "  A       $rss_a0 kB -> $rss_a1 kB"
echo "  B       $rss_b0 kB -> $rss_b1 kB"
echo "processor time during the run:"
cpu_line A "$cpu_a0" "$cpu_a1"
cpu_line B "$cpu_b0" "$cpu_b1"
cpu_line relay "$cpu_r0" "$cpu_r1"
echo "relay:"
grep -E '^(a->b|b->a|held now)' "$work/relay.log" | tail -n 3 | sed 's/^/  /'
if [ "$never" -gt 0 ]; then
    echo "pauses never equal:"
    grep 'never' "$work/pauses.log" | sed 's/^/  /'
fi
