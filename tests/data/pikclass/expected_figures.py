#!/usr/bin/env python3
"""Expected figures of the deal whose subordinate class pays in kind (tests/data/pikclass/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_cpr40.txt).

The deal is run at issue (mode 0), settlement 20200130, first payment
20200225, payments on the 25th, over one level-pay pool POOL1 of
10,000,000 at 6.0 gross / 5.5 net over 360 months. Tranche A (class
SENIOR) holds 6,000,000 at 7.0, tranche B (class SUB, whose interest
shortfall earns interest AS_BALANCE: a PIK class) 4,000,000 at 4.0, both
30/360. The rules are

    pay : CLASS INTEREST SEQUENTIAL ( "SENIOR", "SUB" )
    pay : CLASS PRINCIPAL SEQUENTIAL ( "SENIOR", "SUB" )
    from : CASH_ACCOUNT ( 100. )
    pay : CLASS INTSHORT SEQUENTIAL ( "SUB" )

Pool period k, Q the start balance, r = 6.0 / 1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q 5.5 / 1200;
  P = payment - Q r; Y = (Q - P) SMM; principal = P + Y,
  SMM = 1 - (1 - CPR)^(1/12).
Bonds, with a the balance of A, b that of B (its capitalised interest
in it) and s the interest shortfall B carries, all at the start:
  A's interest a 7 / 1200 is paid in full; what is left, L = I - a 7/1200;
  B's interest due d = b 4 / 1200; paid min(d, L); L is reduced by it;
  the principal goes to A (it never pays down here);
  the INTSHORT rule pays B from what is left: u = min(L, s, b), as
    principal (B's balance falls by u, s by u);
  B's unpaid interest of the period c = d - paid is added to s and to b.
Prints "pik <k> <b end> <min(b end, s end)> <u> <c>" for periods 1 .. N:
B's balance, the part of it that is interest paid in kind, the interest
settled through the balance in the period and the period's shortfall.

Usage: expected_figures.py [--cpr PCT] [--periods N]
"""

import argparse

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
A_BAL, A_CPN = 6000000.0, 7.0
B_BAL, B_CPN = 4000000.0, 4.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=40.0)
    ap.add_argument("--periods", type=int, default=12)
    a = ap.parse_args()
    smm = 1.0 - (1.0 - a.cpr / 100.0) ** (1.0 / 12.0)
    r = GROSS / 1200.0
    q, abal, bbal, short = POOL, A_BAL, B_BAL, 0.0
    print("# CPR %.6g%%, SMM %.12f" % (a.cpr, smm))
    for k in range(1, a.periods + 1):
        left = q * NET / 1200.0 - abal * A_CPN / 1200.0
        due = bbal * B_CPN / 1200.0
        paid = min(due, left)
        left -= paid
        pay = q * r / (1.0 - (1.0 + r) ** (-(TERM - k + 1)))
        p = pay - q * r
        y = (q - p) * smm
        prin = p + y
        abal -= prin
        q -= prin
        unpik = min(left, short, bbal)
        bbal -= unpik
        short -= unpik
        cur = due - paid
        short += cur
        bbal += cur
        print("pik %d %.10f %.10f %.10f %.10f" % (k, bbal, min(bbal, short), unpik, cur))


if __name__ == "__main__":
    main()
