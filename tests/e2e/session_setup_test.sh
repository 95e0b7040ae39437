#!/usr/bin/env bash
# The session setup script on a private X server: the login screen's
# accessibility bus address is removed from the root window, and the
# script never fails, not even without a display.
#   session_setup_test.sh SCRIPT
# Run inside scripts/sandbox --x.
set -uo pipefail
script=$1
# shellcheck source=tests/lib/check_lib.sh
. "$(dirname "$0")/../lib/check_lib.sh"
xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "unix:path=/run/user/0/at-spi/bus_0,guid=gone"
check "the greeter's address is there" 'AT_SPI_BUS(STRING) = "unix:path=/run/user/0/at-spi/bus_0,guid=gone"' \
    "$(xprop -root AT_SPI_BUS)"
said=$("$script" 2>&1)
check "run: status 0, nothing said" "0|" "$?|$said"
check "the address is gone" "AT_SPI_BUS:  not found." "$(xprop -root AT_SPI_BUS)"
said=$("$script" 2>&1)
check "run again, nothing to remove: status 0, nothing said" "0|" "$?|$said"
said=$(env -u DISPLAY "$script" 2>&1)
check "no display: status 0, one line" \
    "0|qv-session-setup.sh: the login screen's accessibility bus address could not be removed" "$?|$said"
echo "$passed passed, $failed failed"
((failed == 0))
