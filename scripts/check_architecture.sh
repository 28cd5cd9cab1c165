#!/usr/bin/env bash
# Checks that docs/ARCHITECTURE.md names every source file of the library and
# the tool in its folder's list (the "### `folder/`" sections of its Files
# part), and names every folder of engine/ (and its theme folders) in its table. Prints what is
# missing; exit code 1 when anything is.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
doc=docs/ARCHITECTURE.md
missing=0
for d in sys formula recfile $(find engine -mindepth 1 -type d | sort) tool; do
    [ -d "$d" ] || continue
    grep -q "^| \`$d/\` |" "$doc" || { [ "${d#engine/}" = "$d" ] || { echo "folder not in the table: $d/"; missing=1; }; }
    section="$(awk -v h="### \`$d/\`" '$0 == h {p=1; next} /^#/ {p=0} p' "$doc")"
    while IFS= read -r f; do
        b="$(basename "$f")"
        grep -qF "\`$b\`" <<<"$section" || { echo "not in the list of $d/: $b"; missing=1; }
    done < <(find "$d" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
done
exit "$missing"
