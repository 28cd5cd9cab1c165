#!/usr/bin/env python3
"""Independent figures of tests/data/wacio (WACIO1), run at 6 % CPR.

POOL1 is a level-pay loan of 8,765,432.10, 360 months, 6.125 net and
6.625 gross (0.5 servicing), in group 0, whose PASS_THRU_RATE strips are
4.5 and 5.5. The loader makes one group for each strip and one for the
interest-only strip above the last strip's rate k = 5.5.

The pool's net rate c = 6.125 lies at or above the top strip, so its share
of strip 1 is 0 and of strip 2 is 1. Each period p:
- strip 1's group receives nothing;
- strip 2's group receives the pool's principal and balance whole and its
  interest times k / c (the strip's coupon over the pool's);
- the interest-only strip's group receives no principal, the interest
  times (c - k) / c, and as balance the notional that pays that interest
  at k: the pool's balance times w = (c - k) / k.
Printed: period, pool balance, principal, interest, then for each of the
three groups its balance, principal and interest.
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

bal = 8765432.10
net, gross, n = 6.125, 6.625 / 1200.0, 360
k = 5.5
smm = refmodel.smm(6.0)
m_band, m_io, w = k / net, (net - k) / net, (net - k) / k
PERIODS = (1, 2, 3, 120)
for p in range(1, n + 1):
    interest = bal * net / 1200.0
    remaining = n - p + 1
    pmt = refmodel.level_payment(bal, gross, remaining)
    sched = pmt - bal * gross
    prepaid = (bal - sched) * smm
    principal = sched + prepaid
    bal = bal - principal
    if p in PERIODS:
        print("%3d pool %.6f %.6f %.6f | band1 0 0 0 | band2 %.6f %.6f %.6f | io %.6f 0 %.6f"
              % (p, bal, principal, interest, bal, principal, interest * m_band, bal * w, interest * m_io))
