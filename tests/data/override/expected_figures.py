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
"""

import argparse

POOL = 9500000.0
RATE = 5.5
TERM = 120
TRANCHES = [("A", 5500000.0), ("B", 4000000.0)]
TRANCHE_CPN = 5.5


def schedule():
    r = RATE / 1200.0
    pay = POOL * r / (1.0 - (1.0 + r) ** -TERM)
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



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", action="store_true")
    ap.parse_args()
    rows = schedule()
    tr = waterfall(rows)
    for k, (p, i, b) in enumerate(rows):
        (ap_, ai), (bp, bi) = tr[k]
        print("%d %.6f %.6f %.6f %.6f %.6f %.6f %.6f" % (k, p, i, max(b, 0.0), ap_, ai, bp, bi))


if __name__ == "__main__":
    main()
