#!/usr/bin/env bash
# Tries the stage check of check_architecture.sh on small trees made in a
# temporary folder: each case changes one thing of a clean two-stage tree and
# names the message the check must print (empty: the check must pass).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# A clean tree: runtime/ (base) and api/ (interface); api/ includes runtime/.
make_tree() {
    local t="$1"
    rm -rf "$t"; mkdir -p "$t/scripts" "$t/engine/runtime" "$t/engine/api"
    printf 'stage base\nstage interface\nruntime base\napi interface\n' >"$t/scripts/stages.txt"
    printf '# nothing upward\n' >"$t/scripts/upward_includes.txt"
    printf '#include "engine/runtime/rec.h"\n' >"$t/engine/runtime/rec.cpp"
    printf '/* the record */\n' >"$t/engine/runtime/rec.h"
    printf '#include "engine/runtime/rec.h"\n#include "engine/api/host.h"\n' >"$t/engine/api/host.cpp"
    printf '/* the host header */\n' >"$t/engine/api/host.h"
    printf '# engine/runtime\n\nStage: base.\n\nCalls: nothing outside its own folder.\n' >"$t/engine/runtime/README.md"
    printf '# engine/api\n\nStage: interface.\n\nCalls: `runtime/` (base).\n' >"$t/engine/api/README.md"
}

upward='printf "#include \"engine/api/host.h\"\n" >>engine/runtime/rec.cpp'
calls_api='sed -i "s/^Calls:.*/Calls: nothing. Above its stage: \`api\/\` (interface)./" engine/runtime/README.md'
cases=(
    "clean tree||true"
    "a new upward include|upward include: engine/runtime/rec.cpp includes engine/api/host.h (base -> interface)|$upward; $calls_api"
    "an upward include that is listed||$upward; $calls_api; echo 'engine/runtime/rec.cpp engine/api/host.h' >>scripts/upward_includes.txt"
    "an upward include in a header|upward include: engine/runtime/rec.h includes engine/api/host.h (base -> interface)|printf '#include \"engine/api/host.h\"\n' >>engine/runtime/rec.h; $calls_api"
    "a listed pair the code no longer has|allow-list entry no longer in the code (remove it): engine/runtime/rec.cpp engine/api/host.h|echo 'engine/runtime/rec.cpp engine/api/host.h' >>scripts/upward_includes.txt"
    "a README with another stage|engine/api/README.md: wants the line \"Stage: interface\" (says \"base\")|sed -i 's/^Stage: interface/Stage: base/' engine/api/README.md"
    "a README without its stage|engine/runtime/README.md: wants the line \"Stage: base\"|sed -i '/^Stage:/d' engine/runtime/README.md"
    "a Calls line missing a folder|engine/api/README.md: the \"Calls:\" line does not name \`runtime/\`, which its files include|sed -i 's/^Calls:.*/Calls: nothing./' engine/api/README.md"
    "a Calls line naming a folder not included|engine/runtime/README.md: the \"Calls:\" line names \`api/\`, which its files do not include|$calls_api"
    "a folder without a stage|folder has no stage in scripts/stages.txt: engine/query/|mkdir engine/query"
)
fail=0
for row in "${cases[@]}"; do
    IFS='|' read -r name want change <<<"$row"
    make_tree "$tmp/t"
    (cd "$tmp/t" && eval "$change")
    set +e
    out="$(bash "$here/check_architecture.sh" --stages "$tmp/t" 2>&1)"
    rc=$?
    set -e
    if [ -z "$want" ]; then
        [ "$rc" = 0 ] || { echo "FAIL $name: the check failed:"; echo "$out"; fail=1; }
    else
        [ "$rc" != 0 ] || { echo "FAIL $name: the check passed"; fail=1; }
        grep -qxF "$want" <<<"$out" || { echo "FAIL $name: no line \"$want\" in:"; echo "$out"; fail=1; }
    fi
done
exit "$fail"
