#!/usr/bin/env python3
"""Expected flows of the student-loan fixture deal (tests/data/stl/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures.txt: --data).

The deal (TEST1, run at issue, settlement 20200130, first payment
20200225, payments on the 25th) holds one fixed-rate student loan STL1:
100,000 at 6 % (no servicing), 126 months left, in GRACE for its first 6
months and in REPAY over the 120 months after them; no interest subsidy,
special allowance, fees, prepayments or defaults. One tranche A of
103,000 at a coupon of 0 takes all the principal.

Loan period k, B the balance at its start, r = 6 / 1200:
  GRACE (k = 1 .. 6): the interest B r is deferred (nothing is paid) and
  the balance stays; at the end of period 6, the last before the move
  into REPAY, the deferred interest (6 B r) is capitalised into the
  balance: the loan reports it that period as interest, and as principal
  taken back (negative principal), so its cash flow is still 0;
  REPAY (k = 7 .. 126): the level payment of the capitalised balance over
  120 months, pmt = B7 r / (1 - (1 + r)^-120); interest B r, principal
  pmt - B r; the last period pays what is left.
The "flow STL1" lines are the loan's (interest, principal, end balance);
the "flow A" lines the tranche's: the only tranche takes the loan's
interest paid in cash (REPAY periods; the capitalised interest is not
cash) and its principal when positive (the capitalisation's negative
principal leaves the tranche alone); its balance.
WAL: t_k the 30/360 years from the settlement to payment k; WAL = sum t_k
P_k / sum P_k over the tranche's principal P_k.
--deferred prints, for the GRACE periods and the first REPAY period,
"defer <k> <deferred interest at the end of k> <capitalised in k>"
(figures_deferred.txt): the deferred interest grows by B r each GRACE
period and is 0 once capitalised at the end of period 6.

Usage: expected_figures.py [--data] [--deferred]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402
from refmodel import days_30_360 as days360  # noqa: E402

RATE = 6.0
BAL = 100000.0
GRACE = 6
REPAY = 120
TRANCHE = 103000.0
SETTLE = 20200130
FIRST = 20200225


def run():
    r = RATE / 1200.0
    bal = BAL
    deferred = 0.0
    pmt = 0.0
    rows = []
    deferrals = []
    for k in range(1, GRACE + REPAY + 1):
        interest = bal * r
        if k <= GRACE:
            deferred += interest
            paid_int, prin = 0.0, 0.0
            capitalised = 0.0
            if k == GRACE:
                bal += deferred
                paid_int, prin = deferred, -deferred
                capitalised = deferred
                deferred = 0.0
            deferrals.append((k, deferred, capitalised))
        else:
            if k == GRACE + 1:
                pmt = refmodel.level_payment(bal, r, REPAY)
            paid_int = interest
            prin = bal if k == GRACE + REPAY else pmt - interest
            bal -= prin
        if k == GRACE + 1:
            deferrals.append((k, 0.0, 0.0))
        rows.append((k, add_months(FIRST, k - 1), paid_int, prin, bal))
    run.deferrals = deferrals
    return pmt, rows


def tranche(rows):
    left = TRANCHE
    out = []
    for k, date, i, p, _ in rows:
        x = min(max(p, 0.0), left)
        left -= x
        out.append((k, date, i if k > GRACE else 0.0, x, left))
    return out


def wal(trows):
    num = sum(days360(SETTLE, date) / 360.0 * p for _, date, _, p, _ in trows)
    den = sum(p for _, _, _, p, _ in trows)
    return num / den


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.add_argument("--deferred", action="store_true", help="print the deferred and capitalised interest")
    a = ap.parse_args()
    pmt, rows = run()
    if a.deferred:
        for k, d, c in run.deferrals:
            print("defer %d %.10f %.10f" % (k, d, c))
        return
    trows = tranche(rows)
    print("# level payment in REPAY %.10f" % pmt)
    print("A wal %.10f" % wal(trows))
    if a.data:
        for k, date, i, p, b in rows:
            print("flow STL1 %d %d %.10f %.10f %.10f" % (k, date, i, p, b))
        for k, date, i, p, b in trows:
            print("flow A %d %d %.10f %.10f %.10f" % (k, date, i, p, b))


if __name__ == "__main__":
    main()
