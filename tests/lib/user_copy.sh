#!/usr/bin/env bash
# Prints a path to BIN that the user UID can run: BIN itself where they can
# reach it, otherwise a copy in DIR (a folder they can enter; a build tree
# in a private folder, a clone made in mktemp -d say, is not theirs). A
# wrapper that runs a binary under an emulator ("exec EMULATOR ... BINARY
# "$@"") gets a copy of that binary too.
#   user_copy.sh BIN DIR UID
set -euo pipefail
bin=$1 dir=$2 uid=$3
if setpriv --reuid="$uid" --regid="$uid" --clear-groups test -r "$bin" -a -x "$bin" 2>/dev/null; then
    echo "$bin"
    exit 0
fi
copy=$dir/$(basename "$bin")
if [[ $(head -c 2 "$bin") == '#!' ]]; then
    real=$(awk '$1 == "exec" { print $(NF - 1) }' "$bin")
    cp "$real" "$copy.bin"
    chmod 755 "$copy.bin"
    sed "s|$real|$copy.bin|" "$bin" >"$copy"
else
    cp "$bin" "$copy"
fi
chmod 755 "$copy"
echo "$copy"
