#!/usr/bin/env python3
"""Expected bond-value factors of tests/data/bval (TEST1 with bond-value tables).

Standard formulas only; no engine code. The deal's one pool pays 6.0 gross
(0.5 servicing, 5.5 net) level-pay over 360 months from the deal's first
period. With nobody prepaying or defaulting, the flows of month k on a start
balance of 1 are the scheduled principal P_k and the net interest
B_{k-1} 5.5 / 1200. The factor of period 0 is their present value at the
table's rate y, monthly: sum_k (P_k + N_k) / (1 + y / 1200)^k, divided by the
start balance. At y = 5.5 (the net coupon) it is 1.

A DAILY table discounts each month by its calendar days instead:
(1 + y / 36600)^-days in leap years, (1 + y / 36500)^-days otherwise, the
month of period t's discount being that of the deal's pay date of run
period t + 1 (20200725 for t = 0: the run starts in the update's month, and
the pool's terms are taken back to the deal's start, so month k of the
valuation is paid in month k - 1 from July 2020).

A PLUS_FEE table discounts at its rate plus the valuation's servicing fee
and the deal's expense rate (percent a year).
The one-pool deal of the bond-value tests pays 8.0 net with a fee of 0.5
over 360 months: a PLUS_FEE table at 8.0 discounts at 8.5; with a gross-rate
override of 9.0 the fee is 1.0, the pool amortises at 9.0 and the table
discounts at 9.0.

A valuation from period k values what is left of the schedule: for a
level-pay pool that is the same pool with 360 - k months to run, so
factor(y, term=360 - k). A table with a maturity of h periods values the
flows of months 1 to h only (the balance left then supports nothing):
factor_horizon. An AMORT_FACT table at rate a holds, by period p, the
balance left when the pool amortises level-pay at a over its term, over
the balance left at its own gross rate: amort_ratio.

The scheduled weighted-average life of a pool from period p (no
prepayments or defaults) is, in years, sum_j j (B_{p+j-1} - B_{p+j}) /
(12 B_p) over the months j left, B_k the level-pay balance at the pool's
gross rate after month k: sched_wal. A pool aged a months with n months
left pays the level-pay schedule of an n-month loan from its balance, so
its figures are those of term n.

Usage: expected.py  (prints rate and factor, six places)
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import days_in_month  # noqa: E402

GROSS = 6.0
NET = 5.5
TERM = 360


def monthly_cash(term=TERM, gross=GROSS, net=NET):
    """Scheduled principal plus net interest of months 1..term, start balance 1."""
    b = 1.0
    r = gross / 1200.0
    pmt = refmodel.level_payment(b, r, term)
    for _ in range(term):
        prin = pmt - b * r
        yield prin + b * net / 1200.0
        b -= prin


def factor(y, term=TERM, gross=GROSS, net=NET):
    return factor_horizon(y, term, term, gross, net)


def factor_horizon(y, horizon, term=TERM, gross=GROSS, net=NET):
    pv, disc = 0.0, 1.0
    for t, cash in enumerate(monthly_cash(term, gross, net)):
        if t == horizon:
            break
        disc /= 1.0 + y / 1200.0
        pv += cash * disc
    return pv


def balance_left(rate, p, term=TERM):
    b = 1.0
    r = rate / 1200.0
    pmt = refmodel.level_payment(b, r, term)
    for _ in range(p):
        b -= pmt - b * r
    return b


def amort_ratio(a, p, term=TERM, gross=GROSS):
    return balance_left(a, p, term) / balance_left(gross, p, term)


def factor_daily(y, term=TERM, gross=GROSS, net=NET, first=(2020, 7)):
    pv, disc = 0.0, 1.0
    for t, cash in enumerate(monthly_cash(term, gross, net)):
        mm = first[0] * 12 + first[1] - 1 + t
        yy, m = mm // 12, mm % 12 + 1
        leap = (yy % 4 == 0 and yy % 100 != 0) or yy % 400 == 0
        disc *= (1.0 + y / (36600.0 if leap else 36500.0)) ** -days_in_month(yy, m)
        pv += cash * disc
    return pv


def sched_wal(p, term=TERM, gross=GROSS):
    b = [balance_left(gross, k, term) for k in range(term + 1)]
    if p >= term or b[p] <= 0.0:
        return 0.0
    return sum(j * (b[p + j - 1] - b[p + j]) for j in range(1, term - p + 1)) / (12.0 * b[p])


if __name__ == "__main__":
    for y in (5.5, 7.0, 4.0):
        print("%.1f %.6f" % (y, factor(y)))
    print("DAILY 7.0 %.6f" % factor_daily(7.0))
    # The pool seasoned 60 months, 300 left: a 300-month loan from its balance.
    for y in (7.0, 4.0):
        print("%.1f over the 300 months left %.6f" % (y, factor(y, term=300)))
    print("PLUS_FEE 8.0 on 8.0 + 0.5 %.10f" % factor(8.5, gross=8.5, net=8.0))
    print("PLUS_FEE 8.0 on 8.0, gross 9.0 %.10f" % factor(9.0, gross=9.0, net=8.0))
    # With the deal's expense rate of 0.0001 a month (0.12 a year) the table
    # discounts at 8.0 + 0.5 + 0.12.
    print("PLUS_FEE 8.0 on 8.0 + 0.5, expense 0.12 %.10f" % factor(8.62, gross=8.5, net=8.0))
    # The pool at 8.0 net, 8.5 gross of the bond-value tests.
    for k in (0, 120, 359):
        print("7.0 from period %d on 8.0 + 0.5 %.10f" % (k, factor(7.0, term=TERM - k, gross=8.5, net=8.0)))
    print("7.0 to period 120 on 8.0 + 0.5 %.10f" % factor_horizon(7.0, 120, gross=8.5, net=8.0))
    for k in (0, 1, 120):
        print("10.0 from period %d on 8.0 + 0.5 %.10f" % (k, factor(10.0, term=TERM - k, gross=8.5, net=8.0)))
    for p in (1, 120, 359):
        print("AMORT_FACT 7.0 at period %d on 8.5 %.10f" % (p, amort_ratio(7.0, p, gross=8.5)))
    for term in (360, 300):
        for p in (0, 1, 120, term - 1, term):
            print("scheduled WAL from period %d, %d months at 8.5 %.10f" % (p, term, sched_wal(p, term, gross=8.5)))
