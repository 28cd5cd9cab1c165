#!/usr/bin/env python3
"""Expected pool flows of the step-up loan deal (tests/data/stepup/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures.txt: --data).

The deal's one loan POOL1 is a step-up loan (STEPUP 5.5 12 NEXTSTEP 6.5 24
NEXTSTEP 7.5 36): balance 10,000,000 at a net coupon of 5.5 with a
servicing fee of 0.5, 360 months left at age 0, run at issue at 0 % CPR.
Each step names a net coupon and the loan age after which it applies: 5.5
after month 12, 6.5 after month 24 and 7.5 after month 36, the last for
the rest of the term. So the net coupon is 5.5 in months 1 to 24, 6.5 in
months 25 to 36 and 7.5 from month 37 on.

Each month k, with the start balance B, the gross coupon g = net + 0.5 and
n = 361 - k months left: the payment is the level payment of B at g over n
months, B (g/1200) / (1 - (1 + g/1200)^-n) (recomputed at each step, the
same as the running level payment in between); the interest paid to the
holders is B x net / 1200 and the principal the payment less B x g / 1200.

Usage: expected_figures.py [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

POOL = 10000000.0
SERV = 0.5
N = 360
FIRST = 20200225  # the first pay date
STEPS = [(5.5, 0), (5.5, 12), (6.5, 24), (7.5, 36)]  # (net coupon, after age)


def net_coupon(age):
    """The net coupon of the month at loan age `age` (1 for the first)."""
    cpn = STEPS[0][0]
    for rate, after in STEPS:
        if age > after:
            cpn = rate
    return cpn


def run():
    bal = POOL
    rows = []
    for k in range(1, N + 1):
        net = net_coupon(k)
        r = (net + SERV) / 1200.0
        n = N + 1 - k
        pay = refmodel.level_payment(bal, r, n)
        prin = pay - bal * r
        interest = bal * net / 1200.0
        bal -= prin
        rows.append((k, interest, prin, max(bal, 0.0)))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.parse_args()
    for k, i, p, b in run():
        print("flow POOL1 %d %d %.10f %.10f %.10f" % (k, add_months(FIRST, k - 1), i, p, b))


if __name__ == "__main__":
    main()
