#!/usr/bin/env python3
"""Expected pool flows of the swap-reference deal (tests/data/swapref/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures.txt).

The deal (a WHOLE_LOAN deal, which carries its loans' losses) holds the
reference pool R1, a level-pay loan of 10,000,000 at 6.0 gross / 0.5
servicing (5.5 net) over 360 months, and two swap assets on it: C1, a CPS
on 50 % of R1 with its own coupon of 2.5, and S1, an unfunded CDS on 40 %
of R1 (notional 4,000,000) with its own coupon of 1.0. It is run at issue
at 6 CPR with defaults at a constant 2 CDR, 40 % of each default lost,
liquidated in the month of default.

R1, period k (1-based), B its start balance, r = 6/1200, n = 360:
  SMM = 1 - (1 - 0.06)^(1/12); MDR = 1 - (1 - 0.02)^(1/12);
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  interest (net) = B 5.5/1200;
  D = B MDR, f = P/B (the defaulted loans' scheduled share);
  Y = (B - P) SMM; recovery = D (1 - 0.4); loss L = D - recovery;
  B' = B - P - Y - (1 - f) D (0 at k = n);
  principal collected = P - f D + Y + recovery.
The swaps take R1's period at its end:
  C1 (a share of interest alone: no principal, no balance of its own)
  pays its own 2.5 on half of R1's start balance and gives up half of R1's
  interest: interest = 2.5/1200 x 0.5 B - 0.5 x R1's interest.
  S1 pays its own 1.0 on its notional, 40 % of R1's start balance, pays
  40 % of R1's loss as protection (a negative principal) and keeps 40 % of
  R1's end balance: interest = 1.0/1200 x 0.4 B, principal = -0.4 L,
  balance = 0.4 B'.

Output lines: "flow POOL k pay_date interest principal end_balance"; pay dates
on the 25th from 20200225.
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS, NET, N = 6.0, 5.5, 360
POOL = 10000000.0
CPR, CDR, SEV = 6.0, 2.0, 40.0
CPS_PCT, CPS_CPN = 50.0, 2.5
CDS_PCT, CDS_CPN = 40.0, 1.0
FIRST = 20200225


def main():
    r = GROSS / 1200.0
    smm = refmodel.smm(CPR)
    mdr = refmodel.mdr(CDR)
    bal = POOL
    rows = []
    for k in range(1, N + 1):
        pay = refmodel.level_payment(bal, r, N - k + 1)
        p = pay - bal * r
        intr = bal * NET / 1200.0
        d = bal * mdr
        f = min(p / bal, 1.0) if bal > 1e-5 else 0.0
        y = (bal - p) * smm
        rec = d * (1.0 - SEV / 100.0)
        loss = d - rec
        end = 0.0 if k == N else bal - p - y - (1.0 - f) * d
        prin = p - f * d + y + rec
        rows.append((k, bal, intr, prin, end, loss))
        bal = end
    for k, b, i, p, e, _ in rows:
        print("flow R1 %d %d %.10f %.10f %.10f" % (k, add_months(FIRST, k - 1), i, p, e))
    for k, b, i, _, _, _ in rows:
        c = CPS_CPN / 1200.0 * CPS_PCT / 100.0 * b - CPS_PCT / 100.0 * i
        print("flow C1 %d %d %.10f %.10f %.10f" % (k, add_months(FIRST, k - 1), c, 0.0, 0.0))
    for k, b, _, _, e, loss in rows:
        s = CDS_CPN / 1200.0 * CDS_PCT / 100.0 * b
        print("flow S1 %d %d %.10f %.10f %.10f" % (k, add_months(FIRST, k - 1), s, -CDS_PCT / 100.0 * loss, CDS_PCT / 100.0 * e))


if __name__ == "__main__":
    main()
