#!/usr/bin/env python3
"""Expected figures of the thin deal whose principal rule follows A's rate of return (tests/data/thinxirr/).

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0): A
6,000,000 and B 4,000,000 at 5.5, one level-pay pool POOL1 of 10,000,000
at 6.0 gross / 0.5 servicing over 360 months, settlement 20200130, first
payment 20200225, payments on the 25th. In period k the rules ask for
XIRR("A", "BOP", DEFAULT, 1000000): the rate y (percent, semiannual) at
which A's payments 1 .. k - 1 are worth 1,000,000,
    1000000 = sum CF_j / (1 + y/200)^(2 t_j),
t_j the 30/360 years from the settlement to payment j (-200 when there
is no such rate, as before any payment). The payments are positive, so
the value falls as y grows and y > 0 exactly when the payments add up to
more than 1,000,000. The period's principal P goes
    while y <= 0:   pay : PRINCIPAL PRO_RATA ( "A", "B" )
        A is offered a/(a+b) P and B b/(a+b) P (a, b the balances before
        the payment), each taking at most its balance;
    once y > 0:     pay : PRINCIPAL SEQUENTIAL ( "A", "B" )
        A takes up to its balance, B the rest.
Pool period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Tranche interest = balance 5.5/1200.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement to payment k. The rate at the first sequential period is
printed as well (bisection).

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
PRICE = 1000000.0
TRANCHES = [("A", 6000000.0), ("B", 4000000.0)]


def rate_above_zero(a_paid):
    """XIRR > 0 of A's payments so far at PRICE: their sum exceeds the price."""
    return sum(a_paid) > PRICE


def rate(flows, times):
    """The rate by bisection on [-10, 40], for the report."""
    def pv(y):
        return sum(cf / (1.0 + y / 200.0) ** (2.0 * t) for cf, t in zip(flows, times))
    lo, hi = -10.0, 40.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if pv(mid) > PRICE:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b in TRANCHES]
    rows = []
    k = 0
    first_failed = None
    a_paid = []
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        ints = [b * TRANCHE_CPN / 1200.0 for b in bals]
        a, b = bals
        if rate_above_zero(a_paid):
            if first_failed is None:
                first_failed = k
            pa = min(prin, a)
            pb = min(prin - pa, b)
        else:
            pa, pb = refmodel.pro_rata(prin, [a, b])
        paid = [pa, pb]
        a_paid.append(ints[0] + pa)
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
    print("# XIRR switch, CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    times = [days_30_360(SETTLE, date) / 360.0 for _, date, _ in rows]
    a_flows = [tr[0][0] + tr[0][1] for _, _, tr in rows]
    n = first_failed - 1
    print("# first sequential period: %s (rate of A's payments 1-%d: %.10f)"
          % (first_failed, n, rate(a_flows[:n], times[:n])))
    for i, (name, _) in enumerate(TRANCHES):
        prin = [tr[i][1] for _, _, tr in rows]
        wal = sum(t * p for p, t in zip(prin, times)) / sum(prin)
        print("%s wal %.10f" % (name, wal))
        if a.data:
            for k, date, tr in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))


if __name__ == "__main__":
    main()
