#!/usr/bin/env python3
"""Expected figures of the written-down-balance interest deal
(tests/data/wdbalint/, TEST1) at 150 PSA with defaults at a constant 1 CDR,
40 % of each default lost, computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_psa150_cdr1_sev40.txt).

The deal is the loss-modelling thin deal (tests/data/thinloss/) with two
changes: B pays 5.0 (A still 5.5, the pool 5.5 net), so the collateral's
interest leaves B's balance x 0.5 % a year in the cash; and class SUB is
CALC_WDBALINT, with a first rule that pays it from the cash:

    from : CASH_ACCOUNT ( 100 )
    pay : CLASS WDBALINT SEQUENTIAL ( "SUB" )

The pool, the principal rules and the writedowns are those of
tests/data/thinloss: after the period's payments the bonds are written down
to the collateral left, B first.

W, B's written-down balance, is the sum of B's writedowns of the earlier
periods (none in the update month: B's factor is 1). In each period B is due
the interest on W at its coupon for the period, W x 5.0/1200 (30/360: the
unit amount is B's interest of the period over its balance). The first rule
pays it, as interest, from the period's cash (the pool's interest at 5.5 net
on its start balance, the scheduled and prepaid principal and the
recoveries); the class waterfall then pays A's and B's coupons, A's
principal and B's up to its class's due and its balance from what is left,
and anything beyond stays in the deal. While W is small the writedown
interest comes out of the 0.5 % the collateral's interest leaves over B's
coupon, and B takes the rest as principal; once it grows past that, B's
principal is cut by the difference.

Output lines: "flow T k interest principal end_balance writedown" and
"wdbalint k W due paid".
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS = 6.0
POOL, NLEFT, AGE = 9500000.0, 355, 5
PSA, CDR, SEV = 150.0, 1.0, 40.0
CPN_A, CPN_B = 5.5, 5.0


def main():
    r = GROSS / 1200.0
    mdr = refmodel.mdr(CDR)
    bal = POOL
    a_bal, b_bal = 5500000.0, 4000000.0
    w = 0.0
    for k in range(1, NLEFT + 1):
        cpr = refmodel.psa_cpr(PSA, AGE + k)
        smm = min(refmodel.smm(cpr), 1.0 - mdr)
        p, d, f, y, end = refmodel.loss_month(bal, r, NLEFT - k + 1, smm, mdr, k == NLEFT)
        rec = d * (1.0 - SEV / 100.0)
        sched_prepaid = p - f * d + y
        due = w * CPN_B / 1200.0 if b_bal > 0.005 else 0.0
        a_bal_start, b_bal_start = a_bal, b_bal
        cash = bal * (GROSS - 0.5) / 1200.0 + sched_prepaid + rec
        wdbalint = min(due, cash)
        cash -= wdbalint + a_bal * CPN_A / 1200.0 + b_bal * CPN_B / 1200.0
        a_prin = min(a_bal, sched_prepaid, cash)
        b_prin = max(min(b_bal, sched_prepaid, cash - a_prin), 0.0)
        a_bal -= a_prin
        b_bal -= b_prin
        wd = max(a_bal + b_bal - end, 0.0)
        b_wd = min(wd, b_bal)
        a_wd = wd - b_wd
        a_bal -= a_wd
        b_bal -= b_wd
        a_int = a_bal_start * CPN_A / 1200.0
        b_int = b_bal_start * CPN_B / 1200.0 + wdbalint
        print("flow A %d %.10f %.10f %.10f %.10f" % (k, a_int, a_prin, a_bal, a_wd))
        print("flow B %d %.10f %.10f %.10f %.10f" % (k, b_int, b_prin, b_bal, b_wd))
        print("wdbalint %d %.10f %.10f %.10f" % (k, w, due, wdbalint))
        w += b_wd
        bal = end


if __name__ == "__main__":
    main()
