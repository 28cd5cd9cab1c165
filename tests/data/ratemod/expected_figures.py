#!/usr/bin/env python3
"""Expected flows of the rate-modification deal (tests/data/ratemod/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures.txt: --data).

The deal holds two level-pay loans, LOAN1 and LOAN2, each 5,000,000 at a
net coupon of 5.5 with a servicing fee of 0.5 (gross 6.0), 360 months left
at age 0, run at issue at 0 % CPR. LOAN2's loan data has
MOD_TERMS_UNKNOWN_RATE "Y"; LOAN1 has none.

The run's assumptions carry two rate modifications of the gross coupon:
  - the run's own: subtract, by period 0 in periods 1 to 12 and 2.0 from
    period 13 on, for the loans whose MOD_TERMS_UNKNOWN_RATE is "Y" only
    (LOAN2);
  - a further one: cap, none in periods 1 to 24 and 3.5 from period 25 on,
    for every loan.
They apply in that order. So LOAN1's gross coupon is 6.0 in months 1 to
24 and 3.5 from month 25; LOAN2's is 6.0 in months 1 to 12, 4.0 in
months 13 to 24 and 3.5 from month 25 (6.0 less 2.0, capped at 3.5). The
servicing fee stays 0.5: the net coupon is the gross less 0.5.

A modification keeps the loan's term: each month k, with the start
balance B and the gross coupon g of the month, the payment is the level
payment of B at g over the n = 361 - k months left,
B (g/1200) / (1 - (1 + g/1200)^-n) (the same as the running payment in
the months the coupon does not change). The holders get the interest
B x (g - 0.5) / 1200 and the principal the payment less B x g / 1200.

Tranches A 6,000,000 and B 4,000,000 at 3.0 (30/360) are paid the two
loans' principal sequentially, A first. The interest column of their
flow lines is the coupon interest of the start balance, 3.0 / 1200 (the
deal's rules pay A the collateral's interest beyond B's coupon as well;
the engine's test checks the tranches' principal and balances only).
Their weighted average lives ("A wal", "B wal" lines) are taken from the
settlement date 20200130: each principal payment weighted by the 30/360
(US bond basis) years to its pay date, over the principal paid.

Usage: expected_figures.py [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

LOAN = 5000000.0
SERV = 0.5
N = 360
FIRST = 20200225  # the first pay date
SETTLE = 20200130
TRANCHES = [("A", 6000000.0), ("B", 4000000.0)]
TRANCHE_CPN = 3.0


def gross_coupon(loan, k):
    """The gross coupon of month k: 6.0, the subtraction for LOAN2, then the cap."""
    g = 6.0
    if loan == "LOAN2" and k >= 13:
        g -= 2.0
    if k >= 25:
        g = min(g, 3.5)
    return g


def loan_run(loan):
    bal = LOAN
    rows = []
    for k in range(1, N + 1):
        g = gross_coupon(loan, k)
        r = g / 1200.0
        n = N + 1 - k
        pay = refmodel.level_payment(bal, r, n)
        prin = pay - bal * r
        interest = bal * (g - SERV) / 1200.0
        bal -= prin
        rows.append((k, interest, prin, max(bal, 0.0)))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.parse_args()
    loans = {name: loan_run(name) for name in ("LOAN1", "LOAN2")}
    for name, rows in loans.items():
        for k, i, p, b in rows:
            print("flow %s %d %d %.10f %.10f %.10f" % (name, k, add_months(FIRST, k - 1), i, p, b))
    left = [face for _, face in TRANCHES]
    weighted = [0.0, 0.0]
    total = [0.0, 0.0]
    out = [[], []]
    for k in range(1, N + 1):
        prin = loans["LOAN1"][k - 1][2] + loans["LOAN2"][k - 1][2]
        date = add_months(FIRST, k - 1)
        t = days_30_360(SETTLE, date) / 360.0
        for j in range(len(TRANCHES)):
            start = left[j]
            paid = min(prin, start)
            prin -= paid
            left[j] = start - paid
            out[j].append((k, date, start * TRANCHE_CPN / 1200.0, paid, left[j]))
            weighted[j] += paid * t
            total[j] += paid
    for j, (name, _) in enumerate(TRANCHES):
        for k, date, i, p, b in out[j]:
            if i == 0.0 and p == 0.0:
                break
            print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, i, p, b))
        print("%s wal %.10f" % (name, weighted[j] / total[j]))


if __name__ == "__main__":
    main()
