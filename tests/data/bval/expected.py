#!/usr/bin/env python3
"""Expected bond-value factors of tests/data/bval (TEST1 with bond-value tables).

Standard formulas only; no engine code. The deal's one pool pays 6.0 gross
(0.5 servicing, 5.5 net) level-pay over 360 months from the deal's first
period. With nobody prepaying or defaulting, the flows of month k on a start
balance of 1 are the scheduled principal P_k and the net interest
B_{k-1} 5.5 / 1200. The factor of period 0 is their present value at the
table's rate y, monthly: sum_k (P_k + N_k) / (1 + y / 1200)^k, divided by the
start balance. At y = 5.5 (the net coupon) it is 1.

Usage: expected.py  (prints rate and factor, six places)
"""

GROSS = 6.0
NET = 5.5
TERM = 360


def factor(y, term=TERM, gross=GROSS, net=NET):
    b = 1.0
    r = gross / 1200.0
    pmt = b * r / (1.0 - (1.0 + r) ** -term)
    pv, disc = 0.0, 1.0
    for _ in range(term):
        interest = b * r
        prin = pmt - interest
        cash = prin + b * net / 1200.0
        b -= prin
        disc /= 1.0 + y / 1200.0
        pv += cash * disc
    return pv


if __name__ == "__main__":
    for y in (5.5, 7.0, 4.0):
        print("%.1f %.6f" % (y, factor(y)))
