#!/usr/bin/env python3
"""Credit support of the two-group PRORATA_BY_GROUP deal (PBGSUPP), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output (credsupp_cpr6.txt: --cpr 6).

The deal: group 1 holds LOAN1 3,250,000 and LOAN2 2,750,000 (6.0 gross,
360 months), group 2 LOAN3 2,350,000 and LOAN4 1,650,000 (6.5 gross, 240
months), all level-pay. A1 (5,712,500) is tied to group 1 and A2
(3,862,000) to group 2, under ROOT WRITEDOWN_BAL PRORATA_BY_GROUP (the
by-group loss method, the default). The rules pay interest only, so each
group's overcollateralisation OC_g = collateral_g - its bond shrinks as
its loans amortise and prepay (CPR); group 2's, on the shorter loans,
turns negative from period 5.

Nothing ranks below A1 or A2 in the tree, and while the groups' cushions
sum to a positive amount the loss simulation over the groups finds no
loss beyond them, so each tranche's support is its own group's OC over
its group's collateral (the basis):

    A_g: 100 * OC_g / collateral_g

Printed from the issue (period 0) up to the last period in which OC_1 +
OC_2 is positive. Pool period k, B the start balance, r = gross/1200, n the
term: payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
Y = (B - P) SMM; B' = B - P - Y; SMM = 1 - (1 - CPR)^(1/12).
Lines read "support <tranche> <period> <percent>".
"""
import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

LOANS = {1: [(3250000.0, 6.0, 360), (2750000.0, 6.0, 360)],
         2: [(2350000.0, 6.5, 240), (1650000.0, 6.5, 240)]}
BONDS = {1: ("A1", 5712500.0), 2: ("A2", 3862000.0)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    loans = {g: [list(x) for x in v] for g, v in LOANS.items()}
    k = 0
    while True:
        coll = {g: sum(b for b, _, _ in v) for g, v in loans.items()}
        oc = {g: coll[g] - BONDS[g][1] for g in coll}
        if oc[1] + oc[2] <= 0:
            break
        for g in (1, 2):
            print("support %s %d %.6f" % (BONDS[g][0], k, 100.0 * oc[g] / coll[g]))
        k += 1
        for v in loans.values():
            for x in v:
                b, gross, n = x
                r = gross / 1200.0
                pay = refmodel.level_payment(b, r, n - k + 1)
                p = pay - b * r
                y = (b - p) * smm
                x[0] = b - p - y


if __name__ == "__main__":
    main()
