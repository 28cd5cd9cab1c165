#!/usr/bin/env python3
"""Expected figures of the thin deal with a monthly expense (tests/data/expense/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0) with
tranches A 6,000,000 at 5.5 and B 4,000,000 at 5.4, and the residual
tranche R (its block the SURPLUS block), over one level-pay pool POOL1 of
10,000,000 at 6.0 gross / 5.5 net over 360 months, settlement 20200130,
first payment 20200225, payments on the 25th. The rule is

    pay : PRINCIPAL SEQUENTIAL ( "A", "B" )

and the expense TRUSTEE (PAY_BY MONTHLY_COLLECTION) falls due each month at
0.04 % a year of the collateral balance at the start of the month,

    expense = Q x 0.04 / 1200,

(the deal's formula reads the tranches' balances, TBAL("A") + TBAL("B"),
which in this pass-through deal are Q at the start of every month),

paid from the collection account before the rules (the account holds the
period's net interest and principal, always more than the expense).

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Net interest = Q 5.5/1200. Tranche interest = balance coupon/1200.
R's interest = net interest - the tranches' interest - the expense.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
FEE = 0.04
TRANCHES = [("A", 6000000.0, 5.5), ("B", 4000000.0, 5.4)]


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b, _ in TRANCHES]
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        net = bal * NET / 1200.0
        expense = bal * FEE / 1200.0
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        ints = [b * c / 1200.0 for b, (_, _, c) in zip(bals, TRANCHES)]
        paid = refmodel.sequential(prin, bals)
        for i in range(len(TRANCHES)):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        residual = net - sum(ints) - expense
        rows.append((k, date, [(ints[i], paid[i], bals[i]) for i in range(len(TRANCHES))], expense, residual))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.cpr)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    print("# expense of period 1: %.2f" % rows[0][3])
    if not a.data:
        return
    for i, (name, _, _) in enumerate(TRANCHES):
        for k, date, tr, _, _ in rows:
            print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))
    for k, date, _, expense, res in rows:
        print("expense %d %d %.10f" % (k, date, expense))
        print("residual %d %d %.10f" % (k, date, res))


if __name__ == "__main__":
    main()
