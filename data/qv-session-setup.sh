#!/bin/sh
# Run by LightDM as root after the login screen and before the user's
# session, on the same X server (its session-setup-script). The login
# screen's accessibility bus ended with the greeter, but its address stays
# on the root window, where the session's programs look first: a screen
# reader would find them silent. The address goes with the greeter; the
# session's own bus puts its address there when it starts.
# Never fails: LightDM does not start the session when this script fails.
#   qv-session-setup.sh
if ! xprop -root -remove AT_SPI_BUS 2>/dev/null; then
    echo "qv-session-setup.sh: the login screen's accessibility bus address could not be removed" >&2
fi
exit 0
