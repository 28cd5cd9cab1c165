#!/usr/bin/env python3
"""Expected reinvestment figures of the thin deal with reinvestment on
(tests/data/thinrv/, TEST1), computed independently of the engine.

The deal is the thin deal at issue (tests/data/thin/, mode 0, settlement
20200130): POOL1 10,000,000 at 6.0 gross, 0.5 servicing, 360 months, run
at a constant CPR; DEFINE SETTINGS CASHFLOW_REINVESTMENT_ALLOWED YES and
CF_REINV_NDAYS 15; the host gives one reinvestment rate, 3 % a year.

Pool month k, B the start balance, r = 6/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM; B' = B - P - Y,
  SMM = 1 - (1 - CPR)^(1/12).
The period's pool cash is c = N + P + Y. It waits 15 days for the deal's
pay date and earns there, on the 30/360 day count of the reinvestment rate
(no CF_REINV_DAYCOUNT): R = 15 x c x 0.03 / 360.
Besides, what the collection account holds when the period starts earns one
month (30 days): E = L x 0.03 x 30 / 360 = L x 0.0025.

Prints, for periods 1 .. N, "k c R" (c and R to 1e-6).

--quarterly: the quarterly twin (tests/data/thinrv/quarterly/, the deal of
tests/data/thinq/ with the same two settings): payment months 3, 6, ...;
the account keeps the cash of the months between and pays everything out
in a payment month (the residual goes to A). Month k starts with L (0 after
a payment month), earns E = L x 0.0025, takes in c and earns R on it:
L' = L + E + c + R. Prints "k L E c R L'" (figures_quarterly_cpr6.txt).

Usage: expected_figures.py [--cpr PCT] [--periods N] [--quarterly]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS, SERV, N, RATE, DAYS = 6.0, 0.5, 360, 3.0, 15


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
        reinv = DAYS * c * RATE * 0.01 / 360.0
        if a.quarterly:
            e = held * RATE * 0.01 * 30 / 360.0
            after = held + e + c + reinv
            print(f"{k} {held:.6f} {e:.6f} {c:.6f} {reinv:.6f} {after:.6f}")
            held = 0.0 if k % 3 == 0 else after
        else:
            print(f"{k} {c:.6f} {reinv:.6f}")
        bal = bal - p - y


if __name__ == "__main__":
    main()
