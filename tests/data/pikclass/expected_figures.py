#!/usr/bin/env python3
"""Expected figures of the three-class deal whose last class pays in kind (tests/data/pikclass/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_cpr6.txt).

The deal is the deal of tests/data/thinabc/ (see its expected_figures.py
for the pool and the rules) with one change: class SUB (tranche C,
500,000 at 8.0) earns interest on its interest shortfall AS_BALANCE: a
PIK class. Each period the collection (the pool's net interest and its
principal) goes down the SUBORD root in order SENIOR, MEZZ, SUB, each
class taking its interest, its interest shortfall, then its principal up
to its allocation (100 %, 100 % and 200 % of the pool's principal, cut to
the balance). For C:
  its coupon is due on its whole balance b, which carries the shortfall
    s paid in kind: d = b 8 / 1200; it gets min(d, what is left);
  the INTSHORT rule pays s back from what is left, u = min(left, s, b),
    as principal: b and s fall by u;
  its principal up to min(200 % of the pool's principal, b);
  the unpaid coupon c = d - paid (0 within +-0.005) is added to s and b.
Prints "pik <k> <b end> <min(b end, s end)> <u> <c>" for each period
while C is outstanding: C's balance, the part of it that is interest paid
in kind, the interest settled through the balance in the period and the
period's shortfall.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q 5.5 / 1200;
  P = payment - Q r; Y = (Q - P) SMM; principal = P + Y,
  SMM = 1 - (1 - CPR)^(1/12).

Usage: expected_figures.py [--cpr PCT] [--periods N]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
TRANCHES = [(9350000.0, 5.0), (150000.0, 5.0), (500000.0, 8.0)]
ALLOC_PCT = (100.0, 100.0, 200.0)
PIK = 2


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--periods", type=int, default=360)
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    r = GROSS / 1200.0
    q = POOL
    bals = [b for b, _ in TRANCHES]
    short = 0.0
    print("# CPR %.6g%%, SMM %.12f" % (a.cpr, smm))
    for k in range(1, a.periods + 1):
        if bals[PIK] < 0.0005:
            break
        cash_int = q * NET / 1200.0
        p, y = refmodel.level_pay_month(q, r, TERM - k + 1, smm)
        prin = p + y
        q -= prin
        alloc = [min(prin * pct / 100.0, b) for b, pct in zip(bals, ALLOC_PCT)]
        rest = cash_int + prin
        unpik = cur = 0.0
        for i, (_, cpn) in enumerate(TRANCHES):
            due = bals[i] * cpn / 1200.0
            got = min(due, rest)
            rest -= got
            if i == PIK:
                unpik = min(rest, short, bals[i])
                rest -= unpik
                bals[i] -= unpik
                short -= unpik
                cur = due - got
                if -0.005 < cur < 0.005:
                    cur = 0.0
                alloc[i] = min(alloc[i], bals[i])
            t = min(rest, alloc[i])
            rest -= t
            bals[i] -= t
            if i == PIK:
                short += cur
                bals[i] += cur
        print("pik %d %.10f %.10f %.10f %.10f" % (k, bals[PIK], min(bals[PIK], short), unpik, cur))


if __name__ == "__main__":
    main()
