#!/usr/bin/env python3
"""Yields to the call dates of the 6 % bond of bond_figures.py (settled
15 Jun 2025 on a coupon date, maturing 15 Jun 2030, semiannual coupons of
3 per 100), computed independently.

Standard library only; no engine code. A call on a coupon date after k
periods at price C per 100 has the yield y (percent, semiannual) with
  full price = sum_{j=1..k} 3 / (1 + y/200)^j + C / (1 + y/200)^k.

Printed, per row: "call <date> <price> <full price> <yield>".

Usage: yield_to_call.py
"""

ROWS = [  # date, periods to it, call price per 100, full price per 100
    (20270615, 4, 102.0, 100.0),
    (20280615, 6, 101.0, 100.0),
    (20270615, 4, 100.0, 98.0),
]


def price(k, call, y):
    v = 1.0 + y / 200.0
    return sum(3.0 / v ** j for j in range(1, k + 1)) + call / v ** k


def solve(k, call, full):
    lo, hi = -50.0, 100.0
    for _ in range(300):
        mid = (lo + hi) / 2
        if price(k, call, mid) > full:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


for date, k, call, full in ROWS:
    print("call %d %.4f %.4f %.10f" % (date, call, full, solve(k, call, full)))
