#!/usr/bin/env bash
# Two partners behind two home routers, in the network lab (scripts/netlab.sh): one Vellomir
# window in each home, driven with xdotool as a user would, on one X server that both homes
# reach through its socket in /tmp/.X11-unix (a path, so shared across network namespaces).
#
#   tests/e2e/reach.sh PATH/TO/vellomir PATH/TO/vellomir-peer
#
# First the lab itself is checked with vellomir-peer: a datagram nobody asked for does not
# get into a home, one that answers a datagram sent out does (hole punching), and the STUN
# server tells a home its public address. Then the windows:
#   a  each window finds its router's public address ("Find my address" on the Setup tab;
#      the program prints "public address: ADDRESS:PORT")
#   b  each types the other's public address and port and connects; what A types shows in
#      B's incoming box within 2 s
#   c  A's title says "waiting" before B connects, "here" after, and "silent" within 2 s of
#      B's window going away; B started again and connected shows A's text within 1 s
#   e  with a name server that never answers, connecting to a host name leaves the window
#      answering throughout and ends in a message that names the host
#   d  with router B's ports random per destination, the lab punches no hole, and B's
#      window says that a direct link is unlikely ("direct link unlikely" on stdout)
# Every step runs even when one before it failed (with the addresses the lab is known to
# give); the test fails if any step did. With E2E_SHOTS=folder, a picture of the screen is
# left there at each step.
#
# Needs root (otherwise prints "SKIP: reason" and exits 77), Xvfb, xdotool and xclip.
set -uo pipefail

program=$(readlink -f "${1:?usage: reach.sh PATH/TO/vellomir PATH/TO/vellomir-peer}")
peer=$(readlink -f "${2:?usage: reach.sh PATH/TO/vellomir PATH/TO/vellomir-peer}")
here=$(cd "$(dirname "$0")" && pwd)
lab=$here/../../scripts/netlab.sh

# A prefix of this run's own, so that a lab someone brought up by hand and a run from another
# build tree at the same time are both left alone. Labs of earlier runs whose script is gone
# (killed before its EXIT trap could run) are taken down first.
clear_stale_labs() {
    local name pid
    for name in $(ip netns list 2>/dev/null | awk '{print $1}' | sed -n 's/^vreach\([0-9][0-9]*\)-net$/\1/p'); do
        pid=$name
        kill -0 "$pid" 2>/dev/null && continue
        NETLAB_PREFIX=vreach$pid- "$lab" down >/dev/null 2>&1 || true
    done
}
export NETLAB_PREFIX=${NETLAB_PREFIX:-vreach$$-}
export NETLAB_DNS_TIMEOUT=${NETLAB_DNS_TIMEOUT:-4}

stun_servers=(203.0.113.3:3478 203.0.113.4:3478)
public_a=203.0.113.10
public_b=203.0.113.20
port_a=4100
port_b=4200

. "$here/windowdriver.sh"
read -r -a find_button <<<"${REACH_FIND_BUTTON:-60 426}" # "Find my address", below the Network Options frame

for tool in Xvfb xdotool xclip import; do
    command -v "$tool" >/dev/null || { echo "reach: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
# The copies remember their settings: here, not in the settings of whoever runs the test.
export XDG_CONFIG_HOME="$work/config"
pids=()
xvfb=""
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    "$lab" down >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" TERM INT

clear_stale_labs
"$lab" up >"$work/lab.log" 2>&1
case $? in
    0) ;;
    77) cat "$work/lab.log"; exit 77 ;;
    *) cat "$work/lab.log" >&2; echo "reach: FAIL: the lab did not come up" >&2; exit 1 ;;
esac
# Runs a command in a home; backgrounded, $! is the command itself (netlab.sh execs it).
in_home=("$lab" exec)

