#!/usr/bin/env python3
"""Expected figures of the deal with a hedged interest strip (tests/data/hedgefml/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output with --data (figures_cpr6.txt).

The deal at issue: tranches A 5,876,543.21 at 5.5 and B 4,000,000 at 4.0,
paid principal sequentially A, B, over one level-pay pool POOL1 of
9,876,543.21 at 6.0 gross / 5.5 net over 360 months, settlement 20200130,
first payment 20200225. X is a strip at 0.5 whose notional is
NOTIONAL WITH FORMULA BBAL("A") * 0.39094: each period 0.39094 of A's
balance at the start of the period; its block line writes 2,297,384.56,
a little more than that share at issue (5,876,543.21 x 0.39094 =
2,297,375.80).

The hedge STRIP has no BALANCE of its own and its first leg is
OPTIMAL_INTPMT on X. X has one block whose notional is a formula, so the
hedge takes, as if written, BALANCE STARTING with X's written balance and
BALANCE NOTIONAL WITH FORMULA BEGIN with X's formula: the hedge's pseudo
tranche starts at 2,297,384.56, not at the formula's value.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); P = payment - Q r;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
X's interest = 0.39094 x A's start balance x 0.5 / 1200 (30/360).

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
POOL = 9876543.21
TERM = 360
FIRST = 20200225
A_BAL = 5876543.21
B_BAL = 4000000.0
X_SHARE, X_CPN, X_WRITTEN = 0.39094, 0.5, 2297384.56


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal, a, b = POOL, A_BAL, B_BAL
    rows = []
    for k in range(1, TERM + 1):
        left = TERM - k + 1
        pay = refmodel.level_payment(bal, r, left)
        p = pay - bal * r
        prin = p + (bal - p) * smm
        x_int = a * X_SHARE * X_CPN / 1200.0
        a_prin = min(prin, a)
        b_prin = min(prin - a_prin, b)
        a, b, bal = a - a_prin, b - b_prin, bal - prin
        a = 0.0 if a < 0.0005 else a
        rows.append((k, add_months(FIRST, k - 1), x_int))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print the figures to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.cpr)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    print("# X's formula at issue %.2f, its written balance %.2f" % (A_BAL * X_SHARE, X_WRITTEN))
    print("hedge_origbal %.2f" % X_WRITTEN)
    if a.data:
        for k, date, x_int in rows:
            print("x_interest %d %d %.10f" % (k, date, x_int))


if __name__ == "__main__":
    main()
