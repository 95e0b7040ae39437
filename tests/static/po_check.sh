#!/usr/bin/env bash
# The translations: the committed templates hold exactly the texts the
# sources mark today, and every language has every text translated, none
# fuzzy, with msgfmt's own checks passing.
#   po_check.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
languages="de es fr ja pt_BR ru zh_CN"
args=(--from-code=UTF-8 --keyword=_ --keyword=N_ --add-comments=Translators --package-version=2.0.5
    --msgid-bugs-address=dev@quorvel.invalid "--copyright-holder=Quorvel OS developers")
declare -A sources=(
    [kma]="kma/kmaw.cpp buttons/kmabuttons.cpp autorotate/kmaautorotate.cpp data/kma.desktop data/kma-buttons.desktop data/kma-autorotate.desktop data/org.quorvel.kma.metainfo.xml"
    [qinfo]="qinfo/qinfow.cpp data/qinfo.desktop data/org.quorvel.qinfo.metainfo.xml"
    [kma-rotation-lock]="panel/rotationlock.cpp panel/rotationlocklib.cpp data/kma-rotation-lock.desktop"
)
# The texts of a catalogue, without places and header.
texts() { msgcat --no-location --no-wrap --sort-output "$1" | sed '1,/^$/d'; }

cd "$src" || exit 1
for domain in kma qinfo kma-rotation-lock; do
    # shellcheck disable=SC2086
    xgettext "${args[@]}" --package-name=$domain -o "$work/$domain.pot" ${sources[$domain]}
    if diff <(texts "$work/$domain.pot") <(texts "po/$domain.pot") >"$work/diff"; then
        echo "ok: po/$domain.pot is current"
    else
        fail "po/$domain.pot differs from the sources (run: cmake --build build --target pot):"$'\n'"$(cat "$work/diff")"
    fi
    count=$(msgcat --no-wrap "po/$domain.pot" | grep -c '^msgid "..*"\|^msgid ""$')
    count=$((count - 1))  # the header
    [[ "$(sort "po/$domain/LINGUAS" | xargs)" == "$languages" ]] || fail "po/$domain/LINGUAS: $(xargs <"po/$domain/LINGUAS")"
    for lang in $languages; do
        po=po/$domain/$lang.po
        stats=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1)
        if [[ "$stats" == "$count translated messages." ]]; then
            echo "ok: $po: $stats"
        else
            fail "$po: '$stats', want '$count translated messages.'"
        fi
        msgcmp "$po" "po/$domain.pot" 2>"$work/cmp" || fail "$po does not cover po/$domain.pot: $(cat "$work/cmp")"
    done
done
((failures == 0)) && echo "PASS: every catalogue current and complete"
((failures == 0))