failures=()
fail() { # step message: records the failure and goes on
    failures+=("$1: $2")
    echo "reach: FAIL ($1): $2" >&2
    shot "failure-$1-${#failures[@]}"
}
pass() { echo "reach: ok ($1): $2"; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
before() { awk -v d="$1" -v n="$(now)" 'BEGIN { exit !(n < d) }'; }
deadline() { awk -v s="$1" -v n="$(now)" 'BEGIN { printf "%.3f", n + s }'; }

# ---- the lab on its own ----

# listen_in HOME PORT LOG: a listener for one message, up to 2 s, in the background ($!)
listen_in() {
    "${in_home[@]}" "$1" timeout 2 "$peer" listen "$2" --count 1 >"$3" 2>&1 &
    for _ in $(seq 1 20); do grep -q '^listening' "$3" && break; sleep 0.1; done
}

# punch PORT_A PORT_B: hole punching as two partners do it, each sending from a fixed port to
# the other's public address. A's first datagram is dropped at router B; B's then comes in
# through the way A's made out of home A, and A's next through the way B's made. Prints what
# each received, one line each.
punch() {
    "${in_home[@]}" ha "$peer" send "$public_b" "$2" "first from A" --local-port "$1" >/dev/null 2>&1
    listen_in ha "$1" "$work/punch-a-$1.log"
    local listener=$!
    "${in_home[@]}" hb "$peer" send "$public_a" "$1" "from B" --local-port "$2" >/dev/null 2>&1
    wait "$listener" 2>/dev/null
    listen_in hb "$2" "$work/punch-b-$2.log"
    listener=$!
    "${in_home[@]}" ha "$peer" send "$public_b" "$2" "next from A" --local-port "$1" >/dev/null 2>&1
    wait "$listener" 2>/dev/null
    grep -h '^from' "$work/punch-a-$1.log" "$work/punch-b-$2.log"
}

knock_port=4900
listen_in hb "$knock_port" "$work/knock.log"
knocked=$!
"${in_home[@]}" ha "$peer" send "$public_b" "$knock_port" "knock" >/dev/null 2>&1
sleep 1
kill "$knocked" 2>/dev/null
wait "$knocked" 2>/dev/null
if grep -q '^from' "$work/knock.log"; then
    fail lab "a datagram nobody in home B asked for came in: $(grep '^from' "$work/knock.log")"
else
    pass lab "router B dropped a datagram nobody asked for"
fi

got=$(punch 4901 4902)
if [[ $got == *"from $public_b port 4902: text \"from B\""*"from $public_a port 4901: text \"next from A\""* ]]; then
    pass lab "hole punched both ways between $public_a:4901 and $public_b:4902"
else
    fail lab "hole punching between $public_a:4901 and $public_b:4902: A and B received \"$got\""
fi

# stun_from HOME PORT: what vellomir-peer learns from both STUN addresses from that port
stun_from() {
    "${in_home[@]}" "$1" timeout 5 "$peer" stun --local-port "$2" "${stun_servers[@]}" 2>&1
}
stun_out=$(stun_from ha 4903)
if [[ $stun_out =~ $public_a(:| port )4903([^0-9]|$) && ! $stun_out =~ unlikely ]]; then
    pass lab "the STUN server sees home A as $public_a:4903 from both addresses"
else
    fail lab "vellomir-peer stun --local-port 4903 ${stun_servers[*]} in home A should report $public_a:4903 and no \"unlikely\"; it printed: $(head -c 400 <<<"$stun_out" | paste -sd ';')"
fi

# ---- the windows ----

exec 5>"$work/display"
Xvfb -displayfd 5 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 5>&-
for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "reach: FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

stun_args=()
for server in "${stun_servers[@]}"; do stun_args+=(--stun-server "$server"); done

start_window() { # name home x variable-for-window variable-for-pid
    local log=$work/$1.log
    : >"$log"
    "${in_home[@]}" "$2" env QT_QPA_PLATFORM=xcb stdbuf -oL -eL "$program" "${stun_args[@]}" >>"$log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    local id
    id=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Vellomir' | head -n1)
    if [ -z "$id" ]; then
        cat "$log" >&2
        if kill -0 "$pid" 2>/dev/null; then
            echo "reach: FAIL: window $1 did not appear within 20 s" >&2
        else
            echo "reach: FAIL: $1 exited at start (does it take ${stun_args[*]}?)" >&2
        fi
        exit 1
    fi
    xdotool windowmove "$id" "$3" 0
    printf -v "$4" '%s' "$id"
    printf -v "$5" '%s' "$pid"
}

title() { xdotool getwindowname "$1" 2>/dev/null; }

# wait_in_box window text seconds: true once the window's In box holds the text; what it last
# held is in $shown
wait_in_box() {
    local until
    until=$(deadline "$3")
    shown=""
    while :; do
        shown=$(read_box "$1" "${in_box[@]}")
        [ "$shown" = "$2" ] && return 0
        before "$until" || return 1
    done
}

# wait_title window regex seconds: true once the title matches; the last title is in $seen_title
wait_title() {
    local until
    until=$(deadline "$3")
    while :; do
        seen_title=$(title "$1")
        [[ $seen_title =~ $2 ]] && return 0
        before "$until" || return 1
        sleep 0.05
    done
}
presence() { echo "^Vellomir .+ $1\$"; } # "Vellomir — <partner> — <presence>"

# wait_line log regex seconds: true once a line of the log matches; the line is in $seen_line
wait_line() {
    local until
    until=$(deadline "$3")
    while :; do
        seen_line=$(grep -E -m1 -- "$2" "$1" 2>/dev/null)
        [ -n "$seen_line" ] && return 0
        before "$until" || return 1
        sleep 0.1
    done
}

start_window A ha 0 winA pidA
start_window B hb 400 winB pidB
sleep 0.3

# a: the public address of each home. Behind routers that keep ports, it is the router's
# address and the port the window listens on.
find_address() { # name window listen-port expected-address -> sets found_<name>
    local name=$1
    click_at "$2" "${setup_tab[@]}"
    replace_text "$2" "${listen_port_box[@]}" "$3"
    click_at "$2" "${find_button[@]}"
    local expected="$4:$3"
    printf -v "found_$name" '%s' "$expected"
    if wait_line "$work/$name.log" '^public address: ' 5; then
        local address=${seen_line#public address: }
        if [ "$address" = "$expected" ]; then
            pass a "$name found its public address $address"
        else
            fail a "$name printed \"$seen_line\", expected \"public address: $expected\""
        fi
        if grep -q '^direct link unlikely' "$work/$name.log"; then
            fail a "$name says a direct link is unlikely behind a router that keeps its ports"
        fi
    else
        fail a "$name printed no line \"public address: ADDRESS:PORT\" within 5 s of a click on \"Find my address\" at (${find_button[*]}) on the Setup tab, started with ${stun_args[*]}"
    fi
    shot "a-$name-found"
}
find_address A "$winA" "$port_a" "$public_a"
find_address B "$winB" "$port_b" "$public_b"

connect_to() { # window address-and-port listen-port
    set_up_link "$1" "${2%:*}" "${2##*:}" "$3"
    click_at "$1" "${connect_button[@]}"
}

# b and c: A connects first and waits; B connects; A's text shows in B.
connect_to "$winA" "$found_B" "$port_a"
shot b-A-connected
if wait_title "$winA" "$(presence waiting)" 3; then
    pass c "A's title says waiting before B connects: $seen_title"
else
    fail c "A's title should end in \"waiting\" before B connects; it is \"$seen_title\""
fi

connect_to "$winB" "$found_A" "$port_b"
shot b-B-connected
if wait_title "$winA" "$(presence here)" 5; then
    pass c "A's title says here once B is connected: $seen_title"
else
    fail c "A's title should end in \"here\" within 5 s of B's Connect; it is \"$seen_title\""
fi

message="hello through two routers"
click_at "$winA" "${out_box[@]}"
xdotool type --window "$winA" --delay 15 "$message"
typed=$(now)
wait_in_box "$winB" "$message" 2
shot b-B-shows
if [ "$shown" = "$message" ]; then
    pass b "B shows A's text $(elapsed "$typed") s after the last key"
else
    fail b "2 s after A typed \"$message\", B's incoming box shows \"$shown\""
fi

# The avatar follows: both render, A walks ahead (away from B's eye, into its view: they start
# facing the same way), and B's view of the courtyard changes while B itself stands still. Only the picture above the presence line is compared.
view_picture() { import -window "$1" -crop 321x190+0+24 +repage ppm:- 2>/dev/null | cksum; }
click_at "$winA" "${start_render_button[@]}"
click_at "$winB" "${start_render_button[@]}"
sleep 0.5
still=$(view_picture "$winB")
xdotool keydown --window "$winA" Up
sleep 1
xdotool keyup --window "$winA" Up
until=$(deadline 2)
while :; do
    moved=$(view_picture "$winB")
    [ "$moved" != "$still" ] && break
    before "$until" || break
    sleep 0.1
done
shot b-B-sees-A-walk
if [ "$moved" != "$still" ]; then
    pass b "B's view changes while A walks: the avatar follows"
else
    fail b "A walked ahead for 1 s and B's view of the courtyard did not change"
fi

# B goes away. Its host answers A's next datagram with "port unreachable", which the routers
# pass back as a reply: A may say refused for a moment, but silent within 2 s.
kill "$pidB"
wait "$pidB" 2>/dev/null
gone=$(now)
if wait_title "$winA" "$(presence 'silent for [0-9]+ s')" 2; then
    pass c "A's title says ${seen_title##*— } $(elapsed "$gone") s after B's window went away"
else
    fail c "A's title should end in \"silent\" within 2 s of B's window going away; it is \"$seen_title\""
fi
shot c-B-gone

# B comes back: A's whole text must come with the first messages, not with A's next key.
start_window B2 hb 400 winB pidB
connect_to "$winB" "$found_A" "$port_b"
connected=$(now)
wait_in_box "$winB" "$message" 1
shot c-B-back
if [ "$shown" = "$message" ]; then
    pass c "B started again shows A's text $(elapsed "$connected") s after its Connect"
else
    fail c "B started again should show \"$message\" within 1 s of its Connect; it shows \"$shown\""
fi
if wait_title "$winA" "$(presence here)" 5; then
    pass c "A's title says here again: $seen_title"
else
    fail c "A's title should end in \"here\" once B is back; it is \"$seen_title\""
fi

# e: a host name, and a name server that never answers. The window must go on answering: a
# copy from its address box, which the window itself has to serve to xclip, within 1 s each
# time, until the lookup has ended with a message.
click_at "$winA" "${disconnect_button[@]}"
name=partner.example
connect_to "$winA" "$name:$port_b" "$port_a"
asked=$(now)
click_at "$winA" "${setup_tab[@]}"
# lookup_ended: true once the lookup is over with a message that names the host: a second
# window of A's (a message box), a line on its output, or its title.
lookup_ended() {
    message_box=$(xdotool search --all --onlyvisible --pid "$pidA" 2>/dev/null | grep -vx "$winA" | head -n1)
    [ -n "$message_box" ] && return 0
    grep -v 'looking up' "$work/A.log" | grep -q -- "$name" && return 0
    local current
    current=$(title "$winA")
    [[ ! $current =~ looking\ up && $current == *"$name"* &&
        ! $current =~ $(presence '(waiting|here|silent|quiet)') ]]
}
looking_up=$(presence "looking up ${name//./\\.}(…|\\.\\.\\.)?")
seen_looking=""
limit=$((NETLAB_DNS_TIMEOUT + 8))
until=$(deadline "$limit")
answered=0
ended=0
while before "$until"; do
    current=$(title "$winA")
    [[ -z $seen_looking && $current =~ $looking_up ]] && { seen_looking=$current; shot e-looking-up; }
    lookup_ended && { ended=1; break; }
    copied=$(read_box "$winA" "${address_box[@]}")
    if [ "$copied" != "$name" ]; then
        # A message box that came up meanwhile takes the clicks.
        lookup_ended && { ended=1; break; }
        fail e "A did not serve a copy of its address box within 1 s, $(elapsed "$asked") s into the lookup (got \"$copied\")"
        ended=stuck
        break
    fi
    answered=$((answered + 1))
    sleep 0.3
done
shot e-ended
if [ -n "$seen_looking" ]; then
    pass e "A's title during the lookup: $seen_looking"
else
    fail e "A's title should say \"looking up $name…\" while the name is looked up; it never did"
fi
if [ "$ended" = 1 ]; then
    pass e "A answered $answered copies during the lookup; $(elapsed "$asked") s after Connect its title is \"$(title "$winA")\"${message_box:+, with a message box \"$(title "$message_box")\"}"
    if [ -n "$message_box" ]; then
        xdotool key --window "$message_box" Return 2>/dev/null
        sleep 0.2
    fi
elif [ "$ended" = 0 ]; then
    fail e "$limit s after Connect to $name (resolver timeout $NETLAB_DNS_TIMEOUT s), A shows no message that names the host: the title is \"$(title "$winA")\", no message box, nothing on its output"
fi

# d: router B gives every destination a port of its own. The lab first shows that no hole
# gets punched so; then B, on a port that has no mapping yet, asks both STUN addresses.
"$lab" nat rb random
got=$(punch 4911 4912)
if [ -z "$got" ]; then
    pass d "with random ports at router B no hole is punched"
else
    fail d "with random ports at router B a hole was punched: $got"
fi
stun_out=$(stun_from hb 4913)
if [[ $stun_out =~ unlikely ]]; then
    pass d "vellomir-peer in home B: $(grep unlikely <<<"$stun_out")"
else
    fail d "with random ports at router B, vellomir-peer stun --local-port 4913 ${stun_servers[*]} should say a direct link is unlikely; it printed: $(head -c 400 <<<"$stun_out" | paste -sd ';')"
fi
click_at "$winB" "${chat_tab[@]}"
click_at "$winB" "${disconnect_button[@]}"
find_from=4250
lines_before=$(wc -l <"$work/B2.log")
click_at "$winB" "${setup_tab[@]}"
replace_text "$winB" "${listen_port_box[@]}" "$find_from"
click_at "$winB" "${find_button[@]}"
found=""
for _ in $(seq 1 50); do
    tail -n +"$((lines_before + 1))" "$work/B2.log" >"$work/B2.new"
    if grep -q '^direct link unlikely' "$work/B2.new"; then found=1; break; fi
    sleep 0.1
done
shot d-B-unlikely
if [ -n "$found" ]; then
    pass d "B says: $(grep -E '^(public address|direct link)' "$work/B2.new" | paste -sd ';')"
else
    fail d "behind random ports, B printed no line \"direct link unlikely\" within 5 s of \"Find my address\" from port $find_from; it printed: $(paste -sd ';' "$work/B2.new")"
fi

if [ ${#failures[@]} -gt 0 ]; then
    echo "reach: ${#failures[@]} step(s) failed:" >&2
    printf '  %s\n' "${failures[@]}" >&2
    for f in "$work"/A.log "$work"/B.log "$work"/B2.log; do
        [ -s "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 20 "$f" >&2; }
    done
    exit 1
fi
echo "reach: PASS"
