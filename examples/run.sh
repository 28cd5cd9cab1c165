#!/usr/bin/env bash
# Runs vaultchk on the example database and explains its report.
#
#   bash examples/run.sh PATH/TO/vaultchk [problems]
#
# The example database is written afresh into BUILD/example-db (BUILD: the
# tool's directory) by examples/make_db.sh, with today's update months and
# with every file time exactly as its status list gives it, so the tool
# checks times exactly (-check_exact_time 1). The copy committed under
# examples/db was written the same way for 2019-02-06; a checkout resets its
# file times, so it only passes the tool's default check (no time check).
#
# With "problems", a copy of the database in a temporary directory loses an
# update file, gains a line in a base file, has a base file changed without
# changing its size or time, and holds a file that the list says to remove.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: bash examples/run.sh PATH/TO/vaultchk [problems]" >&2
    exit 2
fi
TOOL="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
MODE="${2:-}"
BUILD="$(dirname "$TOOL")"
DB="$BUILD/example-db"
bash "$ROOT/examples/make_db.sh" "$BUILD" "$DB"

# Prints the rows of a report, each with a line saying what it means.
explain() {
    awk -F'|' '
        found {
            name = $1; sub(/ +$/, "", name)
            type = $2; sub(/ +$/, "", type)
            if (type == "MISSING") why = "listed in the status list but not installed"
            else if (type == "SIZE") why = "installed with another size than the list gives"
            else if (type == "SIGNATURE" && index($0, "Missing Signature")) why = "the file carries no signature to check"
            else if (type == "SIGNATURE") why = "contents differ from the listed signature: changed or damaged"
            else if (type == "DATETIME") why = "modification time outside the allowed window"
            else if (type == "REMOVE") why = "withdrawn from the database: delete it"
            else why = "unknown error type"
            print "  " $0
            print "      -> " name ": " why
            n++
        }
        /^=END $/ { found = 1 }
        END { if (!n) print "  (no rows: every listed file is installed, with its size, time and signature)" }
    ' "$1"
}

# Runs the tool on a database, reports its outcome and the report's rows.
run_check() {
    local db="$1" rc
    set +e
    "$TOOL" -cdi_path "$db/cmo_cdi" -cdu_path "$db/cmo_cdu" -rpt_path "$db" -stat_file "$db/vaultchk.txt" \
        -check_exact_time 1 -check_ver 1 -keep_case 1 >"$db/vaultchk.out"
    rc=$?
    set -e
    if [ "$rc" -ne 99 ]; then
        cat "$db/vaultchk.out"
        echo "ERROR: vaultchk ended with exit code $rc"
        exit 1
    fi
    head -n 1 "$db/vaultchk.out"
    grep -E '^(>>> Return code|Wrote report|ERROR)' "$db/vaultchk.out" || true
    if grep -q 'You have all the files we have sent' "$db/vaultchk.out"; then
        echo "You have all the files we have sent."
    fi
    echo "Status file $db/vaultchk.txt:"
    sed 's/^/  /' "$db/vaultchk.txt"
    echo "Report $db/vaultchk.rpt:"
    explain "$db/vaultchk.rpt"
}

echo "=== Example database $DB"
run_check "$DB"

if [ "$MODE" = "problems" ]; then
    WORK="${TMPDIR:-/tmp}/vaultchk-problems-$$"
    trap 'rm -rf "$WORK"' EXIT
    rm -rf "$WORK"
    cp -a "$DB" "$WORK"
    cur="$(ls -d "$WORK"/cmo_cdu/[0-9][0-9][0-9][0-9] | sort | tail -n 1)"
    rm "$cur/ex02.cdu"
    echo "TRANCHE C   BALANCE 1000" >>"$WORK/cmo_cdi/ex02.cdi"
    touch -r "$DB/cmo_cdi/ex02.cdi" "$WORK/cmo_cdi/ex02.cdi"
    sed -i 's/COUPON 3\.50/COUPON 3.75/' "$WORK/cmo_cdi/ex01.cdi"
    touch -r "$DB/cmo_cdi/ex01.cdi" "$WORK/cmo_cdi/ex01.cdi"
    echo "DEAL EX00" >"$WORK/cmo_cdi/ex00.cdi"
    echo
    echo "=== The same database with problems, in $WORK:"
    echo "    $(basename "$cur")/ex02.cdu deleted, a line added to ex02.cdi, a coupon changed in ex01.cdi"
    echo "    (same size and time), and ex00.cdi installed although the list withdraws it"
    run_check "$WORK"
fi
