#!/usr/bin/env bash
# Ctrl+C (SIGINT), kill (SIGTERM) and a closed terminal (SIGHUP) close the window as its close
# box does: the program exits 0 and remembers the settings of the run.
#
#   tests/app/stopsignal.sh PATH/TO/vellomir
set -uo pipefail
program=${1:?usage: stopsignal.sh PATH/TO/vellomir}
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bit of a signal in /proc/PID/status's SigCgt mask (caught signals), as hexadecimal.
caught() {
    local mask
    mask=$(sed -n 's/^SigCgt:\s*//p' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$mask" ] && (((16#$mask >> ($2 - 1)) & 1))
}

failures=0
for signal in INT TERM HUP; do
    number=$(kill -l "$signal")
    export XDG_CONFIG_HOME=$work/$signal
    port=$((20000 + RANDOM % 20000))
    "$program" --defaults --listen "$port" >"$work/$signal.log" 2>&1 &
    pid=$!
    # Up once it catches the signal: sent earlier, the signal would end it the default way.
    for _ in $(seq 1 200); do
        caught "$pid" "$number" && break
        sleep 0.05
    done
    if ! caught "$pid" "$number"; then
        echo "FAIL: SIG$signal: the program did not catch it within 10 s"
        kill -KILL "$pid" 2>/dev/null
        failures=$((failures + 1))
        continue
    fi
    kill "-$signal" "$pid"
    rc=0
    timeout 10 tail --pid="$pid" -f /dev/null || rc=timeout
    wait "$pid" || rc=$?
    settings=$XDG_CONFIG_HOME/Vellomir/Vellomir.ini
    if [ "$rc" != 0 ]; then
        echo "FAIL: SIG$signal: exit $rc, not 0: $(cat "$work/$signal.log")"
        kill -KILL "$pid" 2>/dev/null
        failures=$((failures + 1))
    elif ! grep -qx "listenPort=$port" "$settings" 2>/dev/null; then
        echo "FAIL: SIG$signal: the run's listen port $port was not remembered: $(cat "$settings" 2>&1)"
        failures=$((failures + 1))
    else
        echo "ok: SIG$signal closes the window and the settings are remembered"
    fi
done
exit $((failures > 0))
