#!/usr/bin/env python3
"""Expected figures of the thin deal with an interest-rate swap (tests/data/thinhedge/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The thin deal run at issue: tranches A 6,000,000 at 5.5 and B 4,000,000
at 4.0, paid principal sequentially A, B, and the
residual tranche R (its block the SURPLUS block), over one level-pay pool
POOL1 of 10,000,000 at 6.0 gross / 5.5 net over 360 months, settlement
20200130, first payment 20200225, payments on the 25th. The host's index
callback gives LIBOR_1MO a flat forecast (--index, 3.0).

The hedge "SWAP": the deal pays the leg PAYFIX, 3.5 % a year on A's
balance at the start of the period, and receives the leg RECFLT,
LIBOR_1MO on the same balance:
    PAYFIX = A x 3.5 / 1200, RECFLT = A x LIBOR_1MO / 1200.
The first rule pays the hedge from the collection account (after the
tranches' interest): the net amount PAYFIX - RECFLT leaves the deal; the
received leg is settled in full. The cash left after the rules is R's
interest:
    R = net interest - A's and B's interest - (PAYFIX - RECFLT).

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Net interest = Q 5.5/1200. Tranche interest = balance x coupon / 1200
(30/360, 30 days a period).

Usage: expected_figures.py [--cpr PCT] [--index PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
A_BAL, A_CPN = 6000000.0, 5.5
B_BAL, B_CPN = 4000000.0, 4.0
SWAP_FIXED = 3.5


def run(cpr, index):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    a, b = A_BAL, B_BAL
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        net = bal * NET / 1200.0
        pay = refmodel.level_payment(bal, r, left)
        p = pay - bal * r
        prin = p + (bal - p) * smm
        bal -= prin
        a_int, b_int = a * A_CPN / 1200.0, b * B_CPN / 1200.0
        payfix, recflt = a * SWAP_FIXED / 1200.0, a * index / 1200.0
        hedge_net = payfix - recflt
        a_prin = min(prin, a)
        b_prin = min(prin - a_prin, b)
        a -= a_prin
        b -= b_prin
        a = 0.0 if a < 0.0005 else a
        b = 0.0 if b < 0.0005 else b
        residual = net - a_int - b_int - hedge_net
        rows.append((k, date, (a_int, a_prin, a), (b_int, b_prin, b), (payfix, recflt, hedge_net), residual))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--index", type=float, default=3.0, help="the flat LIBOR_1MO forecast in percent (3)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    o = ap.parse_args()
    smm, rows = run(o.cpr, o.index)
    print("# CPR %.6g%%, SMM %.9f, LIBOR_1MO flat at %.6g" % (o.cpr, smm, o.index))
    if not o.data:
        for k, date, _, _, h, res in rows[:12]:
            print("%3d %d  hedge pays %12.2f receives %12.2f net %10.2f  R %10.2f" % (k, date, h[0], h[1], h[2], res))
        return
    for k, date, ta, tb, h, res in rows:
        print("flow A %d %d %.10f %.10f %.10f" % (k, date, ta[0], ta[1], ta[2]))
        print("flow B %d %d %.10f %.10f %.10f" % (k, date, tb[0], tb[1], tb[2]))
        print("hedge %d %d %.10f %.10f %.10f" % (k, date, h[0], h[1], h[2]))
        print("residual %d %d %.10f" % (k, date, res))


if __name__ == "__main__":
    main()
