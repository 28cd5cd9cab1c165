#!/usr/bin/env python3
"""Expected figures of the shiftdv fixture (the loss-modelling thin deal
whose pool pays on the 20th while the deal collects by determination dates,
with three collateral DEFINE variables), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_psa150_cdr1_sev40.txt).

The deal is the loss-modelling thin deal of tests/data/thinloss/ (one
level-pay pool POOL1 at 6.0 gross / 0.5 servicing, 9,500,000 with 355
months left, loan age 5, in the update month 200606 of the deal's clock)
with the pool's pay day 20, the deal's determination day 15 and
"DEFINE POOL_TO_COLL_SHIFT YES", run at 150 PSA with a constant 1 CDR and 40 %
severity from the update month. The deal sums three loan values over its
loans in each collateral period:

    DEFINE COLLAT SUM #PBAL = LOAN("PREVBAL")    the balance at the period start
    DEFINE COLLAT SUM #PRIN = LOAN("PRINC")      the principal collected
    DEFINE COLLAT SUM #LIQ = LOAN("LIQUIDATE")   the balance liquidated

Pool period k (1-based), B the start balance, r = 6/1200, n = 355:
  PSA s: CPR = s/100 x 0.2 % x min(5 + k, 30); SMM = 1 - (1 - CPR)^(1/12),
  at most 1 - MDR; MDR = 1 - (1 - CDR/100)^(1/12);
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  D = B MDR, liquidated at once; f = min(P/B, 1); Y = (B - P) SMM;
  R = D (1 - severity); B' = B - P - Y - (1 - f) D (0 at k = n);
  principal collected = P - f D + Y + R.

The pool's own pay date of collateral period k is the 20th of the month
before the collateral pay date (the pay day on or before it), which lies
between the determination dates of periods k - 1 and k (the 15th of those
months): every pool period is received in the collateral period of its own
number, so collateral period k takes pool period k's flows, its start
balance B_k and its end balance B'_k. Each loan value is taken once per
collateral period, at the loan's state of that period: #PBAL[k] = B_k,
#PRIN[k] = principal collected of k, #LIQ[k] = D_k.

Output lines: "coll k principal liquidated recovered end_balance pbal prin liq".
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS = 6.0
POOL, NLEFT, AGE = 9500000.0, 355, 5
PSA, CDR, SEV = 150.0, 1.0, 40.0


def main():
    r = GROSS / 1200.0
    mdr = refmodel.mdr(CDR)
    bal = POOL
    for k in range(1, NLEFT + 1):
        cpr = refmodel.psa_cpr(PSA, AGE + k)
        smm = min(refmodel.smm(cpr), 1.0 - mdr)
        p, d, f, y, end = refmodel.loss_month(bal, r, NLEFT - k + 1, smm, mdr, k == NLEFT)
        rec = d * (1.0 - SEV / 100.0)
        prin = p - f * d + y + rec
        print("coll %d %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (k, prin, d, rec, end, bal, prin, d))
        bal = end


if __name__ == "__main__":
    main()
