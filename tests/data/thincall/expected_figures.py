#!/usr/bin/env python3
"""Expected figures of the thin deal with a clean-up call (tests/data/thincall/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0):
tranches A 6,000,000 and B 4,000,000 at 5.5 (30/360), paid sequentially
from one level-pay pool POOL1 of 10,000,000 at 6.0 gross / 5.5 net over 360
months, settlement 20200130, first payment 20200225, payments on the 25th.

The optional redemption CLEANUP (TARGET DEAL, DEAL_FRAC 0.10, PRICE_P DBAL,
DISTR_P PROCEEDS) is tested after the period's rules: in the first period
whose end-of-period bond balance is at most 10 % of 10,000,000 the deal is
called at par. The price (the bonds' balance) pays A and B their balances
pro rata on top of the period's regular interest and principal, and the run
ends with that period.

With --before (deal TEST2, the redemption BEFORE_PAYRULES) the call is
tested before the rules, against the bonds' balance at the start of the
period (from 20250125 on): in the first period that starts at 10 % or less
the bonds are paid their start balances and the interest accrued on them
for the month; the period's collateral cash left over goes to the residual
tranche R of TEST2, not to A or B, and the run ends.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Tranche interest = start balance x 5.5/1200; the pool's principal goes to
A until A is retired, then to B.
Statistics: t_k the 30/360 years from the settlement to payment k;
WAL = sum t_k Prin_k / sum Prin_k.

Usage: expected_figures.py [--cpr PCT] [--before] [--data]

figures_cpr6.txt is the output with --data, figures_before_cpr6.txt with
--before --data.
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
CPN = 5.5
FRAC = 0.10
TRANCHES = [("A", 6000000.0), ("B", 4000000.0)]


def run(cpr, before, frac=FRAC):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b in TRANCHES]
    orig = sum(bals)
    rows = []
    for k in range(1, TERM + 1):
        left = TERM - k + 1
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        per = []
        if before and sum(bals) <= frac * orig:
            # Called at the start of the month at par with accrued interest.
            for i, b in enumerate(bals):
                per.append([b * CPN / 1200.0, b, 0.0])
                bals[i] = 0.0
            rows.append((k, add_months(FIRST, k - 1), per))
            return rows, True
        rest = prin
        for i, b in enumerate(bals):
            interest = b * CPN / 1200.0
            t = min(rest, b)
            rest -= t
            per.append([interest, t, b - t])
        for i in range(len(bals)):
            bals[i] = per[i][2]
        called = not before and sum(bals) <= frac * orig
        if called:
            # The call at par pays what the bonds still owe.
            for i in range(len(bals)):
                per[i][1] += per[i][2]
                per[i][2] = 0.0
                bals[i] = 0.0
        rows.append((k, add_months(FIRST, k - 1), per))
        if called or sum(bals) < 0.005:
            return rows, called
    return rows, False


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--before", action="store_true", help="the call is tested before the rules (TEST2)")
    ap.add_argument("--frac", type=float, default=FRAC, help="share of the original balance that calls (0.10)")
    ap.add_argument("--data", action="store_true", help="print the machine-readable lines")
    a = ap.parse_args()
    rows, called = run(a.cpr, a.before, a.frac)
    k, date, per = rows[-1]
    print("# CPR %.6g%%: %s in period %d (%d)" % (a.cpr, "called" if called else "paid down", k, date))
    print("call %d %d" % (k, date))
    for i, (name, _) in enumerate(TRANCHES):
        print("# %s final payment: interest %.2f principal %.2f" % (name, per[i][0], per[i][1]))
        flows = [(r[2][i][0], r[2][i][1]) for r in rows]
        times = refmodel.pay_times(SETTLE, FIRST, len(rows))
        wal = sum(t * p for (_, p), t in zip(flows, times)) / sum(p for _, p in flows)
        print("%s wal %.10f" % (name, wal))
    if a.data:
        for i, (name, _) in enumerate(TRANCHES):
            for k, date, per in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, per[i][0], per[i][1], per[i][2]))


if __name__ == "__main__":
    main()
