#!/usr/bin/env bash
# Checks the map and the layering of the engine:
#  - docs/ARCHITECTURE.md names every source file of the library and the
#    tool in its folder's list (the "### `folder/`" sections of its Files
#    part), and every folder of engine/ (and its theme folders) in its table;
#  - every folder of engine/ has a stage in scripts/stages.txt, and its
#    README.md (and its theme folders' READMEs) says so on a "Stage:" line;
#  - no file of engine/ includes an engine header of a higher stage unless
#    scripts/upward_includes.txt lists that pair, and every pair listed
#    there is still in the code (the list only shrinks).
# Prints what is wrong and the include edges between stages; exit code 1
# when anything is wrong.
#
#   bash scripts/check_architecture.sh                # the whole check
#   bash scripts/check_architecture.sh --stages DIR   # the stage check only, on the tree at DIR
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
stages_only=0
if [ "${1:-}" = "--stages" ]; then
    stages_only=1
    cd "${2:?--stages wants a tree}"
fi

# The stage check. Each include line of an engine file that names an
# engine header is an edge "file header"; its stages come from the two
# top folders. An edge to a higher stage must be listed in the allow-list.
check_stages() {
    local map=scripts/stages.txt allow=scripts/upward_includes.txt
    [ -f "$map" ] || { echo "no stage map: $map"; return 1; }
    [ -f "$allow" ] || { echo "no allow-list: $allow"; return 1; }
    {
        find engine -mindepth 1 -maxdepth 1 -type d | sort | sed 's|^engine/|folder |'
        find engine -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort |
            xargs -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"engine/' |
            sed -E 's|^([^:]+):[^"]*"([^"]+)".*$|edge \1 \2|'
        for r in $(find engine -name README.md | sort); do
            printf 'readme %s %s\n' "$r" "$(grep -m1 '^Stage:' "$r" | sed -E 's/^Stage:[[:space:]]*([a-z]+).*/\1/')"
            printf 'calls %s %s\n' "$r" "$(grep -m1 '^Calls:' "$r" | grep -oE '`[a-z]+/`' | tr -d '`/' | tr '\n' ' ')"
        done
    } | awk -v map="$map" -v allow="$allow" '
        BEGIN {
            while ((getline line < map) > 0) {
                sub(/#.*/, "", line); n = split(line, w, " ")
                if (n == 0) continue
                if (w[1] == "stage") { rank[w[2]] = ++nstages; name[nstages] = w[2]; continue }
                if (!(w[2] in rank)) { print "stage map: unknown stage \"" w[2] "\" for " w[1] "/"; bad = 1; continue }
                stage[w[1]] = w[2]
            }
            while ((getline line < allow) > 0) {
                sub(/#.*/, "", line); n = split(line, w, " ")
                if (n == 0) continue
                if (n != 2) { print "allow-list: not a file pair: " line; bad = 1; continue }
                allowed[w[1] " " w[2]] = 1
            }
        }
        function top(path,   p) { split(path, p, "/"); return p[2] }
        $1 == "folder" {
            if (!($2 in stage)) { print "folder has no stage in " map ": engine/" $2 "/"; bad = 1 }
            next
        }
        $1 == "readme" {
            f = top($2)
            if ((f in stage) && $3 != stage[f]) {
                print $2 ": wants the line \"Stage: " stage[f] "\"" ($3 == "" ? "" : " (says \"" $3 "\")"); bad = 1
            }
            next
        }
        $1 == "calls" {
            d = $2; sub(/\/README\.md$/, "", d); readme[d] = $2; named[d] = " "
            for (i = 3; i <= NF; i++) named[d] = named[d] $i " "
            next
        }
        $1 == "edge" {
            d = $2; sub(/\/[^\/]*$/, "", d)
            a = top($2); b = top($3)
            if (a != b) { needed[d " " b] = 1 }
            if (!(a in stage) || !(b in stage)) next
            sa = stage[a]; sb = stage[b]
            count[sa " " sb]++
            if (rank[sb] <= rank[sa]) next
            key = $2 " " $3
            if (key in allowed) { used[key] = 1; next }
            print "upward include: " $2 " includes " $3 " (" sa " -> " sb ")"; bad = 1
        }
        END {
            # A README'"'"'s "Calls:" line names, as `folder/`, every other engine
            # folder that the files beside it include, and no other.
            for (k in needed) {
                split(k, w, " ")
                if ((w[1] in readme) && index(named[w[1]], " " w[2] " ") == 0) {
                    print readme[w[1]] ": the \"Calls:\" line does not name `" w[2] "/`, which its files include"; bad = 1
                }
            }
            for (d in readme) {
                n = split(named[d], w, " ")
                for (i = 1; i <= n; i++)
                    if (w[i] != top(d "/x") && !((d " " w[i]) in needed) && (w[i] in stage))
                        { print readme[d] ": the \"Calls:\" line names `" w[i] "/`, which its files do not include"; bad = 1 }
            }
            for (k in allowed)
                if (!(k in used)) { print "allow-list entry no longer in the code (remove it): " k; bad = 1 }
            print "include lines between stages (from -> to):"
            for (i = 1; i <= nstages; i++) {
                row = sprintf("  %-10s", name[i])
                for (j = 1; j <= nstages; j++) row = row sprintf(" %s:%d", name[j], count[name[i] " " name[j]] + 0)
                print row
            }
            exit bad
        }'
}

if [ "$stages_only" = 1 ]; then
    check_stages
    exit $?
fi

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
check_stages || missing=1
exit "$missing"
