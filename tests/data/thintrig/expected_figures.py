#!/usr/bin/env python3
"""Expected figures of the thin deal with a balance trigger (tests/data/thintrig/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0): A
6,000,000 and B 4,000,000 at 5.5, one level-pay pool POOL1 of 10,000,000
at 6.0 gross / 0.5 servicing over 360 months, settlement 20200130, first
payment 20200225, payments on the 25th. The trigger BALTEST compares the
bonds' balance at the start of a period (TBAL("A") + TBAL("B"), read by the
period's first rule, before anything is paid) with 8,000,000: its value is
HIPASS, 1 while the balance is above the target, -1 below it (0, a pass,
when equal). The period's principal P goes

    while the trigger passes:   pay : PRINCIPAL PRO_RATA ( "A", "B" )
        A is offered a/(a+b) P and B b/(a+b) P (a, b the balances before
        the payment), each taking at most its balance;
    once it fails:              pay : PRINCIPAL SEQUENTIAL ( "A", "B" )
        A takes up to its balance, B the rest.

The trigger has no delay and no sticky fail: it is tested afresh each
period (the balance only falls, so once failed it stays failed).

Pool period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Tranche interest = balance 5.5/1200.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement to payment k.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

GROSS = 6.0
TRANCHE_CPN = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
TARGET = 8000000.0
TRANCHES = [("A", 6000000.0), ("B", 4000000.0)]


def triggered(test):
    """TRIGGERED of the HIPASS trigger: equal within 1e-12 of the test value passes."""
    if abs(test - TARGET) < 1e-12 * abs(test):
        return False
    return test < TARGET


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b in TRANCHES]
    rows = []
    k = 0
    first_failed = None
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        ints = [b * TRANCHE_CPN / 1200.0 for b in bals]
        a, b = bals
        if triggered(a + b):
            if first_failed is None:
                first_failed = k
            pa = min(prin, a)
            pb = min(prin - pa, b)
        else:
            pa, pb = refmodel.pro_rata(prin, [a, b])
        paid = [pa, pb]
        for i in range(2):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        rows.append((k, date, [(ints[i], paid[i], bals[i]) for i in range(2)]))
    return smm, rows, first_failed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows, first_failed = run(a.cpr)
    print("# BALTEST, CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    print("# first period with the trigger failed: %s" % first_failed)
    times = [days_30_360(SETTLE, date) / 360.0 for _, date, _ in rows]
    for i, (name, _) in enumerate(TRANCHES):
        prin = [tr[i][1] for _, _, tr in rows]
        wal = sum(t * p for p, t in zip(prin, times)) / sum(prin)
        print("%s wal %.10f" % (name, wal))
        if a.data:
            for k, date, tr in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))


if __name__ == "__main__":
    main()
