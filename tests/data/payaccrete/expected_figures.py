#!/usr/bin/env python3
"""Expected figures of the payaccrete fixture deal (an accrual tranche Z accreting through a payment-rule script), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0) with
tranche B replaced by the accrual tranche Z: A 6,000,000 and Z 4,000,000,
both at 5.5, over one level-pay pool POOL1 of 10,000,000 at 6.0 gross /
5.5 net over 360 months, settlement 20200130, first payment 20200225,
payments on the 25th. The payment rules are one script:

    {
      ACCRETE BLOCK ("Z") AMOUNT 10000;
      CLASSIC {
    pay : PRINCIPAL SEQUENTIAL ( "A", "Z" )
      }
    }

Each period Z is paid its interest I_Z = Z 5.5/1200 like any tranche; the
script then adds C = min(I_Z, 10000) of it to Z's balance: Z's principal
flow is -C and the cash C returns to the collection account (Z has no
class), where it joins the collateral principal. The classic rule pays
that sum to A up to its balance, the rest to Z up to its balance.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Tranche interest = start balance x 5.5/1200. WAL = sum t_k Prin_k /
sum Prin_k over the tranche's principal flows (Z's negative accretion
flows included), t_k the 30/360 years from the settlement to payment k.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

GROSS = 6.0
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
COUPON = 5.5
CAP = 10000.0


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    a_bal, z_bal = 6000000.0, 4000000.0
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        ia, iz = a_bal * COUPON / 1200.0, z_bal * COUPON / 1200.0
        acc = max(0.0, min(iz, CAP))
        z_bal += acc
        cash = prin + acc
        pa = min(cash, a_bal)
        pz = min(cash - pa, z_bal)
        a_bal -= pa
        z_bal -= pz
        if a_bal < 0.0005:
            a_bal = 0.0
        if z_bal < 0.0005:
            z_bal = 0.0
        rows.append((k, date, [(ia, pa, a_bal), (iz, pz - acc, z_bal)]))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.cpr)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    times = [days_30_360(SETTLE, date) / 360.0 for _, date, _ in rows]
    for i, name in enumerate(("A", "Z")):
        prin = [tr[i][1] for _, _, tr in rows]
        wal = sum(t * p for p, t in zip(prin, times)) / sum(prin)
        print("%s wal %.10f" % (name, wal))
        if a.data:
            for k, date, tr in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))


if __name__ == "__main__":
    main()
