#!/usr/bin/env python3
"""Expected figures of the loss-modelling thin deal (tests/data/thinloss/,
TEST1) at 150 PSA with defaults at a constant 1 CDR, 40 % of each default
lost, computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_psa150_cdr1_sev40.txt).

The deal: the thin deal (tests/data/thin/) on a WHOLE_LOAN first record,
tranches A (FIX_SEN, class SENIOR) and B (FIX_JUN, class SUB) under ROOT
SUBORD, at 5.5 (30/360). In the update month the pool is 9,500,000 at 6.0
gross / 0.5 servicing with 355 months left (loan age 5), A 5,500,000 and B
4,000,000; first payment 20200725.

Pool period k (1-based), B the start balance, r = 6/1200, n = 355:
  PSA s: CPR = s/100 x 0.2 % x min(5 + k, 30); SMM = 1 - (1 - CPR)^(1/12);
  MDR = 1 - (1 - CDR/100)^(1/12);
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  D = B MDR, the loans defaulting this period, liquidated at once (no
  recovery lag); f = P/B their scheduled share, so the scheduled principal
  received is P - f D; prepayments Y = (B - P) SMM;
  recovery R = D (1 - severity); loss L = D - R;
  B' = B - P - Y - (1 - f) D;
  principal collected = P - f D + Y + R.
Tranches: each class is due 100 % of the scheduled and prepaid principal
(P - f D + Y); the principal collected is paid A first, then B (pay
PRINCIPAL SEQUENTIAL A, B), each up to its class's due amount and its
balance. So A takes the scheduled and prepaid principal; B takes what A
leaves, recoveries included, while A is outstanding, and once A is retired
only the scheduled and prepaid principal (the recoveries are left to the
residual). Interest is each tranche's balance x 5.5/1200.
Losses: after the period's payments the bonds are written down to the
collateral left (ROOT WRITEDOWN_BAL SUBORD): A + B - B' comes off B first,
then off A. While A is outstanding the bonds pay out all the principal
collected and the writedown is the period's loss L; afterwards it is the
whole default D.

Output lines: "pool k principal liquidated recovered end_balance" and
"flow T k interest principal end_balance writedown".

With --fund S (figures_psa150_cdr1_sev40_rf20000.txt: S = 20000) the deal
also holds a reserve fund of S on B that covers its losses:

    Reserve_Fund "RF" ON TRANCHE "B" STARTING_BALANCE 20000 COVERS DELINQ LOSSES

It pays B each period's writedown as principal while it holds anything
(c = the smaller of the fund and B's writedown); B is still written down
by the whole amount, so every balance, and every later period, stays as
without the fund. Nothing is paid into the fund and it earns nothing.
Further lines: "fund k paid_out balance_after".
"""

import sys
import os

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS = 6.0
POOL, NLEFT, AGE = 9500000.0, 355, 5
PSA, CDR, SEV = 150.0, 1.0, 40.0
CPN = 5.5


def main():
    r = GROSS / 1200.0
    mdr = refmodel.mdr(CDR)
    bal = POOL
    a_bal, b_bal = 5500000.0, 4000000.0
    fund = float(sys.argv[sys.argv.index("--fund") + 1]) if "--fund" in sys.argv else None
    for k in range(1, NLEFT + 1):
        cpr = refmodel.psa_cpr(PSA, AGE + k)
        smm = min(refmodel.smm(cpr), 1.0 - mdr)
        p, d, f, y, end = refmodel.loss_month(bal, r, NLEFT - k + 1, smm, mdr, k == NLEFT)
        rec = d * (1.0 - SEV / 100.0)
        sched_prepaid = p - f * d + y
        print("pool %d %.10f %.10f %.10f %.10f" % (k, sched_prepaid + rec, d, rec, end))
        a_int, b_int = a_bal * CPN / 1200.0, b_bal * CPN / 1200.0
        a_prin = min(a_bal, sched_prepaid)
        b_prin = min(b_bal, sched_prepaid, sched_prepaid - a_prin + rec)
        a_bal -= a_prin
        b_bal -= b_prin
        # What the bonds owe beyond the collateral left is written down,
        # the subordinate class first.
        wd = max(a_bal + b_bal - end, 0.0)
        b_wd = min(wd, b_bal)
        a_wd = wd - b_wd
        a_bal -= a_wd
        b_bal -= b_wd
        covered = 0.0
        if fund is not None:
            covered = min(fund, b_wd)
            fund -= covered
        print("flow A %d %.10f %.10f %.10f %.10f" % (k, a_int, a_prin, a_bal, a_wd))
        print("flow B %d %.10f %.10f %.10f %.10f" % (k, b_int, b_prin + covered, b_bal, b_wd))
        if fund is not None:
            print("fund %d %.10f %.10f" % (k, covered, fund))
        bal = end


if __name__ == "__main__":
    main()
