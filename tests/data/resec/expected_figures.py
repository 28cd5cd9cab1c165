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

With --sale: TEST1 alone, whose rules sell part of the pool first in one
period (PAY: SELL_COLLAT at a price, a percentage of the pool), run at the
moving speed vector 5 + 3.5 sin(0.9 k) + 0.02 k % CPR of run period k. The
pool (9,500,000 at 6.0 gross, 5.5 net, 355 months left) pays its period as
usual from its start balance B: payment = B r / (1 - (1 + r)^-(n - k + 1)),
r = 6/1200, net interest B 5.5/1200, scheduled P = payment - B r, prepaid
Y = (B - P) SMM_k, end E = B - P - Y. In the sale period the pct share of E
is sold: the pool goes on from (1 - pct/100) E (its level payment on the
smaller balance over the same months left), the group's principal gains
the proceeds (price/100 x the balance sold), and the bonds' principal of
the period is P + Y plus the balance sold; the premium (proceeds less the
balance sold) is the period's surplus, which the deal (no residual
tranche) pays out as residual interest with A's.
A then B take the principal in turn; each pays its start balance x
5.5/1200 as interest.
Output: "sale" lines (period, date, speed, the pool's net interest,
principal and end balance, then A's and B's interest, principal and end
balance, then the surplus), every period of the run.

Usage: expected_figures.py [--cpr PCT] [--yield PCT]
       expected_figures.py --sale [--at DATE] [--price P] [--pct PCT]
"""

import math

import argparse
import importlib.util
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = 0.5
S1_CPN = 5.5


def thin():
    found = importlib.util.spec_from_file_location(
        "thin_figures", os.path.join(HERE, "..", "thin", "expected_figures.py"))
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


def sale_run(t, at, price, pct):
    s = t.setup(1)
    bal, n = s["pool"], s["n"]
    r = 6.0 / 1200.0
    bonds = [c for _, _, c in s["tranches"]]
    print("# TEST1 selling %.6g%% of its pool at %.6g on %d, at the moving speed vector" % (pct, price, at))
    for k in range(1, n + 1):
        date = t.add_months(s["first"], k - 1)
        cpr = 5.0 + 3.5 * math.sin(0.9 * k) + 0.02 * k
        smm = refmodel.smm(cpr)
        pay = refmodel.level_payment(bal, r, n - k + 1)
        net = bal * 5.5 / 1200.0
        p = pay - bal * r
        y = (bal - p) * smm
        end = 0.0 if k == n else bal - p - y
        prin, to_bonds, surplus = p + y, p + y, 0.0
        if date == at:
            sold = end * pct / 100.0
            end -= sold
            prin += sold * price / 100.0
            to_bonds += min(sold, sold * price / 100.0)
            surplus = max(0.0, sold * price / 100.0 - sold)
        flows = []
        for i, b in enumerate(bonds):
            paid = min(b, to_bonds)
            to_bonds -= paid
            flows.append((b * 5.5 / 1200.0, paid, b - paid))
            bonds[i] = b - paid
        print("sale %d %d %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (
            (k, date, cpr, net, prin, end) + flows[0] + flows[1] + (surplus,)))
        bal = end
        if bal <= 0.0:
            break


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--sale", action="store_true", help="TEST1 with a sale of collateral in one period")
    ap.add_argument("--at", type=int, default=20201025, help="pay date of the sale (20201025)")
    ap.add_argument("--price", type=float, default=101.0, help="sale price per 100 of par (101)")
    ap.add_argument("--pct", type=float, default=37.5, help="percentage of the pool sold (37.5)")
    a = ap.parse_args()
    t = thin()
    if a.sale:
        sale_run(t, a.at, a.price, a.pct)
        return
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
