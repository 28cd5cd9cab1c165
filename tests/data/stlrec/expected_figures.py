#!/usr/bin/env python3
"""Expected flows of the guaranteed, non-performing student-loan fixture deal
(tests/data/stlrec/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures.txt: --data).

The deal (TEST1, a WHOLE_LOAN deal, so it models losses; run at issue,
settlement 20200130, first payment 20200225, payments on the 25th) holds
one fixed-rate student loan STL1: 100,000 at 6 % (no servicing), 126
months left, in GRACE for its first 6 months and in REPAY over the 120
months after them; no interest subsidy, special allowance, fees,
prepayments or defaults. The loan is non-performing and guaranteed: 97 %
of its principal (GUAR_PCT 97) comes back from the guarantor.

Loan period k, B the balance at its start, r = 6 / 1200. The loan runs its
schedule as a performing loan would, and the deal then holds back what the
borrower does not pay:
  GRACE (k = 1 .. 6): the interest B r is deferred (nothing is paid) and
  the balance stays; at the end of period 6 the deferred interest (6 B r)
  is capitalised into the balance: the loan reports it as interest and as
  principal taken back (negative principal). None of it is cash, so a
  non-performing loan reports the same: nothing is held back, nothing is
  lost.
  REPAY (k = 7 .. 126): the level payment of the capitalised balance over
  120 months, pmt = B7 r / (1 - (1 + r)^-120); the scheduled principal
  S = pmt - B r (the last period: what is left) leaves the balance. The
  borrower pays nothing: the interest B r is lost (interest 0, interest
  lost B r); of the principal S the guarantor pays 97 %: principal
  0.97 S, all of it recovered, and S is the liquidated principal
  (0.03 S lost).
The "loan" lines are (interest, principal, end balance, liquidated
principal, recovered principal, interest lost); the deal's only group has
the same figures. Tranches A (80,000, senior) and B (20,000, junior), both
at a coupon of 0, take the principal in that order (each class is due
the scheduled, prepaid and recovered principal; the capitalisation's
negative principal leaves them alone); after each period's payments the
bonds are written down to the collateral left, off B first. The "flow"
lines are each tranche's (interest, principal, end balance).

Usage: expected_figures.py [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

RATE = 6.0
BAL = 100000.0
GRACE = 6
REPAY = 120
GUAR = 97.0
TRANCHES = (("A", 80000.0), ("B", 20000.0))
FIRST = 20200225


def run():
    r = RATE / 1200.0
    rec = GUAR / 100.0
    bal = BAL
    deferred = 0.0
    pmt = 0.0
    rows = []
    for k in range(1, GRACE + REPAY + 1):
        interest = bal * r
        if k <= GRACE:
            deferred += interest
            row = (0.0, 0.0, 0.0, 0.0, 0.0)
            if k == GRACE:
                bal += deferred
                row = (deferred, -deferred, 0.0, 0.0, 0.0)
                deferred = 0.0
        else:
            if k == GRACE + 1:
                pmt = refmodel.level_payment(bal, r, REPAY)
            sched = bal if k == GRACE + REPAY else pmt - interest
            bal -= sched
            row = (0.0, rec * sched, sched, rec * sched, interest)
        i, p, liq, recov, lost = row
        rows.append((k, add_months(FIRST, k - 1), i, p, bal, liq, recov, lost))
    return pmt, rows


def tranches(rows):
    left = [b for _, b in TRANCHES]
    out = {name: [] for name, _ in TRANCHES}
    for k, date, _, p, coll, _, _, _ in rows:
        avail = max(p, 0.0)
        paid = []
        for j in range(len(left)):
            x = min(avail, left[j])
            left[j] -= x
            avail -= x
            paid.append(x)
        excess = sum(left) - coll
        for j in reversed(range(len(left))):
            if excess <= 0:
                break
            w = min(excess, left[j])
            left[j] -= w
            excess -= w
        for j, (name, _) in enumerate(TRANCHES):
            out[name].append((k, date, 0.0, paid[j], left[j]))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    pmt, rows = run()
    trs = tranches(rows)
    print("# level payment in REPAY %.10f" % pmt)
    print("# liquidated %.10f recovered %.10f interest lost %.10f" %
          tuple(sum(r[j] for r in rows) for j in (5, 6, 7)))
    for name, _ in TRANCHES:
        print("# %s principal %.10f written down %.10f" %
              (name, sum(r[3] for r in trs[name]),
               dict(TRANCHES)[name] - sum(r[3] for r in trs[name]) - trs[name][-1][4]))
    if a.data:
        for row in rows:
            print("loan %d %d %.10f %.10f %.10f %.10f %.10f %.10f" % row)
        for name, _ in TRANCHES:
            for k, date, i, p, b in trs[name]:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, i, p, b))


if __name__ == "__main__":
    main()
