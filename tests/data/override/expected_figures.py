#!/usr/bin/env python3
"""Expected figures of the collateral cash-flow override on the thin deal.

Standard formulas only; no engine code. The engine's test reads the file
this script writes with --data (figures.txt).

The thin deal (tests/data/thin, update month): tranches A 5,500,000 and
B 4,000,000 at 5.5 (30/360), paid sequentially. The host overrides group
0's collateral with a 120-month level-pay schedule of 9,500,000 at 5.5:
  payment = B0 r / (1 - (1 + r)^-120), r = 5.5/1200;
  period k: I = B r; P = payment - I; B' = B - P.
Element 0 is the starting point: no flows, balance B0.
The waterfall: tranche interest = balance 5.5/1200; the collateral's
principal goes to A until A is retired, then to B.

Line of --data, one per period k = 0 .. 120:
  k principal interest balance A_principal A_interest B_principal B_interest
and a last line "A_yield_at_100 y": A's yield at a clean price of 100,
settlement 20200630, payment k on 20200725 + (k - 1) months. With t_k the
30/360 years from the settlement to payment k and D_k = (1 + y/200)^(2 t_k),
sum (interest_k + principal_k) / D_k = face + accrued, accrued = A's first
interest x 29/30 (29 of 30 days accrued at the settlement).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

POOL = 9500000.0
RATE = 5.5
TERM = 120
TRANCHES = [("A", 5500000.0), ("B", 4000000.0)]
TRANCHE_CPN = 5.5


def schedule():
    r = RATE / 1200.0
    pay = refmodel.level_payment(POOL, r, TERM)
    rows = [(0.0, 0.0, POOL)]
    b = POOL
    for k in range(1, TERM + 1):
        i = b * r
        p = pay - i if k < TERM else b
        b = b - p
        rows.append((p, i, b))
    return rows


def waterfall(rows):
    bals = [t[1] for t in TRANCHES]
    out = [[(0.0, 0.0) for _ in TRANCHES]]
    for k in range(1, len(rows)):
        per = []
        left = rows[k][0]
        for j in range(len(TRANCHES)):
            interest = bals[j] * TRANCHE_CPN / 1200.0
            paid = min(left, bals[j])
            bals[j] -= paid
            left -= paid
            per.append((paid, interest))
        out.append(per)
    return out


SETTLE = 20200630
FIRST_PAY = 20200725


def yield_at_100(tr):
    flows = [tr[k][0][0] + tr[k][0][1] for k in range(1, len(tr))]
    times = refmodel.pay_times(SETTLE, FIRST_PAY, len(flows))
    full = TRANCHES[0][1] + tr[1][0][1] * 29.0 / 30.0

    def pv(y):
        return sum(cf / (1.0 + y / 200.0) ** (2.0 * t) for cf, t in zip(flows, times))

    lo, hi = -10.0, 40.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if pv(mid) > full:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", action="store_true")
    ap.parse_args()
    rows = schedule()
    tr = waterfall(rows)
    for k, (p, i, b) in enumerate(rows):
        (ap_, ai), (bp, bi) = tr[k]
        print("%d %.6f %.6f %.6f %.6f %.6f %.6f %.6f" % (k, p, i, max(b, 0.0), ap_, ai, bp, bi))
    print("A_yield_at_100 %.10f" % yield_at_100(tr))


if __name__ == "__main__":
    main()
