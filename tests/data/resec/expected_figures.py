#!/usr/bin/env python3
"""Expected figures of RESEC1, which holds half of the thin deal's tranche A, computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read figures_cpr6_mode1.txt, this script's output.

RESEC1's one pool is 50 % of tranche A of TEST1 (3,000,000 of A's
6,000,000 original; A is 5,500,000 at the June 2020 update, so the pool is
2,750,000). Its one tranche S1 (3,000,000 at 5.5, factor 0.916666666667 in
June 2020, so 2,750,000) pays sequentially from the pool. Both deals pay
on the 25th with the same delay, so the child's periods are the parent's.
The pool receives, each period, half of A's interest and principal; S1
pays interest at 5.5/1200 on its own balance (equal to the pool's
interest) and takes all the pool's principal. TEST1's pool and A's flows
are those of tests/data/thin/expected_figures.py (loaded from there); the
statistics use its formulas: t_k the 30/360 years from the settlement
20200630 to payment k, D_k = (1 + y/200)^(2 t_k), full = sum CF_k / D_k,
accrued = period 1's interest x 29/30, WAL = sum t_k P_k / sum P_k,
modified duration = sum t_k CF_k / D_k / (full (1 + y/200)), convexity =
sum (t_k + 0.5) t_k CF_k / D_k / (full (1 + y/200)^2) / 100.

Output: "pool" lines (period, date, the pool's interest, principal and end
balance: half of A's), then S1's "stat" line and "flow" lines in the thin
script's --data form.

Usage: expected_figures.py [--cpr PCT] [--yield PCT]
"""

import argparse
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = 0.5
S1_CPN = 5.5


def thin():
    found = importlib.util.spec_from_file_location(
        "thin_figures", os.path.join(HERE, "..", "thin", "expected_figures.py"))
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    a = ap.parse_args()
    t = thin()
    s = t.setup(1)
    _, rows = t.pool_run(s["pool"], s["n"], a.cpr)
    child = t.tranche_run(rows, [c for _, _, c in s["tranches"]])
    print("# RESEC1, mode 1, CPR %.6g%%, yield %.6g%%" % (a.cpr, a.yld))
    print("# pool: period date interest principal end (half of TEST1 A)")
    for k, per in enumerate(child, 1):
        ai, ap_, ab, _ = per[0]
        if ap_ <= 0.0 and ab <= 0.0:
            break
        print("pool %d %d %.10f %.10f %.10f" % (k, t.add_months(s["first"], k - 1), SHARE * ai, SHARE * ap_,
                                              SHARE * ab))
    bal = SHARE * 5500000.0
    flows = []
    for per in child:
        prin = min(bal, SHARE * per[0][1])
        flows.append((bal * S1_CPN / 1200.0, prin, bal - prin))
        bal -= prin
    times = [t.days_30_360(s["settle"], t.add_months(s["first"], k)) / 360.0 for k in range(len(flows))]
    pv, s1, s2 = t.stats_sums([(i, p) for i, p, _ in flows], times, a.yld)
    r = 1.0 + a.yld / 200.0
    cur = SHARE * 5500000.0
    accrued = flows[0][0] * 29.0 / 30.0
    prin = sum(p for _, p, _ in flows)
    wal = sum(tk * p for (_, p, _), tk in zip(flows, times)) / prin
    y100 = t.solve_yield([(i, p) for i, p, _ in flows], times, (100.0 + accrued * 100.0 / cur) * cur / 100.0)
    print("stat S1 %.4f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (
        cur, pv, pv * 100.0 / cur, accrued, accrued * 100.0 / cur, (pv - accrued) * 100.0 / cur, wal,
        s1 / pv / r, s2 / pv / r / r / 100.0, y100))
    for k, (i, p, b) in enumerate(flows, 1):
        print("flow S1 %d %d %.10f %.10f %.10f" % (k, t.add_months(s["first"], k - 1), i, p, b))


if __name__ == "__main__":
    main()
