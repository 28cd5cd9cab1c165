#!/usr/bin/env python3
"""Expected figures of the share-weighted fixture deal (pctweight), computed
independently. Standard library only; no engine code.

The deal holds POOL1 whole (10,000,000 at 5.5 net, 0.5 servicing, 360
months) and a 40 % share (PCT 40 40) of POOL2 (2,000,000 at 6.5 net, 0.5
servicing, 360 months), both level-pay, at issue (settlement 20200130).
#WAC weights each loan's net rate by the deal's share of its balance at
the period start, #WCUR by the share of its balance at the period end.

Each loan, period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM with SMM = 1 - (1 - CPR)^(1/12); B' = B - P - Y.
The variable's accumulated value of period k is sum(w x netrate) and its
weight sum(w), w = share x balance.

Usage: expected_figures.py [--cpr PCT]   (the test runs at 6 % CPR)
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

LOANS = [  # (balance, net rate, servicing, share)
    (10000000.0, 5.5, 0.5, 1.0),
    (2000000.0, 6.5, 0.5, 0.4),
]


def balances(bal, gross, smm, periods, n=360):
    """Start and end balances of periods 1 .. periods."""
    out = []
    r = gross / 1200.0
    for k in range(1, periods + 1):
        left = n - k + 1
        pmt = refmodel.level_payment(bal, r, left)
        p = pmt - bal * r
        y = (bal - p) * smm
        end = bal - p - y
        out.append((bal, end))
        bal = end
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpr", type=float, default=6.0)
    args = ap.parse_args()
    smm = refmodel.smm(args.cpr)
    for k in (1, 2):
        prev_a = prev_w = cur_a = cur_w = 0.0
        for bal, net, serv, share in LOANS:
            start, end = balances(bal, net + serv, smm, k)[k - 1]
            prev_a += share * start * net
            prev_w += share * start
            cur_a += share * end * net
            cur_w += share * end
        print(f"period {k}: WAC value {prev_a:.6f} weight {prev_w:.6f} rate {prev_a / prev_w:.12f}; "
              f"WCUR value {cur_a:.6f} weight {cur_w:.6f} rate {cur_a / cur_w:.12f}")


if __name__ == "__main__":
    main()
