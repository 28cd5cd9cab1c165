#!/usr/bin/env python3
"""Expected figures of the thin deal that owes a principal due (tests/data/princdue/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output (figures_cpr6.txt, and
figures_unpaid_cpr6.txt from --unpaid 2345.67).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0) with
tranches A 6,000,000 and B 4,000,000, both at 5.0 (30/360), and the
residual tranche R (its block the SURPLUS block), over one level-pay pool
POOL1 of 10,000,000 at 6.0 gross / 5.5 net over 360 months, settlement
20200130, first payment 20200225, payments on the 25th. The rules are

    pay : PRINCIPAL SEQUENTIAL ( "A", "B" )
    from : CASH_ACCOUNT ( 100. )
    pay : EXPENSE ( "PRINCDUE" )

after the bonds' coupons. The expense PRINCDUE (PAY_BY RULES) falls due
each month on the collateral balance Q at the start of the month (the
deal's formula reads the bonds' balances, which in this pass-through deal
are Q):

    due = Q x 0.45 / 1200.

The bonds get all of the pool's principal, so the second rule has the
excess interest of the collection, cash = Q x (5.5 - 5.0) / 1200. With U
the amount left unpaid before the month (the EXPENSE record's UNPAID_AMT,
0 unless given), the rule pays

    paid = min(U + due, cash),   U' = U + due - paid.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).

Prints "due <k> <Q> <due> <cash> <paid> <unpaid after>" for periods 1 .. N.

Usage: expected_figures.py [--cpr PCT] [--unpaid U] [--periods N]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS = 6.0
NET = 5.5
COUPON = 5.0
DUE_PCT = 0.45
POOL = 10000000.0
TERM = 360


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--unpaid", type=float, default=0.0)
    ap.add_argument("--periods", type=int, default=12)
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    r = GROSS / 1200.0
    bal = POOL
    unpaid = a.unpaid
    print("# CPR %.6g%%, SMM %.9f, unpaid before period 1 %.2f" % (a.cpr, smm, a.unpaid))
    for k in range(1, a.periods + 1):
        left = TERM - k + 1
        due = bal * DUE_PCT / 1200.0
        cash = bal * (NET - COUPON) / 1200.0
        paid = min(unpaid + due, cash)
        unpaid = unpaid + due - paid
        print("due %d %.10f %.10f %.10f %.10f %.10f" % (k, bal, due, cash, paid, unpaid))
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        bal -= p + y


if __name__ == "__main__":
    main()
