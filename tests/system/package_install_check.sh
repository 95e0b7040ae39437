#!/usr/bin/env bash
# Inside the sandbox, as root, with /etc, /usr and /var overlaid: installs
# the amd64 packages with dpkg and checks what the maintainer scripts and the
# sudo rule set up, that an upgrade keeps the touch-button actions and the
# autostart entries as the image maker left them, and that a purge removes
# them.
#   package_install_check.sh PACKAGE_DIR VERSION
set -uo pipefail
dir=$1
version=$2
failures=0
check() {  # check WHAT WANT GOT
    if [[ "$2" == "$3" ]]; then echo "  ok: $1"; else echo "  FAIL: $1: '$3', want '$2'" >&2; failures=$((failures + 1)); fi
}
debs=("$dir/qv-display-setup_${version}_amd64.deb" "$dir/qinfo_${version}_amd64.deb" "$dir/kma_${version}_amd64.deb"
    "$dir/kma-buttons_${version}_amd64.deb" "$dir/kma-autorotate_${version}_amd64.deb")

dpkg -i "${debs[@]}" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }
check "packages installed" "ii ii ii ii ii" \
    "$(dpkg-query -W -f='${db:Status-Abbrev}' qv-display-setup qinfo kma kma-buttons kma-autorotate | tr -s ' ' | xargs)"
autostart=/etc/xdg/autostart/kma-buttons.desktop
check "kma-buttons" "755" "$(stat -c '%a' /usr/bin/kma-buttons)"
check "its autostart entry" "Exec=kma-buttons --keys Menu,XF86HomePage,XF86Back" "$(grep '^Exec=' "$autostart")"
check "kma-buttons runs here" "0" "$(/usr/bin/kma-buttons --help >/dev/null 2>&1; echo $?)"
check "group kma exists" "kma" "$(getent group kma | cut -d: -f1)"
check "/etc/kma" "root:kma 2775" "$(stat -c '%U:%G %a' /etc/kma)"
check "actions file created" "root:kma 664" "$(stat -c '%U:%G %a' /etc/kma/button_actions.cfg)"
check "actions file content" $'non:\nnon:\nnon:' "$(cat /etc/kma/button_actions.cfg)"
check "sudo rule mode" "root:root 440" "$(stat -c '%U:%G %a' /etc/sudoers.d/kma)"
check "setup script" "755" "$(stat -c '%a' /usr/share/lightdm/qv-display-setup.sh)"
check "LightDM runs it before the login screen" \
    "display-setup-script=/usr/share/lightdm/qv-display-setup.sh" \
    "$(grep -A1 -Fx '[Seat:*]' /usr/share/lightdm/lightdm.conf.d/60-qv-display-setup.conf | tail -n 1)"
check "LightDM runs the session setup script before the user's session" \
    "session-setup-script=/usr/share/lightdm/qv-session-setup.sh" \
    "$(grep -A2 -Fx '[Seat:*]' /usr/share/lightdm/lightdm.conf.d/60-qv-display-setup.conf | tail -n 1)"
check "session setup script" "755" "$(stat -c '%a' /usr/share/lightdm/qv-session-setup.sh)"
check "kma-autorotate runs here" "0" "$(/usr/bin/kma-autorotate --help >/dev/null 2>&1; echo $?)"
check "kma-autorotate's autostart entry" "Exec=kma-autorotate" "$(grep '^Exec=' /etc/xdg/autostart/kma-autorotate.desktop)"

# What a member of the group may run through sudo, and what not.
usermod -a -G kma nobody
may() { sudo -l -U nobody "$@" >/dev/null 2>&1 && echo yes || echo no; }
check "chmod of the brightness file" yes "$(may /usr/bin/chmod 666 /sys/class/backlight/backlight/brightness)"
for name in normal left inverted right; do
    check "setup script $name" yes "$(may /usr/share/lightdm/qv-display-setup.sh "$name")"
done
check "setup script with another argument" no "$(may /usr/share/lightdm/qv-display-setup.sh "left;id")"
check "setup script without argument" no "$(may /usr/share/lightdm/qv-display-setup.sh)"
check "chmod of another file" no "$(may /usr/bin/chmod 666 /etc/shadow)"
check "another command" no "$(may /usr/bin/id)"
check "a user outside the group" no "$(sudo -l -U daemon /usr/bin/chmod 666 /sys/class/backlight/backlight/brightness >/dev/null 2>&1 && echo yes || echo no)"

# An upgrade (here: the same version again) keeps what kma wrote.
printf 'key:ctrl+c\nnon:\ncmd:/usr/bin/xterm\n' >/etc/kma/button_actions.cfg
dpkg -i "$dir/kma_${version}_amd64.deb" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }
check "actions kept on upgrade" $'key:ctrl+c\nnon:\ncmd:/usr/bin/xterm' "$(cat /etc/kma/button_actions.cfg)"
check "/etc/kma after upgrade" "root:kma 2775" "$(stat -c '%U:%G %a' /etc/kma)"

# An image maker's keys in the autostart entry survive an upgrade.
sed -i 's/^Exec=.*/Exec=kma-buttons --keys F9,F10,F11/' "$autostart"
dpkg -i "$dir/kma-buttons_${version}_amd64.deb" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }
check "the keys set in the autostart entry kept on upgrade" "Exec=kma-buttons --keys F9,F10,F11" "$(grep '^Exec=' "$autostart")"
dpkg --purge kma-buttons >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }
check "purge removes the autostart entry" "gone" "$([[ -e "$autostart" ]] && echo present || echo gone)"

# An image maker's change to kma-autorotate's autostart entry survives an
# upgrade too.
echo "Hidden=true" >>/etc/xdg/autostart/kma-autorotate.desktop
dpkg -i "$dir/kma-autorotate_${version}_amd64.deb" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }
check "kma-autorotate's autostart entry kept on upgrade" "Hidden=true" \
    "$(tail -n 1 /etc/xdg/autostart/kma-autorotate.desktop)"
dpkg --purge kma-autorotate >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }
check "purge removes kma-autorotate's autostart entry" "gone" \
    "$([[ -e /etc/xdg/autostart/kma-autorotate.desktop ]] && echo present || echo gone)"
dpkg --purge kma >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }
check "purge removes the actions" "gone" "$([[ -e /etc/kma/button_actions.cfg ]] && echo present || echo gone)"
check "purge removes the sudo rule" "gone" "$([[ -e /etc/sudoers.d/kma ]] && echo present || echo gone)"
dpkg --purge qv-display-setup >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }
check "purge removes the LightDM setting" "gone" \
    "$([[ -e /usr/share/lightdm/lightdm.conf.d/60-qv-display-setup.conf ]] && echo present || echo gone)"

((failures == 0))
