#!/usr/bin/env bash
# The rotation lock's button at rest, beside the panel's own plugins in the
# same run: xfce4-panel with the button, the clock and a launcher, every
# plugin run in a wrapper process of its own (the clock's and the
# launcher's entries marked external, in the sandbox's copy), and
# kma-autorotate following the sensor service's stand-in. Once all are up
# and settled, nothing changes for SECONDS: each wrapper's wakeups (its
# context switches, all threads) against the clock's, and its memory
# (proportional set size) against the launcher's. Run inside scripts/sandbox
# --fake PANEL_TREE --x.
#   panel_plugin.sh KMA_AUTOROTATE [SECONDS]
set -uo pipefail
autorotate=$1
seconds=${2:-65}
# shellcheck source=tests/lib/check_lib.sh
. "$(dirname "$0")/../tests/lib/check_lib.sh"
work=$(mktemp -d)
trap 'end_started; rm -rf "$work"' EXIT

dbus-daemon --session --nofork --print-address=3 3>"$work/system-bus" >/dev/null 2>&1 &
started+=($!)
wait_for 10 test -s "$work/system-bus" || { echo "cannot measure: the system bus did not start" >&2; exit 1; }
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/system-bus")
export DBUS_SYSTEM_BUS_ADDRESS
/usr/bin/python3 -m dbusmock --system --template iio-sensors-proxy \
    -p '{"has_accelerometer": true, "accelerometer_orientation": "normal"}' >/dev/null 2>&1 &
started+=($!)
"$autorotate" >/dev/null 2>&1 &
started+=($!)
wait_for 20 bash -c "[[ \$('$autorotate' --status 2>/dev/null) == 'following the accelerometer' ]]" ||
    { echo "kma-autorotate did not follow the stand-in" >&2; exit 1; }

mkdir -p "$work/xdg/xfce4/panel"
cat >"$work/xdg/xfce4/panel/default.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="size" type="uint" value="36"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="kma-rotation-lock"/>
    <property name="plugin-2" type="string" value="clock"/>
    <property name="plugin-3" type="string" value="launcher"/>
  </property>
</channel>
XML
gtk-update-icon-cache -f -q /usr/share/icons/hicolor
for plugin in clock launcher; do
    sed -i 's/^X-XFCE-Internal=.*/X-XFCE-Internal=false/' "/usr/share/xfce4/panel/plugins/$plugin.desktop"
done
XDG_CONFIG_DIRS=$work/xdg:/etc/xdg XFCE_PANEL_MIGRATE_DEFAULT=1 \
    xfce4-panel --disable-wm-check >/dev/null 2>&1 &
panel=$!
started+=("$panel")

# The wrapper of a plugin: the panel's child that runs its module.
wrapper() { ps -o pid=,args= --ppid "$panel" | awk -v m="/lib$1.so " '$0 ~ m { print $1; exit }'; }
wait_for 30 bash -c "$(declare -f wrapper); panel=$panel; [[ -n \$(wrapper kma-rotation-lock) && -n \$(wrapper clock) && -n \$(wrapper launcher) ]]" ||
    { echo "the panel's three wrappers did not start:" >&2; ps -o pid=,args= --ppid "$panel" >&2; exit 1; }
declare -A pid
for plugin in kma-rotation-lock clock launcher; do pid[$plugin]=$(wrapper "$plugin"); done
sleep 5  # settled: started, drawn, its properties read

# switches PID: "TID COUNT" for each of its threads, their context switches so far.
switches() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v t="${task##*/}" '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print t, n + 0 }' \
            "$task/status" 2>/dev/null
    done
}
# woken BEFORE AFTER: the switches since, over the threads alive at the end
# (a thread started meanwhile counts whole).
woken() { awk 'NR == FNR { was[$1] = $2; next } { n += $2 - was[$1] } END { print n + 0 }' "$1" "$2"; }
pss() { awk '/^Pss:/ { print $2 }' /proc/"$1"/smaps_rollup; }
for plugin in "${!pid[@]}"; do switches "${pid[$plugin]}" >"$work/$plugin.before"; done
sleep "$seconds"
# A wrapper gone meanwhile has no count and no memory to give: no figure.
for plugin in "${!pid[@]}"; do
    [[ -s "$work/$plugin.before" && -r /proc/${pid[$plugin]}/smaps_rollup ]] ||
        { echo "cannot measure: the $plugin wrapper (${pid[$plugin]}) ended during the run" >&2; exit 1; }
done
declare -A woke memory
for plugin in "${!pid[@]}"; do
    switches "${pid[$plugin]}" >"$work/$plugin.after"
    woke[$plugin]=$(woken "$work/$plugin.before" "$work/$plugin.after")
    memory[$plugin]=$(pss "${pid[$plugin]}")
    printf '%-18s %6d wakeups in %d s %8d kB PSS  (%s)\n' "$plugin" "${woke[$plugin]}" "$seconds" "${memory[$plugin]}" \
        "$(awk '/^(Rss|Private_Dirty|Shared_Clean):/ { printf "%s %s kB ", $1, $2 }' /proc/"${pid[$plugin]}"/smaps_rollup)"
done
awk -v b="${woke[kma-rotation-lock]}" -v c="${woke[clock]}" -v m="${memory[kma-rotation-lock]}" \
    -v l="${memory[launcher]}" 'BEGIN {
    if (c > 0) printf "ratio wakeups at rest, the button / the clock: %.2f\n", b / c
    else printf "the clock did not wake in the window: the button woke %d times\n", b
    printf "ratio memory, the button / the launcher: %.2f\n", m / l }'
