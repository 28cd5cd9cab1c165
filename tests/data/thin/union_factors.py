#!/usr/bin/env python3
"""Aggregate-union factor of the thin fixture deal (TEST1) in
payment-to-payment mode, computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output (union_factors.txt) as data.

The deal at its update month (mode 1): POOL1, original balance 10,000,000
at factor 0.95 (9,500,000) with 355 months left, level-pay at 6.0 gross,
full share, paid month by month at a constant SMM = 1 - (1 - CPR)^(1/12).
The pool is the only member of its default union. No default assumption
resets the union, so its base stays the pool's balance at period 0,
9,500,000, and after month k

  factor_k = B_k / 9,500,000,    original factor_k = B_k / 10,000,000,

B_k the pool's balance after month k: with r = gross/1200 and n the
remaining term, payment = B r / (1 - (1 + r)^-(n - k + 1)), scheduled
principal P = payment - B r, prepaid Y = (B - P) SMM, B' = B - P - Y.

Usage: union_factors.py [--cpr PCT] [--months N]

union_factors.txt is this script's output without options.
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS = 6.0
ORIG = 10000000.0
FACTOR = 0.95
TERM = 355


def balances(bal, n, smm, months):
    r = GROSS / 1200.0
    out = [bal]
    for k in range(1, months + 1):
        left = n - k + 1
        pay = refmodel.level_payment(bal, r, left)
        p = pay - bal * r
        bal = bal - p - (bal - p) * smm
        out.append(bal)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--months", type=int, default=36, help="months to print (36)")
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    bals = balances(ORIG * FACTOR, TERM, smm, a.months)
    print("# CPR %.6g%%, SMM %.12f" % (a.cpr, smm))
    print("# month factor orig_factor")
    for k in range(1, a.months + 1):
        print("%d %.12f %.12f" % (k, bals[k] / bals[0], bals[k] / ORIG))


if __name__ == "__main__":
    main()
