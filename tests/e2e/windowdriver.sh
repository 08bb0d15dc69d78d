# Driving Vellomir windows on an X display as a user would, for the scripts that start real
# copies (sourced, not run). Needs xdotool (and xclip to read a box, ImageMagick for shots);
# free_port reads /proc/net.
#
# Positions are inside a window, in pixels from its top-left corner (the window has no frame
# without a window manager), at the centres of the controls of the fixed layout.
setup_tab=(65 10)
chat_tab=(18 10)
address_box=(272 265)
remote_port_box=(272 289)
listen_port_box=(272 313)
start_render_button=(60 404)
connect_button=(84 428)
disconnect_button=(236 428)
out_box=(176 280)
in_box=(176 352)

# How long a click and a typed letter take; a loaded machine may want more.
click_pause=${CLICK_PAUSE:-0.2}
type_delay=${TYPE_DELAY_MS:-20}

click_at() { # window x y
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep "$click_pause"
}

replace_text() { # window x y text: click into a box, select all, type the new text
    click_at "$1" "$2" "$3"
    xdotool key --window "$1" --clearmodifiers ctrl+a
    xdotool type --window "$1" --delay "$type_delay" "$4"
}

# set_up_link window address send-to-port listen-port: the Setup tab's three boxes, typed in,
# and back to the Chat tab (not connected yet).
set_up_link() {
    click_at "$1" "${setup_tab[@]}"
    replace_text "$1" "${address_box[@]}" "$2"
    replace_text "$1" "${remote_port_box[@]}" "$3"
    replace_text "$1" "${listen_port_box[@]}" "$4"
    click_at "$1" "${chat_tab[@]}"
}

# free_port: a UDP port from 20000 to 59999 that nothing on this machine listens on and that
# is not in the array taken_ports (to which the caller adds each port it keeps).
taken_ports=()
free_port() {
    local port
    while :; do
        port=$(( 20000 + RANDOM % 40000 ))
        if ! grep -qi ":$(printf '%04X' "$port") " /proc/net/udp /proc/net/udp6 2>/dev/null &&
            [[ " ${taken_ports[*]:-} " != *" $port "* ]]; then
            echo "$port"
            return
        fi
    done
}

read_box() { # window x y -> the box's text, through the clipboard; at most 1 s for the copy
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.05
    xdotool key --window "$1" --clearmodifiers ctrl+a ctrl+c
    sleep 0.05
    timeout 1 xclip -o -selection clipboard 2>/dev/null || true
}

# With E2E_SHOTS=folder, shot NAME leaves a picture of the screen there.
shot() {
    if [ -n "${E2E_SHOTS:-}" ] && [ -n "${DISPLAY:-}" ]; then
        mkdir -p "$E2E_SHOTS"
        import -window root "$E2E_SHOTS/$1.png" 2>/dev/null || true
    fi
}
