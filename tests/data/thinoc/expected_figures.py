#!/usr/bin/env python3
"""Expected figures of the over-collateralised thin deal (TEST1), computed
independently. Standard formulas only; no engine code. Not part of the
build: the engine's tests paste the numbers printed here.

The deal: tranches A 6,000,000 and B 3,000,000 at 5.5 (30/360), paid
sequentially from one level-pay pool POOL1 of 10,000,000 at 6.0 gross /
0.5 servicing over 360 months, at issue (settlement 20200130, first
payment 20200225). The pool's principal (scheduled + prepaid) retires the
bonds before the pool ends; the pool runs on for its remaining months.

Pool month k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM; B' = B - P - Y, SMM = 1 - (1 - CPR)^(1/12).

Prints: the month in which B is retired, the pool's balance at the end of
that month and of a few later months, and the pool's last month.
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS = 6.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpr", type=float, default=6.0)
    args = ap.parse_args()
    smm = refmodel.smm(args.cpr)
    r = GROSS / 1200.0
    bal, n, bonds = 10000000.0, 360, 9000000.0
    ends, retired = [], None
    for k in range(1, n + 1):
        p, y = refmodel.level_pay_month(bal, r, n - k + 1, smm)
        bal = 0.0 if k == n else bal - p - y
        bonds -= p + y
        if retired is None and bonds <= 0.005:
            retired = k
        ends.append(bal)
    print("bonds retired in month %d" % retired)
    for k in (retired, retired + 1, retired + 12, n - 1):
        print("pool balance after month %d: %.6f" % (k, ends[k - 1]))
    print("last month %d" % n)


if __name__ == "__main__":
    main()
