#!/usr/bin/env python3
"""Expected figures of the thin deal paying two tranches together (tests/data/thinpr/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_prorata_cpr6.txt:
--variant prorata; figures_ratio_cpr6.txt: --variant ratio).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0) with
three tranches: A 5,000,000, B 3,000,000 and C 2,000,000 at 5.5, one
level-pay pool POOL1 of 10,000,000 at 6.0 gross / 0.5 servicing over 360
months, settlement 20200130, first payment 20200225, payments on the 25th.
Each period's principal P is paid by two rules; the second is

    pay : PRINCIPAL SEQUENTIAL ( "C" )      (C takes what is left, up to its balance)

and the first is, by variant:

  prorata:  pay : PRINCIPAL PRO_RATA ( "A", "B" )
      With a, b the balances before the payment, A is offered a/(a+b) P and
      B b/(a+b) P, each taking at most its balance.
  ratio:    pay : PRINCIPAL RATIO ( 60, "A" ; 40, "B" )
      factor f = min(P, a/0.6, b/0.4); A is offered 0.6 f and B 0.4 f.
      What is left is then offered to the clean-up list, the rule's blocks
      in reverse order (B, then A), each taking at most its balance.

Pool period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Tranche interest = balance 5.5/1200.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement to payment k.

Usage: expected_figures.py [--variant prorata|ratio] [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

GROSS = 6.0
TRANCHE_CPN = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
TRANCHES = [("A", 5000000.0), ("B", 3000000.0), ("C", 2000000.0)]


def split_ab(variant, p, a, b):
    """What A and B take of the principal p."""
    if variant == "prorata":
        return tuple(refmodel.pro_rata(p, [a, b]))
    f = min(p, a / 0.6, b / 0.4)
    pa, pb = 0.0, 0.0
    if f >= 0.0005:
        pa, pb = min(0.6 * f, a), min(0.4 * f, b)
    left = p - pa - pb
    # The clean-up: B first, then A.
    if left >= 0.0005 and b - pb >= 0.0005:
        t = min(left, b - pb)
        pb += t
        left -= t
    if left >= 0.0005 and a - pa >= 0.0005:
        pa += min(left, a - pa)
    return pa, pb


def run(variant, cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b in TRANCHES]
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        ints = [b * TRANCHE_CPN / 1200.0 for b in bals]
        pa, pb = split_ab(variant, prin, bals[0], bals[1])
        pc = min(prin - pa - pb, bals[2])
        paid = [pa, pb, pc]
        for i in range(3):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        rows.append((k, date, [(ints[i], paid[i], bals[i]) for i in range(3)]))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--variant", choices=["prorata", "ratio"], default="prorata")
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.variant, a.cpr)
    print("# %s, CPR %.6g%%, SMM %.9f" % (a.variant, a.cpr, smm))
    times = [days_30_360(SETTLE, date) / 360.0 for _, date, _ in rows]
    for i, (name, _) in enumerate(TRANCHES):
        prin = [tr[i][1] for _, _, tr in rows]
        wal = sum(t * p for p, t in zip(prin, times)) / sum(prin)
        print("%s wal %.10f" % (name, wal))
        if a.data:
            for k, date, tr in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))


if __name__ == "__main__":
    main()
