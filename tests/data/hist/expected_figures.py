#!/usr/bin/env python3
"""Expected tranche history of the history fixture deal (TEST1), computed
independently with standard formulas; no engine code. Not part of the build:
the engine's tests paste the numbers printed here.

The deal: tranches A 6,000,000 and B 4,000,000 at 5.5 (30/360). Update files
2004 (A factor 1.0), 2005 (A factor 0.958333333333333, with a tranche line
reporting INTPMT 27,000 and PRINPMT 260,000) and 2006 (A factor
0.916666666666667); B stays at 4,000,000. No file gives a previous factor
(PREV), so every month starts from the deal file's factor 1.0, a known
start: principal = original - E, interest = original x 5.5 / 1200 (one
30-day month), and no month is corrected afterwards. The months are read
newest first; the record's beginning balance (field 36) of a month is the
ending balance of the month before it once that month is read. A month
with reported values takes them.

Opened "TYPICAL" the deal also carries the collateral pseudo tranche COLLAT
of group 0. Its balances come from the pools as the latest update (2006)
leaves them: original 10,000,000 (principal share 100 %), current
10,000,000 x 0.95; the collateral of the earlier files is not read again,
so every month keeps that balance. Its start of month is not known: it is
taken as the month's balance, so principal 0 and interest = balance x
5.5 / 1200 (the pool's net coupon, the host's collateral-tranche code 1),
and the correction by the earlier month moves nothing.

The correction of a month whose start was unknown (interest rescaled by the
true beginning balance, principal moved by the difference) is worked by hand
in tests/engine/clock/cmotr_hist_save_test.cpp.
"""

COUPON = 5.5
ORIG = {"A": 6_000_000.0, "B": 4_000_000.0}
FACTORS = {"A": {2004: 1.0, 2005: 0.958333333333333, 2006: 0.916666666666667},
           "B": {2004: 1.0, 2005: 1.0, 2006: 1.0}}
REPORTED = {("A", 2005): {"int": 27_000.0, "prin": 260_000.0}}


def history(name):
    months = [2006, 2005, 2004]
    rec = {}
    for m in months:
        end = ORIG[name] * FACTORS[name][m]
        start = ORIG[name]  # beginning factor 1.0
        r = {"prin": start - end, "int": start * COUPON / 1200.0, "end": end, "begin": start}
        rep = REPORTED.get((name, m))
        if rep:
            r["prin"], r["int"] = rep["prin"], rep["int"]
        if rec:
            rec[months[months.index(m) - 1]]["begin"] = end
        rec[m] = r
    for r in rec.values():
        r["total"] = r["prin"] + r["int"]
    return rec


POOL_ORIG = 10_000_000.0
POOL_FACTOR_LATEST = 0.95
POOL_NET = 5.5


def collat_history():
    bal = POOL_ORIG * POOL_FACTOR_LATEST
    return {m: {"prin": 0.0, "int": bal * POOL_NET / 1200.0, "end": bal, "begin": bal}
            for m in (2004, 2005, 2006)}


if __name__ == "__main__":
    for name in ("A", "B"):
        for m, r in sorted(history(name).items()):
            print(f"{name} {m}: prin {r['prin']:.6f} int {r['int']:.6f} total {r['total']:.6f} "
                  f"end {r['end']:.6f} begin {r['begin']:.6f}")
    for m, r in sorted(collat_history().items()):
        print(f"COLLAT {m}: prin {r['prin']:.6f} int {r['int']:.6f} end {r['end']:.6f} begin {r['begin']:.6f}")
