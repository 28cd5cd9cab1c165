#!/usr/bin/env python3
"""Expected reinvestment figures of the thin deal whose reserve fund is
reinvested AS_COLLECTION (tests/data/thinac/, TEST1), computed independently
of the engine.

The deal is the reinvesting thin deal of tests/data/thinrv/ (POOL1
10,000,000 at 6.0 gross, 0.5 servicing, 360 months, CF_REINV_NDAYS 15,
mode 0, settlement 20200130, a host reinvestment rate of 3 % a year on
30/360) with a reserve fund RF of 100,000 that no rule pays into, no loss
draws and that is reinvested AS_COLLECTION: its balance earns at the
collection account's rate for the collection account, while the fund
keeps its balance.

The fund earns from one month before the pay date, but not before the
deal's settlement:
  period 1 (pay date 20200225): 20200130 .. 20200225 = 25 days (30/360),
      F = 100,000 x 0.03 x 25 / 360;
  later periods: 30 days, F = 100,000 x 0.03 x 30 / 360 = 250.
The pool cash c of pool month k (as in tests/data/thinrv/expected_figures.py)
earns R = 15 x c x 0.03 / 360. The monthly deal pays everything out, so
the account earns nothing on its own balance. The period's reinvestment
income is F + R.

Prints, for periods 1 .. N, "k c F R" (to 1e-6).

Usage: expected_figures.py [--cpr PCT] [--periods N]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS, SERV, N, RATE, DAYS, FUND = 6.0, 0.5, 360, 3.0, 15, 100000.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--periods", type=int, default=12)
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    r = GROSS / 1200.0
    bal = 10000000.0
    for k in range(1, a.periods + 1):
        pay = refmodel.level_payment(bal, r, N - k + 1)
        gi = bal * r
        ni = gi - bal * SERV / 1200.0
        p = pay - gi
        y = (bal - p) * smm
        c = ni + p + y
        fund_days = 25 if k == 1 else 30
        f = FUND * RATE * 0.01 * fund_days / 360.0
        reinv = DAYS * c * RATE * 0.01 / 360.0
        print(f"{k} {c:.6f} {f:.6f} {reinv:.6f}")
        bal = bal - p - y


if __name__ == "__main__":
    main()
