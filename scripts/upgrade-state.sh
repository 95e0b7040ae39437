# shellcheck shell=bash
# What every upgrade must keep, and the checks after one. The state a user
# of the device has made: the three button actions as kma saves them (a
# command among them), the rotation "left" as the display setup script
# keeps it, the rotation lock on and the display profile as the settings
# store keeps them. Sourced by scripts/upgrade (in a Debian root) and by the
# emulated device's upgrade (tests/device/upgrade.sh, tests/device/device_test.sh);
# the caller sets state_root (the system's root folder, "" for the running
# one), defines in_root (runs a command in that system) and check (check
# WHAT EXPECTED ACTUAL).

: "${state_root?the caller sets state_root}"
state_packages=(qv-display-setup qinfo kma kma-buttons kma-autorotate)

state_user=quorvel
state_home=/home/$state_user
state_profile=$state_home/.config/xfce4/xfconf/xfce-perchannel-xml
state_files=(/etc/kma/button_actions.cfg /etc/qv/rotation "$state_profile/kma.xml" "$state_profile/displays.xml")
# What button 2's command leaves behind when pressed.
state_pressed=$state_home/button-2-pressed

# make_user_state: the state, for an account that exists (in group kma).
make_user_state() {
    printf 'key:ctrl+alt+t\ncmd:touch %s\nnon:\n' "$state_pressed" >"$state_root/etc/kma/button_actions.cfg"
    mkdir -p "$state_root/etc/qv"
    echo left >"$state_root/etc/qv/rotation"
    mkdir -p "$state_root$state_profile"
    cat >"$state_root$state_profile/kma.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<channel name="kma" version="1.0">
  <property name="autorotate" type="empty">
    <property name="locked" type="bool" value="true"/>
  </property>
</channel>
EOF
    cat >"$state_root$state_profile/displays.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<channel name="displays" version="1.0">
  <property name="ActiveProfile" type="string" value="Default"/>
  <property name="Default" type="empty">
    <property name="DSI-1" type="string" value="Built-in panel">
      <property name="Active" type="bool" value="true"/>
      <property name="Resolution" type="string" value="720x1280"/>
      <property name="RefreshRate" type="double" value="60.216"/>
      <property name="Rotation" type="int" value="90"/>
      <property name="Reflection" type="string" value="0"/>
      <property name="Primary" type="bool" value="true"/>
      <property name="Position" type="empty">
        <property name="X" type="int" value="0"/>
        <property name="Y" type="int" value="0"/>
      </property>
    </property>
  </property>
</channel>
EOF
    in_root chown -R "$state_user:" "$state_home/.config"
}

# user_state: the state as it stands: each file's bytes (by digest), owner,
# group and mode; /etc/kma's; the account's groups.
user_state() {
    local f
    for f in "${state_files[@]}"; do
        if [[ -f $state_root$f ]]; then
            echo "$f $(sha256sum <"$state_root$f" | cut -c1-16) $(in_root stat -c '%U:%G %a' "$f")"
        else
            echo "$f missing"
        fi
    done
    echo "/etc/kma $(in_root stat -c '%U:%G %a' /etc/kma)"
    echo "$state_user in: $(in_root id -nG "$state_user")"
}

# upgrade_checks STEP VERSION LOG: what must hold once an upgrade's step is
# done (LOG is what apt said); with the state kept as $state_before has it,
# when that is set.
upgrade_checks() {
    local step=$1 want=$2 log=$3 p got leftovers
    # shellcheck disable=SC2016
    got=$(for p in "${state_packages[@]}"; do in_root dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' "$p" 2>&1; done)
    check "$step: our packages at $want" \
        "$(for p in "${state_packages[@]}"; do echo "$p $want ii "; done)" "$got"
    check "$step: dpkg's audit" "" "$(in_root dpkg --audit 2>&1)"
    check "$step: apt's check" "" "$(in_root apt-get check -q 2>&1 | grep -v '^Reading\|^Building' || true)"
    leftovers=$(find "$state_root/etc" "$state_root/usr" "$state_root/var/lib" -xdev \( -name '*.dpkg-old' \
        -o -name '*.dpkg-dist' -o -name '*.dpkg-new' -o -name '*.dpkg-tmp' -o -name '*.ucf-old' -o -name '*.ucf-dist' \
        -o -name '*.ucf-new' \) -print 2>/dev/null | sed "s|^$state_root||" | sort)
    check "$step: nothing left to sort out" "" "$leftovers"
    check "$step: no question asked" "" "$(grep -a -i 'configuration file\|conffile prompt\|\[Y/n\]\|(Y/I/N/O/D/Z)' "$log" || true)"
    check "$step: the sudo rule valid" "" "$(in_root visudo -c -q 2>&1)"
    [[ -n ${state_before:-} ]] || return 0
    check "$step: the user's state kept" "$state_before" "$(user_state)"
    check "$step: the rule lets the user turn the panel" "/usr/share/lightdm/qv-display-setup.sh left" \
        "$(in_root sudo -n -l -U "$state_user" /usr/share/lightdm/qv-display-setup.sh left 2>&1)"
}
