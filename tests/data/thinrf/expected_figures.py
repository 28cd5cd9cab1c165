#!/usr/bin/env python3
"""Expected figures of the thin deal with a reserve fund (tests/data/thinrf/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0) with
tranches A 6,000,000 and B 4,000,000 at 5.0 over one level-pay pool POOL1
of 10,000,000 at 6.0 gross / 5.5 net over 360 months, settlement 20200130,
first payment 20200225, payments on the 25th, and a RESERVE_FUND "RF" ON
tranches A and B, starting empty:

    RESERVE_FUND "RF" ON TRANCHE "A" + "B" STARTING_BALANCE 0
        FUNDING_AT 0.5 REINVEST_AT 2.0 COVERS DELINQ LOSSES
    pay : CREDIT_ENHANCEMENT ( "RF" )
    pay : PRINCIPAL SEQUENTIAL ( "A", "B" )

Each period, before the rules, the fund earns 2.0 % a year on its balance
for 30 of 360 days: earnings = F 2.0 / 1200. The first rule deposits the
fund's target, the balance of A and B before the period's principal times
0.5 / 1200 (one month since the last payment-rule period), out of the
collection account: that is the excess interest of the period, the pool's
net interest at 5.5 less the bonds' at 5.0 on the same balance. The
principal then goes to A, then B. So
    F_k = F_(k-1) + F_(k-1) 2.0 / 1200 + (A + B)_(k-1) 0.5 / 1200.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Tranche interest = balance 5.0/1200.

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
TRANCHES = [("A", 6000000.0, 5.0), ("B", 4000000.0, 5.0)]
FUND_AT = 0.5
FUND_EARNS = 2.0


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b, _ in TRANCHES]
    fund = 0.0
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        earned = fund * FUND_EARNS / 1200.0
        if earned < 0.00005:
            earned = 0.0
        deposit = sum(bals) * FUND_AT / 1200.0
        fund += earned + deposit
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        ints = [b * c / 1200.0 for b, (_, _, c) in zip(bals, TRANCHES)]
        paid = refmodel.sequential(prin, bals)
        for i in range(len(TRANCHES)):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        rows.append((k, date, [(ints[i], paid[i], bals[i]) for i in range(len(TRANCHES))], (earned, deposit, fund)))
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
        for k, date, _, (earned, deposit, fund) in rows:
            print("fund %d %d %.10f %.10f %.10f" % (k, date, earned, deposit, fund))
    else:
        _, _, _, (_, _, fund) = rows[-1]
        print("RF balance at the end %.2f" % fund)


if __name__ == "__main__":
    main()
