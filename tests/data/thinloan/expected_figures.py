#!/usr/bin/env python3
"""Expected figures of the thin deal with a loan formula (tests/data/thinloan/), computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data.

The deal: the thin deal (tests/data/thin/) whose pool POOL1 (6.0 net, no
servicing) carries the additional-payment formula
  ADDL_PMT (IF LOAN("PREVBAL") < 9400000 THEN 100 * LOAN("CPR") * LOAN("AGE") ELSE 0)
read while the pool is projected, every period: PREVBAL the pool's balance
at the start of the period, CPR the period's prepayment rate in CPR units
(the scenario's 6.0), AGE the pool's age in the period (age 0 at issue plus
the period). Like every loan formula amount, the additional payment is an
amount of the whole original loan and is paid on the part of it that
survives the prepayments of the earlier periods, (1 - SMM)^(k - 1) in
period k; it is counted as interest. The residual tranche R (its block the
SURPLUS block) takes the net interest left after A's and B's, so it takes
the additional payments; A and B, paid sequentially from the pool's
principal at 5.5 (30/360), do not see them.

Run at issue (mode 0): the pool is 10,000,000 over 360 months, settlement
20200130, first payment 20200225, payments on the 25th.

Pool period k, B the start balance, r = 6.0/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM; B' = B - P - Y; SMM = 1 - (1 - CPR)^(1/12);
  X = 100 x 6.0 x k x (1 - SMM)^(k - 1) when B < 9,400,000, else 0.
Tranche k: interest = balance 5.5/1200; principal P + Y to A, then B;
R's interest = I + X - A's interest - B's interest.
WAL = sum k Prin_k / sum Prin_k / 12 (years by period count).

Usage: expected_figures.py [--cpr PCT] [--data]

The data file tests/data/thinloan/figures_cpr6_mode0.txt is this script's
output with --data (no other options).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

NET = 6.0
TRANCHE_CPN = 5.5
THRESHOLD = 9400000.0
FIRST = 20200225


def pool_run(bal, n, cpr):
    smm = refmodel.smm(cpr)
    r = NET / 1200.0
    rows = []
    for k in range(1, n + 1):
        left = n - k + 1
        pay = refmodel.level_payment(bal, r, left)
        i = bal * r
        p = pay - i
        y = (bal - p) * smm
        end = bal - p - y
        if k == n:
            end = 0.0
        x = 100.0 * cpr * k * (1.0 - smm) ** (k - 1) if bal < THRESHOLD else 0.0
        rows.append(dict(k=k, start=bal, i=i, p=p, y=y, x=x, end=end))
        bal = end
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="also print every tranche flow to 10 decimals")
    a = ap.parse_args()

    smm, rows = pool_run(10000000.0, 360, a.cpr)
    bals = [6000000.0, 4000000.0]
    flows = {"A": [], "B": [], "R": []}
    for row in rows:
        avail = row["p"] + row["y"]
        ints = []
        for name, i in (("A", 0), ("B", 1)):
            b = bals[i]
            interest = b * TRANCHE_CPN / 1200.0
            prin = min(b, avail)
            avail -= prin
            bals[i] = b - prin
            ints.append(interest)
            flows[name].append((interest, prin, bals[i]))
        flows["R"].append((row["i"] + row["x"] - sum(ints), 0.0, 0.0))

    print("# mode 0, CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    first = next(r["k"] for r in rows if r["x"] > 0)
    print("# first period with an additional payment: %d (start balance %.2f)" % (first, rows[first - 1]["start"]))
    print("# pool: period date start net_int sched_princ prepay addl_pmt end")
    for row in rows:
        print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f" % (row["k"], add_months(FIRST, row["k"] - 1), row["start"],
                                                     row["i"], row["p"], row["y"], row["x"], row["end"]))
    print("# life totals")
    print("pool_addl_pmt %.2f" % sum(r["x"] for r in rows))
    for name in ("A", "B"):
        fl = flows[name]
        prin = sum(p for _, p, _ in fl)
        print("%s wal %.10f" % (name, sum(k * p for k, (_, p, _) in enumerate(fl, 1)) / prin / 12.0))
    print("R_interest %.2f" % sum(i for i, _, _ in flows["R"]))
    if a.data:
        for name in ("A", "B", "R"):
            for k, (i, p, b) in enumerate(flows[name], 1):
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, add_months(FIRST, k - 1), i, p, b))


if __name__ == "__main__":
    main()
