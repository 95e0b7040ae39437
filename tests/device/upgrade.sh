#!/bin/bash
# A Debian 12 device in the field moved to Debian 13, inside the emulated
# device (scripts/arm64-device) booted after the device test has run on it:
# the user's state made (scripts/upgrade-state.sh) and kept in
# /var/lib/qv-device-upgrade/state for the next boot's checks, then the
# whole system upgraded as a device maker's update does it (apt-get
# full-upgrade from Debian 13's sources and this build's Debian 13
# packages, non-interactive, nothing on standard input), on the running
# device, over QEMU's user network.
#   upgrade.sh PACKAGE_DIR VERSION OUT_DIR MIRROR
# PACKAGE_DIR is a local apt source (its Packages made outside); apt's
# downloads go to the 9p share qvarchives, kept for the next run.
set -uo pipefail
dir=$1
version=$2
out=$3
mirror=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/check_lib.sh
. "$here/../lib/check_lib.sh"
state_root=""
in_root() { "$@"; }
# shellcheck source=scripts/upgrade-state.sh
. "$here/../../scripts/upgrade-state.sh"
kept=/var/lib/qv-device-upgrade
log=$out/upgrade.log
work=$(mktemp -d)

# QEMU's user network: its fixed addresses, no DHCP client on the device.
nic=""
for n in /sys/class/net/*; do
    [[ ${n##*/} == lo ]] || { nic=${n##*/}; break; }
done
if [[ -z "$nic" ]]; then
    echo "FAIL: no network interface" >&2
    exit 1
fi
if ! { ip link set "$nic" up && ip addr add 10.0.2.15/24 dev "$nic" && ip route add default via 10.0.2.2; }; then
    echo "FAIL: the network on $nic" >&2
    exit 1
fi
# The network for this boot only: the device's own resolver settings back
# afterwards, and its name its own (as an installed system has it, or sudo
# asks the network for it).
cp -a /etc/resolv.conf "$work/resolv.conf" 2>/dev/null
restore_resolver() { if [[ -e $work/resolv.conf ]]; then cp -a "$work/resolv.conf" /etc/resolv.conf; else rm -f /etc/resolv.conf; fi; }
trap 'restore_resolver; end_started' EXIT
echo "nameserver 10.0.2.3" >/etc/resolv.conf
grep -qsw "$(hostname)" /etc/hosts || echo "127.0.1.1 $(hostname)" >>/etc/hosts

# The state, made while no session runs (the settings store would write
# its own over it).
check "before the upgrade: Debian 12" 12 "$(cut -d. -f1 /etc/debian_version)"
check "before the upgrade: no session" "" "$(pgrep -u "$state_user" | xargs)"
make_user_state
mkdir -p "$kept"
user_state >"$kept/state"
state_before=$(cat "$kept/state")

mkdir -p /var/cache/apt/archives
mount -t 9p -o trans=virtio,version=9p2000.L qvarchives /var/cache/apt/archives ||
    { echo "FAIL: no share for apt's downloads" >&2; exit 1; }
rm -f /etc/apt/sources.list.d/*
{
    echo "deb $mirror trixie main"
    echo "deb $mirror trixie-updates main"
    echo "deb [trusted=yes] file:$dir ./"
} >/etc/apt/sources.list
apt_get() {
    env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o APT::Keep-Downloaded-Packages=true \
        -o APT::Sandbox::User=root "$@" </dev/null >>"$log" 2>&1
}
began=$SECONDS
if apt_get update && apt_get full-upgrade; then
    pass "apt-get full-upgrade to Debian 13 ($((SECONDS - began)) s)"
else
    fail "apt-get full-upgrade to Debian 13: $(tail -n 30 "$log")"
fi
umount /var/cache/apt/archives
upgrade_checks "the device upgraded to Debian 13" "$version" "$log"
check "the device upgraded to Debian 13: Debian 13" 13 "$(cut -d. -f1 /etc/debian_version)"
# What the device test looks with on Debian 13 (as the Debian 13 image has
# it): the screen reader's bindings need D-Bus's.
if ! { mount -t 9p -o trans=virtio,version=9p2000.L qvarchives /var/cache/apt/archives && apt_get install gir1.2-freedesktop; }; then
    fail "the device test's tools for Debian 13: $(tail -n 10 "$log")"
fi
umount /var/cache/apt/archives
echo "$passed passed, $failed failed"
((failed == 0))
