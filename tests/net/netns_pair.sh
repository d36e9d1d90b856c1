#!/usr/bin/env bash
# A pair of network namespaces joined by a veth link, for tests that need a real network between two hosts.
#   netns_pair.sh create NAME [RATE_MBIT]   near side NAME-n (10.77.0.1), far side NAME-f (10.77.0.2);
#                                           with a rate, each direction is limited by a tbf qdisc.
#   netns_pair.sh teardown NAME
#   netns_pair.sh echo NAME on|off          the far side answers ICMP echo requests, or ignores them.
# NAME must be unique among tests running at the same time and at most 12 characters (interface names).
# Both commands are idempotent. Exit code 77 when namespaces cannot be made here (no rights).
set -euo pipefail

action=${1:?action}
name=${2:?name}
near="$name-n"
far="$name-f"
link_near="${name}a"
link_far="${name}b"

teardown() {
    ip netns del "$near" 2>/dev/null || true
    ip netns del "$far" 2>/dev/null || true
    ip link del "$link_near" 2>/dev/null || true
}

limit() {
    local ns=$1 dev=$2 mbit=$3
    # Burst of about 10 ms of traffic (at least 32 KiB) so that the kernel's timer granularity does not
    # cap the rate; the queue holds 50 ms.
    local burst=$((mbit * 1000000 / 8 / 100))
    ((burst < 32768)) && burst=32768
    ip netns exec "$ns" tc qdisc replace dev "$dev" root tbf rate "${mbit}mbit" burst "$burst" latency 50ms
}

case "$action" in
create)
    if ((${#name} > 12)); then
        echo "netns_pair: name '$name' longer than 12 characters" >&2
        exit 2
    fi
    teardown
    if ! ip netns add "$near" 2>/dev/null; then
        echo "netns_pair: 'ip netns add' is not permitted here" >&2
        exit 77
    fi
    ip netns add "$far"
    ip link add "$link_near" type veth peer name "$link_far"
    ip link set "$link_near" netns "$near"
    ip link set "$link_far" netns "$far"
    ip -n "$near" addr add 10.77.0.1/24 dev "$link_near"
    ip -n "$far" addr add 10.77.0.2/24 dev "$link_far"
    for ns in "$near" "$far"; do
        ip -n "$ns" link set lo up
        ip netns exec "$ns" sysctl -qw net.ipv4.icmp_ratelimit=0
    done
    ip -n "$near" link set "$link_near" up
    ip -n "$far" link set "$link_far" up
    if [[ -n "${3:-}" && "${3}" != 0 ]]; then
        limit "$near" "$link_near" "$3"
        limit "$far" "$link_far" "$3"
    fi
    ;;
teardown)
    teardown
    ;;
echo)
    value=0
    [[ "${3:?on|off}" == off ]] && value=1
    ip netns exec "$far" sysctl -qw net.ipv4.icmp_echo_ignore_all="$value"
    ;;
*)
    echo "netns_pair: unknown action $action" >&2
    exit 2
    ;;
esac
