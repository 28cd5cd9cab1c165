#!/usr/bin/env python3
"""Expected figures of the fixture resecloss, computed independently.
Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_psa150_cdr1_sev40.txt).

TEST1 is the loss-modelling thin deal of tests/data/thinloss (a WHOLE_LOAN
deal, A FIX_SEN 5,500,000 and B FIX_JUN 4,000,000 in its June 2020 update,
one loan of 9,500,000 at 6.0 gross / 0.5 servicing, 355 months left, loan
age 5), run at 150 PSA with defaults at a constant 1 CDR and 40 % severity.
Its formulas (tests/data/thinloss/expected_figures.py), pool period k, B
the start balance, r = 6/1200, n = 355:
  CPR = 1.5 x 0.2 % x min(5 + k, 30); SMM = 1 - (1 - CPR)^(1/12);
  MDR = 1 - (1 - 0.01)^(1/12); payment = B r / (1 - (1 + r)^-(n - k + 1));
  P = payment - B r; D = B MDR; f = P/B; Y = (B - P) SMM;
  B' = B - P - Y - (1 - f) D; R = 0.6 D;
  A takes the scheduled and prepaid principal P - f D + Y, B what A leaves
  with the recoveries; then the bonds are written down to B', B first.

RESECL (a WHOLE_LOAN deal, so it keeps its groups' performing balances)
holds 2,500,000 of TEST1's B (4,000,000 original: a fraction 0.625 of the
tranche) with a principal share of 62.37 % (PCT 62.37 100). The balance
its group gets, period by period, is 0.6237 x 0.625 x B's balance; the
pool is a tranche, all of it performing, so the group's performing balance
is the same amount.

WLPCT is TEST1 itself with a principal share of 62.37 % on its loan (and
tranches of 62.37 % of TEST1's): its group's balance and performing
balance are 0.6237 x B' (the loan's defaults are liquidated at once, so
all of its balance performs).

Period 0 is the state at the start: 0.6237 x 0.625 x 4,000,000 =
1,559,250 and 0.6237 x 9,500,000 = 5,925,150.

Output lines: "resecl k balance performing" and "wlpct k balance
performing", k = 0 .. 355.
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS = 6.0
POOL, NLEFT, AGE = 9500000.0, 355, 5
PSA, CDR, SEV = 150.0, 1.0, 40.0
PCT = 62.37
HOLDING = 2500000.0 / 4000000.0


def main():
    r = GROSS / 1200.0
    mdr = refmodel.mdr(CDR)
    bal = POOL
    a_bal, b_bal = 5500000.0, 4000000.0
    share = PCT / 100.0
    res = [share * HOLDING * b_bal]
    wl = [share * bal]
    for k in range(1, NLEFT + 1):
        cpr = refmodel.psa_cpr(PSA, AGE + k)
        smm = min(refmodel.smm(cpr), 1.0 - mdr)
        p, d, f, y, end = refmodel.loss_month(bal, r, NLEFT - k + 1, smm, mdr, k == NLEFT)
        rec = d * (1.0 - SEV / 100.0)
        sched_prepaid = p - f * d + y
        a_prin = min(a_bal, sched_prepaid)
        b_prin = min(b_bal, sched_prepaid, sched_prepaid - a_prin + rec)
        a_bal -= a_prin
        b_bal -= b_prin
        wd = max(a_bal + b_bal - end, 0.0)
        b_wd = min(wd, b_bal)
        a_bal -= wd - b_wd
        b_bal -= b_wd
        bal = end
        res.append(share * HOLDING * b_bal)
        wl.append(share * bal)
    for k, x in enumerate(res):
        print("resecl %d %.10f %.10f" % (k, x, x))
    for k, x in enumerate(wl):
        print("wlpct %d %.10f %.10f" % (k, x, x))


if __name__ == "__main__":
    main()
