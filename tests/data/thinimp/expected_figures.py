#!/usr/bin/env python3
"""Expected figures of TEST2, whose tranche B pays a rate it imports from its child TEST1, computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read figures_cpr6_mode1.txt, this script's output.

TEST1 is the thin deal (tests/data/thin/expected_figures.py, loaded from
there) that also declares DEFINE EXPORT #NETR and sets it in every period
of its waterfall to COLL_NETRATE - 0.25: its pool's net rate 5.5 less
0.25, so 5.25 in each period. TEST2 holds TEST1's tranche A (6,000,000
original, 5,500,000 at the June 2020 update) as its collateral and
declares DEFINE IMPORT #INR = #NETR ( TEST1 ). Its tranches A (5.5 fixed)
and B (floating, COUPON_FORMULA (#INR); its stated 5.0 is never paid),
each 3,000,000 original and factor 0.916666666667 in June 2020
(2,750,000), take the child A's principal sequentially, A first; the
residual tranche R (its block the SURPLUS block) takes the interest left
over and is not priced here. Both deals pay on the 25th, so the child's periods
are the parent's (the offset is 0): in parent period k B's coupon is the
value TEST1 exported in its period k.

Interest = balance x coupon / 1200 (30/360, 30 days a period). The
statistics use the thin deal's formulas: t_k the 30/360 years from the
settlement 20200630 to payment k, D_k = (1 + y/200)^(2 t_k), full = sum
CF_k / D_k, accrued = period 1's interest x 29/30, WAL = sum t_k P_k / sum
P_k, modified duration = sum t_k CF_k / D_k / (full (1 + y/200)),
convexity = sum (t_k + 0.5) t_k CF_k / D_k / (full (1 + y/200)^2) / 100.

Output: "import <k> <value>" per period (the value of #INR), then the
stat and flow lines of A and B.

Usage: expected_figures.py [--cpr PCT] [--yield PCT]
"""

import argparse
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
NET, LESS = 5.5, 0.25
TRANCHES = [("A", 2750000.0, 5.5), ("B", 2750000.0, None)]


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
    exported = [NET - LESS for _ in child]
    bals = [b for _, b, _ in TRANCHES]
    flows = [[] for _ in TRANCHES]
    for k, per in enumerate(child):
        avail = per[0][1]  # the child A's principal of the period
        for i, (_, _, cpn) in enumerate(TRANCHES):
            c = cpn if cpn is not None else exported[k]
            prin = min(bals[i], avail)
            avail -= prin
            flows[i].append((bals[i] * c / 1200.0, prin, bals[i] - prin))
            bals[i] -= prin
    print("# TEST2, mode 1, CPR %.6g%%, yield %.6g%%" % (a.cpr, a.yld))
    for k, v in enumerate(exported, 1):
        print("import %d %.10f" % (k, v))
    r = 1.0 + a.yld / 200.0
    for (name, cur, _), fl in zip(TRANCHES, flows):
        # the periods after the tranche is paid off hold nothing
        while fl and fl[-1][1] == 0.0 and fl[-1][2] == 0.0 and fl[-1][0] == 0.0:
            fl.pop()
        times = [t.days_30_360(s["settle"], t.add_months(s["first"], k)) / 360.0 for k in range(len(fl))]
        pv, s1, s2 = t.stats_sums([(i, p) for i, p, _ in fl], times, a.yld)
        accrued = fl[0][0] * 29.0 / 30.0
        prin = sum(p for _, p, _ in fl)
        wal = sum(tk * p for (_, p, _), tk in zip(fl, times)) / prin
        y100 = t.solve_yield([(i, p) for i, p, _ in fl], times, (100.0 + accrued * 100.0 / cur) * cur / 100.0)
        print("stat %s %.4f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (
            name, cur, pv, pv * 100.0 / cur, accrued, accrued * 100.0 / cur, (pv - accrued) * 100.0 / cur, wal,
            s1 / pv / r, s2 / pv / r / r / 100.0, y100))
        for k, (i, p, b) in enumerate(fl, 1):
            print("flow %s %d %d %.10f %.10f %.10f" % (name, k, t.add_months(s["first"], k - 1), i, p, b))


if __name__ == "__main__":
    main()
