#!/usr/bin/env bash
# Two equal-cost paths: client - r1 - (ra | rb) - server. r1 spreads the server's traffic over ra and rb by
# a hash of addresses and ports, so flows that differ only in their source port can take either path.
#   netns_diamond.sh create NAME [limited]
#                                    NAME-c (10.82.1.1), NAME-r1 (answers from 10.82.1.2), NAME-ra
#                                    (10.82.2.2), NAME-rb (10.82.3.2), server NAME-s (10.82.9.1): hop 3
#   netns_diamond.sh teardown NAME
# Routers and the server send every ICMP error they are asked for (no rate limit), unless "limited" keeps
# the kernel's default ICMP rate limits (a burst of about 6 errors toward one host, then 1 a second), as
# real routers have them. Exit code 77 when namespaces cannot be made here (no rights).
set -euo pipefail

action=${1:?action}
name=${2:?name}
limits=${3:-}
nodes=("$name-c" "$name-r1" "$name-ra" "$name-rb" "$name-s")

teardown() {
    for ns in "${nodes[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
}

no_icmp_limits() {
    ip netns exec "$1" sysctl -qw net.ipv4.icmp_ratelimit=0
    ip netns exec "$1" sysctl -qw net.ipv4.icmp_msgs_per_sec=100000
    ip netns exec "$1" sysctl -qw net.ipv4.icmp_msgs_burst=100000
}

# link LEFT RIGHT SUBNET: a veth pair, LEFT takes .1 and RIGHT .2 of 10.82.SUBNET.0/24.
link() {
    local left=$1 right=$2 subnet=$3
    ip -n "$name-$left" link add "to$right" type veth peer name "to$left" netns "$name-$right"
    ip -n "$name-$left" addr add "10.82.$subnet.1/24" dev "to$right"
    ip -n "$name-$right" addr add "10.82.$subnet.2/24" dev "to$left"
    ip -n "$name-$left" link set "to$right" up
    ip -n "$name-$right" link set "to$left" up
}

case "$action" in
create)
    teardown
    if ! ip netns add "${nodes[0]}" 2>/dev/null; then
        echo "netns_diamond: 'ip netns add' is not permitted here" >&2
        exit 77
    fi
    for ns in "${nodes[@]}"; do
        [[ "$ns" == "${nodes[0]}" ]] || ip netns add "$ns"
        ip -n "$ns" link set lo up
    done
    # c-r1 10.82.1.0/24 (r1 is .2); r1-ra 10.82.2.0/24 (ra .2); r1-rb 10.82.3.0/24 (rb .2);
    # s-ra 10.82.4.0/24 (ra .2); s-rb 10.82.5.0/24 (rb .2).
    link c r1 1
    link r1 ra 2
    link r1 rb 3
    link s ra 4
    link s rb 5
    ip -n "$name-s" addr add 10.82.9.1/32 dev lo
    ip -n "$name-c" route add default via 10.82.1.2
    for router in r1 ra rb; do
        ip netns exec "$name-$router" sysctl -qw net.ipv4.ip_forward=1
        [[ "$limits" == limited ]] || no_icmp_limits "$name-$router"
    done
    [[ "$limits" == limited ]] || no_icmp_limits "$name-s"
    ip netns exec "$name-r1" sysctl -qw net.ipv4.fib_multipath_hash_policy=1
    ip -n "$name-r1" route add 10.82.9.1/32 nexthop via 10.82.2.2 nexthop via 10.82.3.2
    ip -n "$name-ra" route add 10.82.9.1/32 via 10.82.4.1
    ip -n "$name-ra" route add default via 10.82.2.1
    ip -n "$name-rb" route add 10.82.9.1/32 via 10.82.5.1
    ip -n "$name-rb" route add default via 10.82.3.1
    ip -n "$name-s" route add default via 10.82.4.2
    ;;
teardown)
    teardown
    ;;
*)
    echo "netns_diamond: unknown action $action" >&2
    exit 2
    ;;
esac
