#!/usr/bin/env python3
"""Expected COLL_ADDL_BVINFO values of tests/data/bval run at issue at 0 % CPR.

Standard library only; no engine code (the level-pay factors come from
expected.py beside this script). The deal's one pool (10,000,000 at 6.0
gross, 5.5 net, 360 months) is group 0. At collateral period c its
balance is 10,000,000 times the level-pay balance left after c months at
the gross rate, and its factor by the table AT7 (the first ADDL_BVINFO
table, 7 % monthly) is the value of what is left of the schedule,
factor(7.0, term=360 - c). The group's book value by the table is their
product: BV(c). PREV_BV at c is BV(c - 1), and BV(0) at c = 0.

Usage: coll_addl_bvinfo.py  (prints c, BV(c) and PREV_BV(c), two places)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from expected import GROSS, TERM, balance_left, factor  # noqa: E402

FACE = 10000000.0


def bv(c):
    return FACE * balance_left(GROSS, c) * factor(7.0, term=TERM - c)


if __name__ == "__main__":
    for c in (0, 1, 2, 12, 13, 120):
        print("%d %.2f %.2f" % (c, bv(c), bv(c - 1 if c >= 1 else 0)))
