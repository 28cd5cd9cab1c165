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
in tests/engine/accounting/cmotr_hist_save_test.cpp.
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


def run_from_settlement(settle=20200430, cpr=6.0, y=5.5, may_paid=20200525):
    """A settled 20200430 and priced at yield y: the known payments of May
    and June (the history above) and then the thin deal's projection from
    its 2006 update (tests/data/thin/expected_figures.py, imported for its
    standard formulas) on 20200725 onward; the same statistics formulas as
    there: accrued interest = the first payment's interest x 29/30 (29 days
    of 30 at the settlement); the average life weights each month's fall of
    the balance (for May and June the fall of the update files' factors,
    which differs from the principal the history records). may_paid is the
    date May's payment is counted on (its update may report another)."""
    import os
    import sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin"))
    import expected_figures as thin
    hist = history("A")
    flows = [(hist[2005]["int"], hist[2005]["prin"]), (hist[2006]["int"], hist[2006]["prin"])]
    dates = [may_paid, 20200625]
    _, rows = thin.pool_run(9_500_000.0, 355, cpr)
    tr = thin.tranche_run(rows, [5_500_000.0, 4_000_000.0])
    for k, per in enumerate(tr):
        flows.append((per[0][0], per[0][1]))
        dates.append(thin.add_months(20200725, k))
    times = [thin.days_30_360(settle, d) / 360.0 for d in dates]
    pv, s1, _ = thin.stats_sums(flows, times, y)
    falls = [hist[2004]["end"] - hist[2005]["end"], hist[2005]["end"] - hist[2006]["end"]]
    falls += [per[0][1] for per in tr]
    wal = sum(t * p for p, t in zip(falls, times)) / sum(falls)
    accrued = flows[0][0] * 29.0 / 30.0
    return dict(full=pv, accrued=accrued, wal=wal, moddur=s1 / pv / (1.0 + y / 200.0))


if __name__ == "__main__":
    for name in ("A", "B"):
        for m, r in sorted(history(name).items()):
            print(f"{name} {m}: prin {r['prin']:.6f} int {r['int']:.6f} total {r['total']:.6f} "
                  f"end {r['end']:.6f} begin {r['begin']:.6f}")
    for m, r in sorted(collat_history().items()):
        print(f"COLLAT {m}: prin {r['prin']:.6f} int {r['int']:.6f} end {r['end']:.6f} begin {r['begin']:.6f}")
    st = run_from_settlement()
    print(f"A settled 20200430 at 6 % CPR, yield 5.5: full {st['full']:.6f} accrued {st['accrued']:.6f} "
          f"wal {st['wal']:.9f} moddur {st['moddur']:.9f}")
