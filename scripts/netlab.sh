#!/usr/bin/env bash
# A small internet and two homes in Linux network namespaces, for trying how two partners reach
# each other through their home routers. Addresses come from the documentation ranges only;
# the namespaces' names share a prefix, vlab- by default:
#
#   internet  203.0.113.0/24, a bridge in vlab-net (203.0.113.1)
#             203.0.113.53: a name server that never answers (UDP and TCP port 53 dropped)
#   stun      vlab-stun, coturn as a plain STUN server on 203.0.113.3:3478 and
#             203.0.113.4:3478 (two addresses, so a client can tell whether its router keeps
#             one public port for every destination)
#   home A    router vlab-ra: WAN 203.0.113.10, LAN 192.0.2.1/25; host vlab-ha 192.0.2.10
#   home B    router vlab-rb: WAN 203.0.113.20, LAN 198.51.100.1/24; host vlab-hb 198.51.100.10
#
# The routers masquerade their LAN behind their WAN address and drop everything that nobody
# inside asked for, both forwarded to the LAN and addressed to the router itself, as home
# routers do. By default Linux keeps a host's source port when it is free, so the mapping is
# the same for every destination and hole punching works. With random ports (`masquerade
# random`) every destination gets a port of its own, as behind routers where a direct link
# cannot be made.
#
# The hosts' /etc/resolv.conf (through /etc/netns/NAME/) names only the silent name server, so
# a host-name lookup in a home waits for the resolver's timeout and then fails; nothing leaves
# the lab.
#
#   scripts/netlab.sh up [--random-ports[=a|b|ab]] [--dns-timeout SECONDS]
#   scripts/netlab.sh nat ROUTER keep|random      ROUTER is ra or rb; mappings made
#                                                 before stay as they are
#   scripts/netlab.sh exec HOST CMD...            HOST is net, stun, ra, rb, ha or hb
#   scripts/netlab.sh down
#
# `up` first clears whatever an earlier run with the same prefix left behind. Callers put
# `down` into an EXIT trap so that it runs on failure too. Environment: NETLAB_PREFIX
# (default "vlab-"), NETLAB_RANDOM_PORTS (a, b or ab, as --random-ports), NETLAB_DNS_TIMEOUT.
# Needs root, iproute2, nftables and coturn; otherwise prints "SKIP: reason" and exits 77.
set -euo pipefail

prefix=${NETLAB_PREFIX:-vlab-}
state_dir=/run/${prefix}netlab

stun_ips=(203.0.113.3 203.0.113.4)
stun_port=3478
silent_dns=203.0.113.53

skip() {
    echo "SKIP: $*"
    exit 77
}

die() {
    echo "netlab: $*" >&2
    exit 1
}

ns() { ip netns exec "$prefix$1" "${@:2}"; }

our_namespaces() {
    ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${prefix//./\\.}" || true
}

remove_all() {
    local name pid
    for name in $(our_namespaces); do
        for pid in $(ip netns pids "$name" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    done
    for name in $(our_namespaces); do
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            [ -z "$(ip netns pids "$name" 2>/dev/null)" ] && break
            sleep 0.1
        done
        for pid in $(ip netns pids "$name" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
        ip netns del "$name" 2>/dev/null || true
    done
    # Deleting a namespace deletes the veth ends inside it, and with them their peers.
    local dir
    for dir in /etc/netns/"$prefix"*; do
        [ -d "$dir" ] && rm -rf "$dir"
    done
    rm -rf "$state_dir"
}

check_can_run() {
    [ "$(id -u)" = 0 ] || skip "network namespaces need root"
    local tool
    for tool in ip nft turnserver; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    local probe="${prefix}probe$$"
    ip netns add "$probe" 2>/dev/null || skip "cannot create a network namespace here"
    if ! ip netns exec "$probe" nft list tables >/dev/null 2>&1; then
        ip netns del "$probe"
        skip "nftables does not work in a network namespace here"
    fi
    ip netns del "$probe"
}

# nat ROUTER keep|random: the masquerade rule of a router.
set_nat() {
    local router=$1 mode=$2 flag=""
    case "$mode" in
        keep) ;;
        random) flag=random ;;
        *) die "nat: keep or random, not \"$mode\"" ;;
    esac
    ns "$router" nft -f - <<EOF
flush chain ip nat postrouting
add rule ip nat postrouting oifname "wan" masquerade $flag
EOF
}

make_router() { # name wan-address lan-address/len host
    local name=$1 wan=$2 lan=$3
    ip netns add "$prefix$name"
    ip link add wan netns "$prefix$name" type veth peer name "$name" netns "${prefix}net"
    ns net ip link set "$name" master br0 up
    ns "$name" ip link set lo up
    ns "$name" ip addr add "$wan/24" dev wan
    ns "$name" ip link set wan up
    ns "$name" ip route add default via 203.0.113.1
    ns "$name" sysctl -qw net.ipv4.ip_forward=1
    # Unsolicited inbound must be dropped on input as well: a datagram that the router itself
    # accepts leaves a conntrack entry behind, and the next outgoing mapping to that sender is
    # then moved to another port.
    ns "$name" nft -f - <<'EOF'
table inet filter {
    chain input {
        type filter hook input priority 0; policy drop;
        ct state established,related accept
        iifname "lo" accept
        iifname "lan" accept
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "lan" oifname "wan" accept
    }
}
table ip nat {
    chain postrouting {
        type nat hook postrouting priority 100;
    }
}
EOF
    ip link add lan netns "$prefix$name" type veth peer name eth0 netns "$prefix$4"
    ns "$name" ip addr add "$lan" dev lan
    ns "$name" ip link set lan up
}

