#!/usr/bin/env bash
# The real qinfo binary as a person meets it, on the simulated device (run
# inside scripts/sandbox with a window manager): its window appears with the
# right title and size, and closing it through the window manager ends the
# program with status 0.
#   e2e_qinfo.sh QINFO_BINARY [SCREENSHOT_DIR]
set -euo pipefail
# shellcheck source=tests/lib/e2e_lib.sh
. "$(dirname "$0")/../lib/e2e_lib.sh"
bin=$1
shots=${2:-}

"$bin" &
pid=$!
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^About Quorvel OS$' | head -n 1)
[[ -n "$win" ]] || { echo "FAIL: no About window" >&2; exit 1; }

title=$(xdotool getwindowname "$win")
[[ "$title" == "About Quorvel OS" ]] || { echo "FAIL: title '$title'" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
# shellcheck disable=SC2153  # WIDTH and HEIGHT come from the eval above
if (( WIDTH < 600 || HEIGHT < 300 )); then
    echo "FAIL: window is ${WIDTH}x${HEIGHT}, smaller than 600x300" >&2
    exit 1
fi
echo "window ${WIDTH}x${HEIGHT} at ${X},${Y}"

if [[ -n "$shots" ]]; then
    mkdir -p "$shots"
    settled_shot "$shots/qinfo.png" -window root
    echo "screenshot: $shots/qinfo.png"
fi

# The window manager's close control: it asks the window to close.
status=0
close_window "$pid" "$win" || { echo "FAIL: qinfo still running after close" >&2; kill "$pid"; exit 1; }
wait "$pid" || status=$?
[[ "$status" == 0 ]] || { echo "FAIL: exit status $status" >&2; exit 1; }
echo "PASS: qinfo opened, closed, exit status 0"
