#!/usr/bin/env python3
"""Expected bond-value factors of tests/data/bval_expense, computed independently.

Standard library only; no engine code. The deal is tests/data/bval with
PLUS_FEE tables and the oldest form of expense record: no fixed amount and
37 bp a year of the deal's balance. Its one pool pays 6.0 gross (0.5
servicing, 5.5 net) level-pay over 360 months from the deal's first period.

A PLUS_FEE table discounts at its rate plus the valuation's servicing fee
plus the deal's expense rate: the bonds the pool supports pay their coupon
and the deal's expense on their balance out of the pool's cash, so both are
rates on the value, and the value is the present value of the pool's flows
at their sum. Monthly: sum_k (P_k + N_k) / (1 + y / 1200)^k on a start
balance of 1, P_k the scheduled principal and N_k = B_{k-1} 5.5 / 1200 the
net interest of month k. By days: each month discounted by
(1 + y / 36600)^-days in leap years, (1 + y / 36500)^-days otherwise, month
k of the valuation falling in month k - 1 from July 2020 (the run starts in
the June 2020 update's month).

The last month's factor is its one flow discounted once:
(1 + 5.5 / 1200) / (1 + y / 1200).

Usage: expected_figures.py  (prints each table's rate and factors)
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import days_in_month  # noqa: E402

GROSS = 6.0
NET = 5.5
FEE = 0.5
EXPENSE = 0.37  # percent a year: 37 bp
TERM = 360


def monthly_cash(term=TERM):
    b = 1.0
    r = GROSS / 1200.0
    pmt = refmodel.level_payment(b, r, term)
    for _ in range(term):
        prin = pmt - b * r
        yield prin + b * NET / 1200.0
        b -= prin


def factor(y, term=TERM):
    pv, disc = 0.0, 1.0
    for cash in monthly_cash(term):
        disc /= 1.0 + y / 1200.0
        pv += cash * disc
    return pv


def factor_daily(y, term=TERM, first=(2020, 7)):
    pv, disc = 0.0, 1.0
    for t, cash in enumerate(monthly_cash(term)):
        mm = first[0] * 12 + first[1] - 1 + t
        yy, m = mm // 12, mm % 12 + 1
        leap = (yy % 4 == 0 and yy % 100 != 0) or yy % 400 == 0
        disc *= (1.0 + y / (36600.0 if leap else 36500.0)) ** -days_in_month(yy, m)
        pv += cash * disc
    return pv


if __name__ == "__main__":
    for name, rate in (("default 5.0", 5.0), ("AT7 7.0", 7.0)):
        y = rate + FEE + EXPENSE
        print("%s PLUS_FEE at %.2f: period 0 %.10f, period 120 %.10f, period 359 %.10f"
              % (name, y, factor(y), factor(y, TERM - 120), (1 + NET / 1200.0) / (1 + y / 1200.0)))
    y = 4.6 + FEE + EXPENSE
    print("DAY46 DAILY 4.6 PLUS_FEE at %.2f: period 0 %.10f" % (y, factor_daily(y)))
