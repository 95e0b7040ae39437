#!/usr/bin/env bash
# Every shell script of the project passes shellcheck, the sourced helpers
# followed (-x): the scripts under scripts/, tests/, bench/ and data/, the
# Debian package's tests and CI's entry. A script is one whose first line
# names a shell.
#   tests/static/shellcheck_test.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
scripts=()
for f in scripts/* tests/*/*.sh tests/device/* bench/* bench/device/* data/*.sh debian/tests/* .ci/run; do
    [[ -f "$f" ]] && head -n 1 "$f" | grep -qE '^#!.*\b(ba|da)?sh\b' && scripts+=("$f")
done
((${#scripts[@]} > 20)) || { echo "FAIL: only ${#scripts[@]} shell scripts found" >&2; exit 1; }
if shellcheck -x "${scripts[@]}"; then
    echo "${#scripts[@]} passed, 0 failed"
else
    echo "FAIL: shellcheck" >&2
    exit 1
fi
