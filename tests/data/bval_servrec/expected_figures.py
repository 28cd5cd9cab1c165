#!/usr/bin/env python3
"""Expected bond-value factors of tests/data/bval_servrec.

The deal is tests/data/bval with a servicing record on its pool (ACCRUAL_LAG
0, which moves no flow), opened from the thin deal's June 2020 update: the
run's first period is deal period 6, paid 20200725, and the update gives the
pool 355 months left at age 5. Standard formulas only; no engine code.

A pool with a servicing record is valued on the terms it has at the run's
first period: 355 months level-pay at 6.0 gross, 5.5 net, from collateral
period 0 on. Its factor of collateral period q is kept in entry q + 5 (the
vectors are read by deal period, q + first period - 1), and the cash of
collateral period k is paid in deal period k + 5, so a DAILY table discounts
month k by the days of the calendar month k - 1 from July 2020.

Entry 5 of DAY7 (DAILY at 7.0): the value of the 355 months, months from
July 2020. Entry 6: 354 months, months from August 2020. Entries 0 to 4 lie
before the run and keep the starting factor 9999. A monthly table gives the
same figure either way: AT7's entry 5 is the 355-month value at 7.0.

Usage: expected_figures.py  (prints the figures, ten places)
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import days_in_month, is_leap as leap  # noqa: E402

GROSS, NET = 6.0, 5.5


def monthly_cash(term, gross=GROSS, net=NET):
    b, r = 1.0, gross / 1200.0
    pmt = refmodel.level_payment(b, r, term)
    for _ in range(term):
        prin = pmt - b * r
        yield prin + b * net / 1200.0
        b -= prin


def factor_daily(y, term, first):
    pv, disc = 0.0, 1.0
    for t, cash in enumerate(monthly_cash(term)):
        mm = first[0] * 12 + first[1] - 1 + t
        yy, m = mm // 12, mm % 12 + 1
        disc *= (1.0 + y / (36600.0 if leap(yy) else 36500.0)) ** -days_in_month(yy, m)
        pv += cash * disc
    return pv


def factor_monthly(y, term):
    pv, disc = 0.0, 1.0
    for cash in monthly_cash(term):
        disc /= 1.0 + y / 1200.0
        pv += cash * disc
    return pv


if __name__ == "__main__":
    print("DAY7 entry 5 %.10f" % factor_daily(7.0, 355, (2020, 7)))
    print("DAY7 entry 6 %.10f" % factor_daily(7.0, 354, (2020, 8)))
    print("AT7 entry 5 %.10f" % factor_monthly(7.0, 355))
