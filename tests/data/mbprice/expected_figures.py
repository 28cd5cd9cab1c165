#!/usr/bin/env python3
"""Expected analytics of the thin pool's calculator block, computed independently.

Standard formulas only; no engine code. Not part of the build: the
calculator's analytics test pastes the numbers printed here.

The block: 9,500,000 over 355 remaining months, 6.0 gross, 0.5 servicing
(5.5 net), 6 % CPR, a payment delay of 24 days; yield 5.5 compounded 12
times a year.

Period k, B the start balance, r = 6.0/1200, n = 355 - k + 1 payments left:
  payment = B r / (1 - (1 + r)^-n); P = payment - B r; Y = (B - P) SMM,
  SMM = 1 - (1 - 0.06)^(1/12); CF_k = B 5.5/1200 + P + Y; B' = B - P - Y.
Cash flow k is received (k - 1) + 24/30 months after pricing (the first
one after the delay only), i = 5.5/1200 a month:
  price = 100 / 9,500,000 x sum CF_k / (1 + i)^(k - 1 + 24/30)
  (no accrued interest: no settlement date).
WAL in years: the balance decline of period k weighted by k + 24/30 months
(the delay counted in whole-day periods of 360/12 = 30 days), over 12 x the
starting balance.
Modified duration: t_k = (k - 1)/12 + 24/360 years; h = (1 + i)^6 (the
semiannual equivalent 1 + ybe/200); D = sum t_k PV_k / sum PV_k / h.

Usage: expected_figures.py
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402


def main():
    bal0 = 9_500_000.0
    n = 355
    r = 6.0 / 1200
    net = 5.5 / 1200
    smm = refmodel.smm(6.0)
    i = 5.5 / 1200
    delay = 24
    b = bal0
    pv = wal = tv = 0.0
    for k in range(1, n + 1):
        left = n - k + 1
        pmt = b * r / (1 - (1 + r) ** -left)
        p = pmt - b * r
        y = (b - p) * smm
        cf = b * net + p + y
        nb = b - p - y
        if k == n:
            nb = 0.0
        t_months = (k - 1) + delay / 30
        v = cf / (1 + i) ** t_months
        pv += v
        tv += (t_months / 12) * v
        wal += (k + delay / (360 // 12)) * (b - nb)
        b = nb
    price = pv * 100 / bal0
    h = (1 + i) ** 6
    print(f"price {price:.10f}")
    print(f"wal {wal / (12 * bal0):.10f}")
    print(f"modified_duration {tv / pv / h:.10f}")


if __name__ == "__main__":
    main()
