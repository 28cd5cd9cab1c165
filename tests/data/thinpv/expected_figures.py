#!/usr/bin/env python3
"""Expected figures of the thin deal with a PV_POOL prepayment speed (tests/data/thinpv/), computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data.

The deal: the thin deal (tests/data/thin/) with a deal PrepayScript

    DO_SCALE = 0
    IF (PV_POOL("WOULDBE_CF", "NA", 7, 0) < 0.95 * LOAN("PREVBAL"))
    CPR = 6
    ELSE
    CPR = 12

run in every period of POOL1: the pool prepays at 6 % CPR while the
present value of its remaining scheduled cash flow at a flat 7 % is below
0.95 of its balance at the start of the period, and at 12 % in the
periods where it is not.
The present value (WOULDBE_CF): the pool's start balance B of period k
amortised over its m = n - k + 1 months left with no prepayment; the
cash flows discounted are those of the months after the current one (the
projection holds the current month at index 0 and leaves its flow out),
month j + 1 discounted j months: its net cash flow CF_(j+1) = payment - the
servicing on the month's start balance, at the monthly rate e equivalent
to 7 % semi-annual, e = 1200 ((1 + 7/200)^(1/6) - 1), one month per
period (30 delay days on a monthly pool):
  PV_k = sum_(j=1..m-1) CF_(j+1) (1 + e/1200)^-j.
PV_k / B depends on m alone: it rises as the term runs off, to 0.9557 at
43 months left, and falls after (to 0 in the last month, which has no
month after it). So the pool prepays at 12 % in one stretch of periods,
at 6 % before and after it.

The rest as the thin deal: tranches A 6,000,000 and B 4,000,000 at 5.5
(30/360), paid sequentially from one level-pay pool POOL1 at 6.0 gross /
0.5 servicing (5.5 net). The update month (mode 1) leaves A at 5,500,000,
B at 4,000,000 and the pool at 9,500,000 with 355 months left, settlement
20200630, first priced payment 20200725. Payments on the 25th.

Pool period k, B the start balance, r = gross/1200, n the remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM_k; B' = B - P - Y,
  SMM_k = 1 - (1 - CPR_k)^(1/12), CPR_k = 6 % or 12 % as above.
Tranche k: interest = balance 5.5/1200; the pool's P + Y goes to A until
A is retired, then to B.
Statistics at yield y (percent, semiannual): t_k the 30/360 years from the
settlement to payment k, D_k = (1 + y/200)^(2 t_k); full = sum CF_k / D_k;
accrued = interest of period 1 x 29/30 (29 days of 30 accrued at the
settlement); per 100 of the current face; WAL = sum t_k Prin_k / sum Prin_k;
modified duration = sum t_k CF_k / D_k / (full (1 + y/200));
convexity = sum (t_k + 0.5) t_k CF_k / D_k / (full (1 + y/200)^2) / 100.

Usage: expected_figures.py [--yield PCT] [--data]

The data file tests/data/thinpv/figures_mode1.txt is this script's output
with --data (no other options).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
SERV = 0.5
TRANCHE_CPN = 5.5
PV_RATE = 7.0     # flat semi-annual discount rate of the PV
PV_RATIO = 0.95   # the ratio of PV to balance at which the pool prepays faster
SLOW, FAST = 6.0, 12.0


def setup(mode):
    if mode == 1:
        return dict(pool=9500000.0, n=355, first=20200725, settle=20200630,
                    tranches=[("A", 6000000.0, 5500000.0), ("B", 4000000.0, 4000000.0)])
    return dict(pool=10000000.0, n=360, first=20200225, settle=20200130,
                tranches=[("A", 6000000.0, 6000000.0), ("B", 4000000.0, 4000000.0)])


def pv_ratio(m):
    """PV at the start of a month of the scheduled net cash flow, after that
    month, of a balance of 1 with m months left, at PV_RATE semi-annual
    converted to monthly."""
    r = GROSS / 1200.0
    e = 1200.0 * ((1.0 + PV_RATE / 200.0) ** (1.0 / 6.0) - 1.0)
    bal, pv = 1.0, 0.0
    for j in range(0, m):  # month j + 1 of the m left, j months after the current one
        pay = refmodel.level_payment(bal, r, m - j)
        if j > 0:
            pv += (pay - bal * SERV / 1200.0) / (1.0 + e / 1200.0) ** j
        bal -= pay - bal * r
    return pv


def pool_run(bal, n):
    r = GROSS / 1200.0
    rows = []
    for k in range(1, n + 1):
        left = n - k + 1
        ratio = pv_ratio(left)
        cpr = SLOW if ratio < PV_RATIO else FAST
        smm = refmodel.smm(cpr)
        pay = refmodel.level_payment(bal, r, left)
        gi = bal * r
        sv = bal * SERV / 1200.0
        ni = gi - sv
        p = pay - gi
        y = (bal - p) * smm
        end = bal - p - y
        if k == n:  # the last payment retires what rounding leaves
            end = 0.0
        rows.append(dict(k=k, start=bal, pay=pay, gi=gi, sv=sv, ni=ni, p=p, y=y, end=end, ratio=ratio,
                         cpr=cpr))
        bal = end
    return rows


def tranche_run(rows, balances):
    """Sequential principal; interest at the tranche coupon on the start balance."""
    return refmodel.sequential_flows([row["p"] + row["y"] for row in rows], balances, TRANCHE_CPN, start=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--data", action="store_true",
                    help="also print the statistics and every tranche flow to 10 decimals")
    a = ap.parse_args()

    s = setup(1)
    rows = pool_run(s["pool"], s["n"])
    trs = s["tranches"]
    tr = tranche_run(rows, [c for _, _, c in trs])

    print("# anchor: payment on 100000 at 6%% over 360 months = %.2f"
          % (100000.0 * 0.005 / (1.0 - 1.005 ** -360)))
    fast = [row["k"] for row in rows if row["cpr"] == FAST]
    print("# mode 1; CPR %g%% in run periods %d to %d (%d to %d months left, PV/balance %.9f and %.9f),"
          " %g%% before (PV/balance %.9f) and after (%.9f)" % (
              FAST, fast[0], fast[-1], s["n"] - fast[0] + 1, s["n"] - fast[-1] + 1, rows[fast[0] - 1]["ratio"],
              rows[fast[-1] - 1]["ratio"], SLOW, rows[fast[0] - 2]["ratio"], rows[fast[-1]]["ratio"]))
    assert fast == list(range(fast[0], fast[-1] + 1))
    print("# pool: period date start payment gross_int servicing net_int sched_princ prepay end")
    for row in rows:
        print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f" % (
            row["k"], add_months(s["first"], row["k"] - 1), row["start"], row["pay"], row["gi"],
            row["sv"], row["ni"], row["p"], row["y"], row["end"]))
    print("# tranches: period date A_interest A_principal A_end B_interest B_principal B_end")
    for k, per in enumerate(tr, 1):
        print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f" % (
            k, add_months(s["first"], k - 1), per[0][0], per[0][1], per[0][2],
            per[1][0], per[1][1], per[1][2]))

    refmodel.print_life_totals(rows, trs, tr, s["first"])

    times = refmodel.pay_times(s["settle"], s["first"], len(rows))
    print("# statistics: yield %.6g%% semiannual, settlement %d, face = original face"
          % (a.yld, s["settle"]))
    refmodel.print_tranche_statistics(trs, tr, times, a.yld, s["first"], a.data)


if __name__ == "__main__":
    main()
