#!/usr/bin/env python3
"""Expected figures of the thin deal with CASHFLOW REINVESTMENT AMOUNT
formulas (tests/data/thinra/, TEST1), computed independently of the engine.

The deal is the thin deal at issue (tests/data/thin/, mode 0, settlement
20200130): POOL1 10,000,000 at 6.0 gross, 0.5 servicing, 360 months, run
at a constant CPR, with the record
  CASHFLOW REINVESTMENT AMOUNT COLLECTION (100)
      COLLATERAL (COLLECTION * 0.001) CALL (25)
The formulas stand for the earnings at the reinvestment rate, so a host
rate changes nothing. In a payment month the collection account, holding
L when the period starts,
  1. earns the COLLECTION amount, 100;
  2. takes in the pool cash c;
  3. earns the COLLATERAL amount, 0.001 x what it then holds
     (L + 100 + c);
  4. earns the CALL amount, 25.
The period's reinvestment income is 100 + 0.001 (L + 100 + c) + 25, and the
account holds L + c + that income. A month without a payment takes in c
and earns nothing.

Pool month k, B the start balance, r = 6/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM; B' = B - P - Y,
  SMM = 1 - (1 - CPR)^(1/12); c = N + P + Y.

The monthly deal pays everything out each period (L = 0; the income is
the residual, paid to A as further interest). Prints "k c income after"
for periods 1 .. N.

--quarterly: the quarterly twin (tests/data/thinra/quarterly/, the deal of
tests/data/thinq/ with the same record): payment months 3, 6, ...; the
account keeps the cash of the months between (L) and is emptied in a
payment month. Prints "k L c income after".

Usage: expected_figures.py [--cpr PCT] [--periods N] [--quarterly]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS, SERV, N = 6.0, 0.5, 360
COLLECTION_AMT, COLLATERAL_FRAC, CALL_AMT = 100.0, 0.001, 25.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--periods", type=int, default=12)
    ap.add_argument("--quarterly", action="store_true")
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    r = GROSS / 1200.0
    bal = 10000000.0
    held = 0.0
    for k in range(1, a.periods + 1):
        pay = refmodel.level_payment(bal, r, N - k + 1)
        gi = bal * r
        ni = gi - bal * SERV / 1200.0
        p = pay - gi
        y = (bal - p) * smm
        c = ni + p + y
        paymonth = not a.quarterly or k % 3 == 0
        income = 0.0
        if paymonth:
            income = COLLECTION_AMT + COLLATERAL_FRAC * (held + COLLECTION_AMT + c) + CALL_AMT
        after = held + c + income
        if a.quarterly:
            print(f"{k} {held:.6f} {c:.6f} {income:.6f} {after:.6f}")
            held = 0.0 if paymonth else after
        else:
            print(f"{k} {c:.6f} {income:.6f} {after:.6f}")
        bal = bal - p - y


if __name__ == "__main__":
    main()
