#!/bin/sh
# Checks that the German translation is complete: lupdate reads the sources
# anew into a copy of the .ts file, and the copy may hold no text without its
# German translation (unfinished) and no entry whose text the sources no
# longer have (vanished, obsolete). The .ts file itself is not changed.
#
# usage: check-translations.sh LUPDATE SOURCE_DIR TS_FILE
set -eu
lupdate=$1
source_dir=$2
ts=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/check.ts"

# The same sources as the update_translations target reads: every C++ file
# but those of the tests, the tools, Alertor and build trees.
(cd "$source_dir" && find . \( -path ./tests -o -path ./tools -o -path ./alertor \
    -o -name 'build*' -o -name '.*' ! -name . \) -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -type f -print) | sed "s|^\./|$source_dir/|" | sort \
    > "$work/sources.lst"
if [ ! -s "$work/sources.lst" ]; then
    echo "no sources found in $source_dir" >&2
    exit 1
fi

"$lupdate" -locations none "@$work/sources.lst" -ts "$work/check.ts" > "$work/lupdate.out" 2>&1 || {
    cat "$work/lupdate.out" >&2
    exit 1
}
cat "$work/lupdate.out"

# One message per entry: its source text and the state of its translation.
bad=$(awk '
    /<name>/ { ctx = $0; gsub(/.*<name>|<\/name>.*/, "", ctx) }
    /<source>/ { src = $0; gsub(/.*<source>|<\/source>.*/, "", src) }
    /<translation/ {
        if ($0 ~ /type="(unfinished|vanished|obsolete)"/) {
            state = $0; sub(/.*type="/, "", state); sub(/".*/, "", state)
            print ctx ": \"" src "\" (" state ")"
        } else if ($0 ~ /<translation><\/translation>|<translation\/>/) {
            print ctx ": \"" src "\" (empty)"
        }
    }' "$work/check.ts")
if [ -n "$bad" ]; then
    echo "Texts without a German translation or no longer in the sources:" >&2
    echo "$bad" >&2
    echo "Run: cmake --build <build> --target update_translations, then translate them in translations/vigilon_de.ts" >&2
    exit 1
fi
count=$(grep -c '<message' "$work/check.ts" || true)
echo "All $count texts have their German translation."
