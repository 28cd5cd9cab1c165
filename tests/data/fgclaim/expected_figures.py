#!/usr/bin/env python3
"""Expected deferred-claim fields of the claim-bucket deal (tests/data/fgclaim/), computed independently.

Standard library only; no engine code. The deal is the thin deal at issue
(first payment 20200225, payments on the 25th, every month a payment-rule
month) with a financial guaranty "FG" on A whose claim bucket "B1" covers
A's block. Each period the payment rules set the bucket's old deferred
claim: CREDIT_ENHANCEMENT("FG", "DEFERCLAIM_OLD", "B1") := (CURDATE -
20200000) x 1.37, CURDATE the period's pay date YYYYMMDD. No rule draws on
the bucket or books a new claim.

A tranche's period record carries the claims of the buckets that cover one
of its blocks: ACCUM_DEFERCLAIM_DUE = old deferred claim + new deferred
claim, ACCUM_DEFERCLAIM_INT_DUE = the deferred-claim interest (never set:
the bucket's unset 1e-20, 0 to the cent), DEFERCLAIM_CURPAID and
DEFERCLAIM_INT_CURPAID = what the rules drew against the old claim and
against the claim interest (0). B's block is covered by no bucket: all
four are 0. The guaranty's own record (its pseudo tranche) carries the
same claim as CREDIT_ACCUM_DEFERCLAIM (old + new deferred claim), and 0 as
CREDIT_ACCUM_DEFERCLAIM_INT, CREDIT_CUR_DEFERCLAIM_INT,
CREDIT_DEFERCLAIM_CURPAID and CREDIT_DEFERCLAIM_INT_CURPAID.

Printed: "claim A k date due int_due paid int_paid" for the periods given
(default 1 2 3 12 13 60 240).

Usage: expected_figures.py [PERIOD ...]
"""

import sys
import os

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from refmodel import add_months  # noqa: E402

FIRST = 20200225


def main():
    periods = [int(a) for a in sys.argv[1:]] or [1, 2, 3, 12, 13, 60, 240]
    for k in periods:
        date = add_months(FIRST, k - 1)
        old = (date - 20200000) * 1.37
        print("claim A %d %d %.6f %.6f %.6f %.6f" % (k, date, old + 0.0, 0.0, 0.0, 0.0))


if __name__ == "__main__":
    main()
