#!/usr/bin/env python3
"""Expected figures of the thin deal with a residual tranche and a jump (tests/data/thinres/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0) with
tranches A 5,000,000 and B 3,000,000 at 5.0, C 2,000,000 at 5.5, and the
residual tranche R (its block the SURPLUS block), over one level-pay pool POOL1 of 10,000,000 at 6.0
gross / 5.5 net over 360 months, settlement 20200130, first payment
20200225, payments on the 25th. The rules are

    pay : PRINCIPAL SEQUENTIAL ( "A" )
    goto: BTHENC
    !---------- CFIRST
    pay : PRINCIPAL SEQUENTIAL ( "C", "B" )     (jumped over: never runs)
    !---------- BTHENC
    pay : PRINCIPAL SEQUENTIAL ( "B", "C" )

so the period's principal goes to A, then B, then C, each taking at most
its balance. Had the jump not been taken, C would be paid before B.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Net interest = Q 5.5/1200. Tranche interest = balance coupon/1200.
R's interest = net interest - the tranches' interest (all cash left after
the rules is the residual). WAL = sum t_k Prin_k / sum Prin_k, t_k the
30/360 years from the settlement to payment k.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
TRANCHES = [("A", 5000000.0, 5.0), ("B", 3000000.0, 5.0), ("C", 2000000.0, 5.5)]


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
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        ints = [b * c / 1200.0 for b, (_, _, c) in zip(bals, TRANCHES)]
        paid = refmodel.sequential(prin, bals)
        for i in range(3):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        residual = net - sum(ints)
        rows.append((k, date, [(ints[i], paid[i], bals[i]) for i in range(3)], residual))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.cpr)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    times = [days_30_360(SETTLE, date) / 360.0 for _, date, _, _ in rows]
    for i, (name, _, _) in enumerate(TRANCHES):
        prin = [tr[i][1] for _, _, tr, _ in rows]
        wal = sum(t * p for p, t in zip(prin, times)) / sum(prin)
        print("%s wal %.10f" % (name, wal))
        if a.data:
            for k, date, tr, _ in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))
    if a.data:
        for k, date, _, res in rows:
            print("residual %d %d %.10f" % (k, date, res))


if __name__ == "__main__":
    main()
