#!/usr/bin/env python3
"""Horizon-return components of tranche A of the business-day fixture deal,
computed independently: 6 % CPR from the update month (settlement
20200630), a horizon of 12 months (20210630), a flat reinvestment rate of
4 %, in dollars (return mode 3).

Standard library only; no engine code. The flows are the thin deal's
(tests/data/thin/expected_figures.py: amounts accrue 30/360 on the
unadjusted dates); the payment dates are the adjusted ones of
expected_figures.py in this folder (the 25th moved to the next NYC
business day: 20200725 -> 20200727, 20201025 -> 20201026, ...).

Each payment k paid on or before the horizon grows from its paid date D:
month by month at rate/1200 while D + 1 month is not after the horizon
(D moving one month each time, from the adjusted date), then by
rate x days/36000 over the 30/360 days from the last D to the horizon.
Interest and principal are the plain sums; reinvestment is the grown total
less the plain total. The price component is not printed (it is the
engine's pricing at both dates).

Usage: horizon_figures.py
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "thin"))
sys.path.insert(0, HERE)

import expected_figures as bd  # noqa: E402  (this folder: the dates)

sys.path.pop(0)
del sys.modules["expected_figures"]
import expected_figures as ef  # noqa: E402  (the thin folder: the flows)


def main():
    s = ef.setup(1)
    _, rows = ef.pool_run(s["pool"], s["n"], 6.0)
    tr = ef.tranche_run(rows, [c for _, _, c in s["tranches"]])
    hols = bd.holidays()
    H, rate = 20210630, 4.0
    ir = pr = plain = grown = 0.0
    for k in range(1, 13):
        p, q = tr[k - 1][0][1], tr[k - 1][0][0]
        ir += q
        pr += p
        c = p + q
        plain += c
        D = bd.roll_following(ef.add_months(s["first"], k - 1), hols)
        for _ in range(k + 1, 13):
            nxt = ef.add_months(D, 1)
            if nxt > H:
                break
            D = nxt
            c *= 1 + rate / 1200.0
        c *= 1 + rate * ef.days_30_360(D, H) / 36000.0
        grown += c
    print("horizon 12 months rate %g mode3 interest %.6f principal %.6f reinvestment %.6f" % (
        rate, ir, pr, grown - plain))


if __name__ == "__main__":
    main()