make_host() { # name address/len gateway
    local name=$1
    ns "$name" ip link set lo up
    ns "$name" ip addr add "$2" dev eth0
    ns "$name" ip link set eth0 up
    ns "$name" ip route add default via "$3"
    mkdir -p "/etc/netns/$prefix$name"
    printf 'nameserver %s\noptions timeout:%s attempts:1\n' "$silent_dns" "$dns_timeout" \
        >"/etc/netns/$prefix$name/resolv.conf"
    printf '127.0.0.1 localhost\n::1 localhost\n' >"/etc/netns/$prefix$name/hosts"
}

up() {
    local random_ports=${NETLAB_RANDOM_PORTS:-}
    dns_timeout=${NETLAB_DNS_TIMEOUT:-4}
    while [ $# -gt 0 ]; do
        case "$1" in
            --random-ports) random_ports=b ;;
            --random-ports=*) random_ports=${1#*=} ;;
            --dns-timeout) dns_timeout=${2:?--dns-timeout SECONDS}; shift ;;
            *) die "up: unknown option $1" ;;
        esac
        shift
    done
    case "$random_ports" in ""|a|b|ab|ba) ;; *) die "--random-ports takes a, b or ab" ;; esac

    check_can_run
    remove_all
    trap 'echo "netlab: up failed, removing what it made" >&2; remove_all' ERR
    mkdir -p "$state_dir"

    # The internet: one bridge; it owns .1 (the routers' gateway) and the silent name server.
    ip netns add "${prefix}net"
    ns net ip link set lo up
    ns net ip link add br0 type bridge
    ns net ip addr add 203.0.113.1/24 dev br0
    ns net ip addr add "$silent_dns/24" dev br0
    ns net ip link set br0 up
    ns net nft -f - <<EOF
table inet filter {
    chain input {
        type filter hook input priority 0; policy accept;
        ip daddr $silent_dns udp dport 53 drop
        ip daddr $silent_dns tcp dport 53 drop
    }
}
EOF

    ip netns add "${prefix}stun"
    ip link add eth0 netns "${prefix}stun" type veth peer name stun netns "${prefix}net"
    ns net ip link set stun master br0 up
    ns stun ip link set lo up
    local ip
    for ip in "${stun_ips[@]}"; do ns stun ip addr add "$ip/24" dev eth0; done
    ns stun ip link set eth0 up
    ns stun ip route add default via 203.0.113.1

    ip netns add "${prefix}ha"
    ip netns add "${prefix}hb"
    make_router ra 203.0.113.10 192.0.2.1/25 ha
    make_router rb 203.0.113.20 198.51.100.1/24 hb
    make_host ha 192.0.2.10/25 192.0.2.1
    make_host hb 198.51.100.10/24 198.51.100.1
    set_nat ra "$([[ $random_ports == *a* ]] && echo random || echo keep)"
    set_nat rb "$([[ $random_ports == *b* ]] && echo random || echo keep)"

    local listen=()
    for ip in "${stun_ips[@]}"; do listen+=(--listening-ip "$ip"); done
    ns stun turnserver --stun-only --no-tls --no-dtls --no-tcp --no-cli --no-auth \
        "${listen[@]}" --listening-port "$stun_port" \
        --log-file stdout --pidfile "$state_dir/turnserver.pid" --userdb "$state_dir/turndb" \
        >"$state_dir/turnserver.log" 2>&1 </dev/null &
    # Ready when both addresses have a UDP listener.
    local ready=0
    for _ in $(seq 1 50); do
        ready=0
        for ip in "${stun_ips[@]}"; do
            ns stun ss -Hlun "src $ip:$stun_port" | grep -q . && ready=$((ready + 1))
        done
        [ "$ready" = "${#stun_ips[@]}" ] && break
        sleep 0.1
    done
    [ "$ready" = "${#stun_ips[@]}" ] || { cat "$state_dir/turnserver.log" >&2 2>/dev/null || true; die "turnserver did not start"; }
    trap - ERR
    echo "netlab: up (${prefix}{net,stun,ra,rb,ha,hb}; random ports: ${random_ports:-none})"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
    up) up "$@" ;;
    down)
        [ "$(id -u)" = 0 ] || skip "network namespaces need root"
        remove_all
        ;;
    nat)
        [ $# = 2 ] || die "usage: netlab.sh nat ra|rb keep|random"
        case "$1" in ra|rb) ;; *) die "nat: the router is ra or rb" ;; esac
        set_nat "$1" "$2"
        ;;
    exec)
        [ $# -ge 2 ] || die "usage: netlab.sh exec HOST CMD..."
        host=$1
        shift
        exec ip netns exec "$prefix$host" "$@"
        ;;
    *)
        sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
        exit 2
        ;;
esac
