#!/usr/bin/env python3
"""Expected figures of the fixture deal unmodnetrate, computed independently.
Standard library only; no engine code.

The deal holds POOL1 (10,000,000 at 5.5 net, 0.5 servicing, 360 months)
and POOL2 (2,000,000 at 6.5 net, 0.5 servicing, 360 months), both
level-pay and whole, at issue (settlement 20200130), with the setting
USE_UNMODIFIED_COUPON_FOR_OPTINT: COLL_NETRATE reads the coupons before
modification (no modification here, so the loans' net rates) weighted by
the start balances, COLL_GROSSRATE the same plus the 0.5 servicing.

Each loan, period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM with SMM = 1 - (1 - CPR)^(1/12); B' = B - P - Y.

Usage: expected_figures.py [--cpr PCT]   (the test runs at 6 % CPR)
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

LOANS = [  # (balance, net rate, servicing, interest share)
    (10000000.0, 5.5, 0.5, 1.0),
    (2000000.0, 6.5, 0.5, 1.0),
]


def start_balances(bal, gross, smm, periods, n=360):
    out = []
    r = gross / 1200.0
    for k in range(1, periods + 1):
        pmt = refmodel.level_payment(bal, r, n - k + 1)
        p = pmt - bal * r
        out.append(bal)
        bal = bal - p - (bal - p) * smm
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpr", type=float, default=6.0)
    args = ap.parse_args()
    smm = refmodel.smm(args.cpr)
    starts = [start_balances(b, net + serv, smm, 12) for b, net, serv, _ in LOANS]
    for k in (1, 2, 6, 12):
        coupon = sum(s[k - 1] * net * share / 1200.0 for s, (_, net, _, share) in zip(starts, LOANS))
        bal = sum(s[k - 1] for s in starts)
        net = coupon / bal * 1200.0
        print(f"period {k}: net rate {net:.12f} gross rate {net + 0.5:.12f}")


if __name__ == "__main__":
    main()
