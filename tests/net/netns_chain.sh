#!/usr/bin/env bash
# A chain of network namespaces: client - r1 - ... - rN - server, each link a veth pair of its own subnet.
#   netns_chain.sh create NAME [ROUTERS]   NAME-c (10.81.1.1), routers NAME-r1..rN, server NAME-s
#                                          (10.81.N+1.2); ROUTERS defaults to 2, so the server is hop 3.
#   netns_chain.sh teardown NAME [ROUTERS]
#   netns_chain.sh echo NAME on|off [ROUTERS]   the server answers ICMP echo requests, or ignores them.
#   netns_chain.sh lossy NAME ROUTER       router ROUTER drops two of every three time-exceeded messages
#                                          it sends (nftables)
# Router i answers from 10.81.i.2, the address that faces the client. Routers and the server send every
# ICMP error they are asked for (no rate limit). The client allows unprivileged ICMP sockets only when
# PING_GROUP is set (e.g. "0 2147483647"); otherwise a trace needs a raw socket there.
# Exit code 77 when namespaces cannot be made here (no rights).
set -euo pipefail

action=${1:?action}
name=${2:?name}
routers=${3:-2}
[[ "$action" == echo ]] && routers=${4:-2}
[[ "$action" == lossy ]] && routers=0

client="$name-c"
server="$name-s"
router() { echo "$name-r$1"; }
all() {
    echo "$client"
    for ((i = 1; i <= routers; i++)); do router "$i"; done
    echo "$server"
}

teardown() {
    for ns in $(all); do ip netns del "$ns" 2>/dev/null || true; done
}

no_icmp_limits() {
    ip netns exec "$1" sysctl -qw net.ipv4.icmp_ratelimit=0
    ip netns exec "$1" sysctl -qw net.ipv4.icmp_msgs_per_sec=100000
    ip netns exec "$1" sysctl -qw net.ipv4.icmp_msgs_burst=100000
}

case "$action" in
create)
    teardown
    if ! ip netns add "$client" 2>/dev/null; then
        echo "netns_chain: 'ip netns add' is not permitted here" >&2
        exit 77
    fi
    for ns in $(all); do
        [[ "$ns" == "$client" ]] || ip netns add "$ns"
        ip -n "$ns" link set lo up
    done
    # Link k joins hop k-1 (the client for k = 1) and hop k (the server for k = N+1): subnet 10.81.k.0/24.
    nodes=($(all))
    for ((k = 1; k <= routers + 1; k++)); do
        left=${nodes[k - 1]} right=${nodes[k]}
        ip -n "$left" link add "r$k" type veth peer name "l$k" netns "$right"
        ip -n "$left" addr add "10.81.$k.1/24" dev "r$k"
        ip -n "$right" addr add "10.81.$k.2/24" dev "l$k"
        ip -n "$left" link set "r$k" up
        ip -n "$right" link set "l$k" up
    done
    ip -n "$client" route add default via 10.81.1.2
    for ((i = 1; i <= routers; i++)); do
        ns=$(router "$i")
        ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1
        no_icmp_limits "$ns"
        ip -n "$ns" route add default via "10.81.$((i + 1)).2"
        for ((j = 1; j < i; j++)); do ip -n "$ns" route add "10.81.$j.0/24" via "10.81.$i.1"; done
    done
    no_icmp_limits "$server"
    ip -n "$server" route add default via "10.81.$((routers + 1)).1"
    if [[ -n "${PING_GROUP:-}" ]]; then
        ip netns exec "$client" sysctl -qw net.ipv4.ping_group_range="$PING_GROUP"
    fi
    ;;
teardown)
    teardown
    ;;
echo)
    value=0
    [[ "${3:?on|off}" == off ]] && value=1
    ip netns exec "$server" sysctl -qw net.ipv4.icmp_echo_ignore_all="$value"
    ;;
lossy)
    ns=$(router "${3:?router}")
    ip netns exec "$ns" nft -f - <<NFT
table ip pathlyra_loss {
    chain out {
        type filter hook output priority 0; policy accept;
        icmp type time-exceeded numgen inc mod 3 != 0 drop
    }
}
NFT
    ;;
*)
    echo "netns_chain: unknown action $action" >&2
    exit 2
    ;;
esac
