#!/usr/bin/env bash
# Inside the sandbox, as root: sets up /etc/kma as the kma package does (a
# system group owning the folder, group-writable with the set-group-ID bit,
# and the actions file group-writable), then runs the saving test as an
# ordinary user who belongs to that group.
#   group_save.sh KMAW_TEST
set -euo pipefail
test_binary=$1
if ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    echo "SKIP: no other users in this namespace (run as root)"
    exit 77
fi
getent group kma >/dev/null || groupadd --system kma
gid=$(getent group kma | cut -d: -f3)
chgrp kma /etc/kma
chmod 2775 /etc/kma
printf 'non:\nkey:ctrl+alt+t\ncmd:/usr/bin/xterm\n' >/etc/kma/button_actions.cfg
chgrp kma /etc/kma/button_actions.cfg
chmod 0664 /etc/kma/button_actions.cfg
home=$(mktemp -d)
chown 65534:65534 "$home"
# The user runs a copy where the build tree is no folder of theirs.
chmod 755 "$home"
test_binary=$("$(dirname "$0")/../lib/user_copy.sh" "$test_binary" "$home" 65534)
HOME=$home setpriv --reuid=65534 --regid=65534 --groups="$gid" -- "$test_binary" \
    --gtest_filter='kma_group_member.*'
stat -c '%U:%G %a' /etc/kma/button_actions.cfg
