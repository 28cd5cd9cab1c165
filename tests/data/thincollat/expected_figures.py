#!/usr/bin/env python3
"""Expected figures of the thin deal with a COLLAT WT_BY #var coupon (tests/data/thincollat/), computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data.

The deal: the two-pool deal of tests/data/thinwac/ (POOL1 at 6.0 gross /
0.5 servicing, 9,500,000 in the update month; POOL2 at 7.0 / 0.5,
1,900,000; 355 months left) with the collateral #var

  DEFINE COLLAT WT_BY LOAN("PREVBAL") #WAC = LOAN("NETRATE")

the loans' net rates weighted by their balances at the start of the
period: in each collateral period the numerator sums NETRATE x PREVBAL
over the loans, the weight sums PREVBAL, and #WAC is their quotient (the
weight being at least 0.0005). Tranche B's coupon is #WAC - 0.25. Tranche
A is 8,000,000 (7,400,000 in the update month). The residual tranche R
(its block the SURPLUS block) takes what is left, the net interest less
A's and B's.

A at 5.5 (30/360); the two pools' principal paid sequentially to A until
it is retired, then to B. Mode 1: settlement 20200630, first priced
payment 20200725; mode 0: the pools at 10,000,000 and 2,000,000 over 360
months, settlement 20200130, first payment 20200225. Payments on the 25th.

Each pool's period k, B its start balance, r = its gross/1200, n the
remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM; B' = B - P - Y,
  SMM = 1 - (1 - CPR)^(1/12).
Tranche k: interest = balance x coupon / 1200 (A 5.5, B #WAC of the
period less 0.25, #WAC = sum (g_j - s_j) B_j / sum B_j over the loans j,
g_j and s_j the loan's gross rate and servicing fee in percent); the
pools' P + Y goes to A until A is retired, then to B.
Statistics at yield y (percent, semiannual): t_k the 30/360 years from the
settlement to payment k, D_k = (1 + y/200)^(2 t_k); full = sum CF_k / D_k;
accrued = interest of period 1 x 29/30 (29 days of 30 accrued at the
settlement); per 100 of the current face; WAL = sum t_k Prin_k / sum Prin_k;
modified duration = sum t_k CF_k / D_k / (full (1 + y/200));
convexity = sum (t_k + 0.5) t_k CF_k / D_k / (full (1 + y/200)^2) / 100.

Usage: expected_figures.py [--cpr PCT] [--mode 0|1] [--yield PCT] [--data]

The data file tests/data/thincollat/figures_cpr6_mode1.txt is this script's
output with --data (no other options).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import level_pay_rows as pool_run  # noqa: E402
from refmodel import add_months  # noqa: E402

POOLS = [("POOL1", 6.0, 0.5), ("POOL2", 7.0, 0.5)]  # name, gross, servicing
TRANCHE_CPN = 5.5


def setup(mode):
    if mode == 1:
        return dict(pools=[9500000.0, 1900000.0], n=355, first=20200725, settle=20200630,
                    tranches=[("A", 8000000.0, 7400000.0), ("B", 4000000.0, 4000000.0)])
    return dict(pools=[10000000.0, 2000000.0], n=360, first=20200225, settle=20200130,
                tranches=[("A", 8000000.0, 8000000.0), ("B", 4000000.0, 4000000.0)])


def group_run(s, cpr):
    """The two pools' rows and, per period, their sums (start balance,
    net interest, P, Y) and #WAC, the loans' PREVBAL-weighted net rate."""
    runs = [pool_run(b, s["n"], cpr, g, sv)[1] for b, (_, g, sv) in zip(s["pools"], POOLS)]
    smm = pool_run(1.0, 1, cpr, 6.0, 0.0)[0]
    rows = []
    for k, per in enumerate(zip(*runs), 1):
        start = sum(r["start"] for r in per)
        ni = sum(r["ni"] for r in per)
        # WT_BY: the loans' net rates (in percent) weighted by PREVBAL
        num = sum((g - sv) * r["start"] for r, (_, g, sv) in zip(per, POOLS))
        wt = sum(r["start"] for r in per)
        wac = num / wt if wt >= 0.0005 else num
        rows.append(dict(k=k, start=start, ni=ni, p=sum(r["p"] for r in per), y=sum(r["y"] for r in per),
                         end=sum(r["end"] for r in per), netrate=wac, pools=per))
    return smm, rows


def tranche_run(rows, balances):
    """Sequential principal; interest at the tranche coupon on the start
    balance: A at 5.5, B at #WAC less 0.25."""
    bals = list(balances)
    out = []
    for row in rows:
        prin_avail = row["p"] + row["y"]
        per = []
        for i, b in enumerate(bals):
            c = TRANCHE_CPN if i == 0 else row["netrate"] - 0.25
            interest = b * c / 1200.0
            prin = min(b, prin_avail)
            prin_avail -= prin
            per.append((interest, prin, b - prin, b, c))
            bals[i] = b - prin
        out.append(per)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--mode", type=int, choices=(0, 1), default=1,
                    help="1: from the update month (default); 0: at issue")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--data", action="store_true",
                    help="also print the statistics and every tranche flow to 10 decimals")
    a = ap.parse_args()

    s = setup(a.mode)
    smm, rows = group_run(s, a.cpr)
    trs = s["tranches"]
    tr = tranche_run(rows, [c for _, _, c in trs])

    print("# anchor: payment on 100000 at 6%% over 360 months = %.2f, at 7%% = %.2f"
          % (100000.0 * 0.005 / (1.0 - 1.005 ** -360), 100000.0 * 7 / 1200 / (1.0 - (1 + 7 / 1200) ** -360)))
    print("# mode %d, CPR %.6g%%, SMM %.9f" % (a.mode, a.cpr, smm))
    for j, (name, _, _) in enumerate(POOLS):
        print("# %s: period date start payment gross_int servicing net_int sched_princ prepay end" % name)
        for row in rows:
            r = row["pools"][j]
            print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f" % (
                row["k"], add_months(s["first"], row["k"] - 1), r["start"], r["pay"], r["gi"],
                r["sv"], r["ni"], r["p"], r["y"], r["end"]))
    print("# group 0: period date start net_int wac")
    for row in rows:
        print("%d %d %.2f %.2f %.10f" % (row["k"], add_months(s["first"], row["k"] - 1), row["start"],
                                          row["ni"], row["netrate"]))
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
    if a.data:
        # the residual R: no principal or balance, the interest left over
        for k, (row, per) in enumerate(zip(rows, tr), 1):
            print("flow R %d %d %.10f %.10f %.10f" % (
                k, add_months(s["first"], k - 1), row["ni"] - sum(x[0] for x in per), 0.0, 0.0))


if __name__ == "__main__":
    main()
