#!/usr/bin/env bash
# Inside the sandbox's private network namespace: gives it the network of a
# small device (loopback; qv0 up with 10.0.0.5/24 and an IPv6 address; its
# veth peer qv1 down with 10.0.0.6/24), then runs the command. Nothing is
# sent anywhere.
set -euo pipefail
ip link set lo up
ip link add qv0 type veth peer name qv1
ip addr add 10.0.0.5/24 dev qv0
ip -6 addr add fd00::5/64 dev qv0 nodad
ip addr add 10.0.0.6/24 dev qv1
ip link set qv0 up
exec "$@"
