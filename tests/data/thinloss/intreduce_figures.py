#!/usr/bin/env python3
"""Expected pool flows of the loss-modelling thin deal (tests/data/thinloss/,
TEST1) at 0 CPR without defaults, under a run whose interest reduction
cuts every loan's coupon by 1.0 (annual percent) in every period, computed
independently.

Standard formulas only; no engine code. Not part of the build: the engine's
test reads this script's output (intreduce_figures.txt).

The deal's one pool, in the update month: 9,500,000 at 6.0 gross / 0.5
servicing (net 5.5, 30/360) with 355 months left. The cut takes its share
of the net coupon out of each period's interest: 1.0 of the 5.5, that is
B x 1.0 / 1200 for a start balance B, leaving B x 4.5 / 1200; the payment
and the principal are those of the uncut loan (the level payment at 6.0
over the months left). The cut goes to the group's interest reduction.

Pool period k (1-based), r = 6/1200, n = 355:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  cut = B x 1.0 / 1200; interest = B x 5.5 / 1200 - cut; B' = B - P.

Output lines: "pool k interest cut principal end_balance".
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS, NET, CUT = 6.0, 5.5, 1.0
POOL, NLEFT = 9500000.0, 355


def main():
    r = GROSS / 1200.0
    bal = POOL
    for k in range(1, NLEFT + 1):
        pay = refmodel.level_payment(bal, r, NLEFT - k + 1)
        p = pay - bal * r
        cut = bal * CUT / 1200.0
        interest = bal * NET / 1200.0 - cut
        bal -= p
        print("pool %d %.10f %.10f %.10f %.10f" % (k, interest, cut, p, max(bal, 0.0)))


if __name__ == "__main__":
    main()
