#!/usr/bin/env python3
"""Expected flows of the ACTUAL/360 FNMA pool deal FNM#456789, computed
independently. Standard library only; no engine code. The test reads the
lines this script prints (figures_cpr6.txt is its output).

The pool (make_fixtures.py) as of July 1994: original balance 1,234,567.89
at factor 0.9618543, WAC 6.875, net rate 6.375 (0.5 servicing), 342 months
remaining, type HL: its loans accrue ACTUAL/360. The deal's one tranche
passes the pool through and accrues as the pool does.

The payment is the level payment of the balance over 342 months at
WAC/1200 (payments are set on 30-day months), and falls with the loans
that prepay: payment_k = payment_1 (1 - SMM)^(k - 1). Period k accrues
the calendar month k - 1 after July 1994 (July, August, ...), d its days:
  interest at WAC = B 6.875/100 d/360; P = payment_k - that interest;
  Y = (B - P) SMM with SMM = 1 - (1 - CPR)^(1/12); B' = B - P - Y;
  interest to the holders = B 6.375/100 d/360.
A line: "pool <k> <pay date> <start> <interest> <principal> <end>", the pay
date the 25th of the month after the accrual month (a 55-day delay).

Usage: expected_figures.py [--cpr PCT] [--periods N]
"""

import argparse
import calendar
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

START = 1_234_567.89 * 0.9618543
WAC, NET, TERM = 6.875, 6.375, 342


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--periods", type=int, default=12)
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    r = WAC / 1200.0
    b = START
    pay = refmodel.level_payment(b, r, TERM)
    print("# pool deal FNM#456789, CPR %g%%, ACTUAL/360" % a.cpr)
    for k in range(1, a.periods + 1):
        m0 = 1994 * 12 + 6 + (k - 1)  # the accrual month, July 1994 first
        y, m = m0 // 12, m0 % 12 + 1
        days = calendar.monthrange(y, m)[1]
        sched = pay - b * WAC / 100.0 * days / 360.0
        prep = (b - sched) * smm
        end = b - sched - prep
        py, pm = (m0 + 1) // 12, (m0 + 1) % 12 + 1
        print("pool %d %d %.2f %.2f %.2f %.2f" % (k, py * 10000 + pm * 100 + 25, b, b * NET / 100.0 * days / 360.0,
                                                 sched + prep, end))
        b = end
        pay *= 1.0 - smm


if __name__ == "__main__":
    main()
