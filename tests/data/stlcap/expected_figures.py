#!/usr/bin/env python3
"""Expected flows of the student-loan deal with supported classes (tests/data/stlcap/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures.txt: --data).

The deal (TEST1, ASSET_BACKED_STUDENTLOANS, run at issue, settlement
20200130, first payment 20200225, payments on the 25th, 0 % CPR) holds
  STL1, a fixed-rate student loan: 137,250 at 6.4 % (no servicing), 126
    months left, in GRACE for its first 6 months and in REPAY over the 120
    months after them; no subsidy, allowance, fees, prepayments or defaults;
  LOAN2, a level-pay loan: 462,750 at 5.8 % over 48 months.
Tranches A (410,000) and B (190,000) at a coupon of 0 are the blocks of
classes SENIOR and SUB under a SUBORD root, and the rules give each class
a share of the period's principal (scheduled + prepaid) that reads
SENIOR's current support percentage:

    calculate : "SENIOR" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100 - SUPPORT_PCT("SENIOR")
    calculate : "SUB" PRINCIPAL SCHEDULED+PREPAID PERCENT = SUPPORT_PCT("SENIOR")

Loan flows, period k, B the balance at its start:
  STL1 GRACE (k = 1 .. 6): the interest B r is deferred, nothing is paid;
  at the end of period 6 the deferred 6 B r is capitalised: the loan
  reports it as interest and as principal taken back (negative
  principal); REPAY (k = 7 .. 126): the level payment of the capitalised
  balance over 120 months.
  LOAN2: the level payment over 48 months; interest B r, principal the rest.

Support of SENIOR in period k (the class tree's figure, refreshed when the
period's rules start): what ranks below it, SUB's balance at the start of
the period (before the rules pay it), over the credit-support basis. The
tree's support counts the classes below, not the OC (that goes into the
tranches' credit support). The basis is the collateral (group 0's balance
at the end of the period) plus the interest the student loans capitalised
in the period:

    basis = C_k + CI_k,  SUPPORT_PCT("SENIOR") = 100 B / basis.

CI_k is 6 B r of STL1 in period 6 and 0 in every other period; without it
SENIOR's share of period 6 would be 100 B / C_6.
Each class is allocated its percentage of the period's principal X_k (the
two loans' principal, STL1's negative principal of period 6 included), cut
to 0 and to its balance, and its tranche is paid that allocation.

Lines: "flow <tranche> <period> <date> <interest> <principal> <balance>"
for A and B (interest not computed: 0), and
"support <period> <percent>" for SENIOR's percentage.

With --whole-loan (figures_wholeloan.txt) the deal's first line names a
whole-loan deal instead (WHOLE_LOAN): the loan is still a student loan,
but only a student-loan deal counts capitalised interest in its basis, so
CI_k is 0 throughout.

Usage: expected_figures.py [--data] [--whole-loan]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

STL_BAL, STL_RATE, GRACE, REPAY = 137250.0, 6.4, 6, 120
L2_BAL, L2_RATE, L2_TERM = 462750.0, 5.8, 48
A0, B0 = 410000.0, 190000.0
FIRST = 20200225


def stl_flows():
    r = STL_RATE / 1200.0
    bal, deferred, pmt = STL_BAL, 0.0, 0.0
    out = []
    for k in range(1, GRACE + REPAY + 1):
        interest = bal * r
        ci = 0.0
        if k <= GRACE:
            deferred += interest
            prin = 0.0
            if k == GRACE:
                ci = deferred
                prin = -deferred
                bal += deferred
                deferred = 0.0
        else:
            if k == GRACE + 1:
                pmt = refmodel.level_payment(bal, r, REPAY)
            prin = bal if k == GRACE + REPAY else pmt - interest
            bal -= prin
        out.append((prin, bal, ci))
    return out


def loan2_flows(n):
    r = L2_RATE / 1200.0
    bal = L2_BAL
    pmt = refmodel.level_payment(bal, r, L2_TERM)
    out = []
    for k in range(1, n + 1):
        if k > L2_TERM:
            out.append((0.0, 0.0))
            continue
        prin = bal if k == L2_TERM else pmt - bal * r
        bal -= prin
        out.append((prin, bal))
    return out


def run(whole_loan=False):
    stl = stl_flows()
    l2 = loan2_flows(len(stl))
    a, b = A0, B0
    rows, support = [], []
    for k in range(1, len(stl) + 1):
        sp, sb, ci = stl[k - 1]
        lp, lb = l2[k - 1]
        coll = sb + lb
        basis = coll + (0.0 if whole_loan else ci)
        pct = 100.0 * b / basis if basis >= 0.0005 else 0.0
        support.append((k, pct))
        x = sp + lp
        pa = min(max((100.0 - pct) / 100.0 * x, 0.0), a)
        pb = min(max(pct / 100.0 * x, 0.0), b)
        a -= pa
        b -= pb
        date = add_months(FIRST, k - 1)
        rows.append((k, date, pa, a, pb, b))
    return rows, support


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.add_argument("--whole-loan", action="store_true", help="the deal is a whole-loan deal")
    a = ap.parse_args()
    rows, support = run(a.whole_loan)
    for k, date, pa, a, _, _ in rows:
        print("flow A %d %d %.10f %.10f %.10f" % (k, date, 0.0, pa, a))
    for k, date, _, _, pb, b in rows:
        print("flow B %d %d %.10f %.10f %.10f" % (k, date, 0.0, pb, b))
    for k, pct in support:
        print("support %d %.10f" % (k, pct))


if __name__ == "__main__":
    main()
