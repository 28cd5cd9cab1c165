#!/usr/bin/env python3
"""Expected figures of the deal whose B coupon reads A's balance (tests/data/thintbal/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data: figures_issue.txt (at issue,
--mode 0) and figures_update.txt (settled from the update month, --mode 1).

The deal: tranches A 5,432,109.87 at 4.75 and B 4,444,433.33 (30/360,
payments on the 25th), paid sequentially from one level-pay pool POOL1 at
6.0 gross / 0.5 servicing (5.5 net), 10,000,000 original at a factor of
0.98765432 at issue (9,876,543.20, 360 months). B's coupon is the formula
  IF TBAL("A") > 0 THEN 4.375 ELSE 5.125:
TBAL("A") is what A owes when the period's coupons are set, its balance at
the start of the period, so B earns 4.375 up to and including the period in
which A retires and 5.125 from the next period on. The residual tranche R
(its block the SURPLUS block) takes the net interest that A and B leave.

From the update month (mode 1, AS OF 20200601): A at a factor of
0.896136452777602 (4,867,911.67 to the cent), B whole, the pool at a factor
of 0.9312345 (9,312,345.00) with 355 months left; settlement 20200630,
first priced payment 20200725. At issue (mode 0): settlement 20200130, first
payment 20200225; payment 1 pays B's stated coupon AT 4.375, which is also
what the formula gives while A owes.

The speed moves every period: run period k prepays at
  CPR_k = 5 + 3.5 sin(0.9 k) + 0.02 k percent, SMM_k = 1 - (1 - CPR_k)^(1/12).
Pool period k, Q its start balance, g = 6.0 / 1200, n the remaining term:
  payment = Q g / (1 - (1 + g)^-(n - k + 1)); I = Q g; N = Q 5.5 / 1200;
  P = payment - I; Y = (Q - P) SMM_k; Q' = Q - P - Y.
Tranche interest = start balance x coupon / 1200; the pool's P + Y goes to
A until A is retired, then to B; R = N - A's and B's interest.

Usage: expected_figures.py [--mode 0|1] [--data]
"""

import argparse
import math
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
SERV = 0.5
A_CPN = 4.75
B_WHILE_A, B_AFTER_A = 4.375, 5.125

SETUP = {
    0: dict(pool=10000000.0 * 0.98765432, n=360, first=20200225,
            a=5432109.87, b=4444433.33),
    1: dict(pool=10000000.0 * 0.9312345, n=355, first=20200725,
            a=5432109.87 * 0.896136452777602, b=4444433.33),
}


def cpr(k):
    return 5.0 + 3.5 * math.sin(0.9 * k) + 0.02 * k


def run(s):
    g = GROSS / 1200.0
    q, a, b = s["pool"], s["a"], s["b"]
    rows = []
    for k in range(1, s["n"] + 1):
        smm = refmodel.smm(cpr(k))
        left = s["n"] - k + 1
        pay = refmodel.level_payment(q, g, left)
        gi = q * g
        ni = q * (GROSS - SERV) / 1200.0
        p = pay - gi
        y = (q - p) * smm
        end = 0.0 if k == s["n"] else q - p - y
        avail = p + y
        b_cpn = B_WHILE_A if a > 0.0005 else B_AFTER_A
        ai, bi = a * A_CPN / 1200.0, b * b_cpn / 1200.0
        ap = min(a, avail)
        bp = min(b, avail - ap)
        rows.append(dict(k=k, date=add_months(s["first"], k - 1), cpr=cpr(k), ni=ni,
                         a=(ai, ap, a - ap), b=(bi, bp, b - bp), b_cpn=b_cpn))
        q, a, b = end, a - ap, b - bp
        if a < 0.0005:
            a = 0.0
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mode", type=int, choices=(0, 1), default=1,
                    help="1: from the update month (default); 0: at issue")
    ap.add_argument("--data", action="store_true", help="print every period's flows to 10 decimals")
    a = ap.parse_args()
    s = SETUP[a.mode]
    rows = run(s)
    ret = next(r for r in rows if r["a"][2] == 0.0)
    print("# mode %d: A %.2f, B %.2f, pool %.2f over %d months" % (a.mode, s["a"], s["b"], s["pool"], s["n"]))
    print("# at the speed vector 5 + 3.5 sin(0.9 k) + 0.02 k % CPR")
    print("A_retires %d %d" % (ret["k"], ret["date"]))
    print("# B's coupon: %.3f up to run period %d, %.3f from run period %d on"
          % (B_WHILE_A, ret["k"], B_AFTER_A, ret["k"] + 1))
    for r in rows:
        print("speed %d %.16f" % (r["k"], r["cpr"]))
    for r in rows:
        print("coupon B %d %d %.6f" % (r["k"], r["date"], r["b_cpn"]))
    fmt = "flow %s %d %d %.10f %.10f %.10f" if a.data else "flow %s %d %d %.2f %.2f %.2f"
    for name in ("A", "B"):
        for r in rows:
            print(fmt % ((name, r["k"], r["date"]) + r[name.lower()]))
    for r in rows:
        print(fmt % ("R", r["k"], r["date"], r["ni"] - r["a"][0] - r["b"][0], 0.0, 0.0))


if __name__ == "__main__":
    main()
