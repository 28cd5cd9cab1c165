#!/usr/bin/env python3
"""Independent figures of tests/data/ionetrate (IONET1), run at 6 % CPR.

POOL1 is the interest of a level-pay loan of 1,234,567.89, 360 months,
6.125 net and 6.625 gross (0.5 servicing). Its notional balance is the
loan's balance, and its net interest of a month is the notional at the
start of the month x 6.125 / 1200, so the collateral's net rate over the
notional is 6.125 in every month. The script prints the notional at the
start of each of the last months, to show that it stays above the 0.0005
under which a rate reads 0.
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

bal = 1234567.89
gross, n = 6.625 / 1200.0, 360
smm = refmodel.smm(6.0)
for k in range(1, n + 1):
    if k >= n - 2:
        print("month %3d notional at its start %.6f net rate %.3f" % (k, bal, bal * 6.125 / 1200.0 / bal * 1200.0))
    remaining = n - k + 1
    pmt = refmodel.level_payment(bal, gross, remaining)
    sched = pmt - bal * gross
    bal = (bal - sched) * (1.0 - smm)
