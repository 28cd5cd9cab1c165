#!/usr/bin/env python3
"""Expected figures of the thin deal that reinvests (tests/data/thinreinv/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0):
tranches A 6,000,000 and B 4,000,000 at 5.5 over one level-pay pool POOL1
of 10,000,000 at 6.0 gross / 5.5 net over 360 months, settlement 20200130,
first payment 20200225, payments on the 25th. It holds one reinvestment
loan, RL1, with POOL1's terms (written TBA), and REINV_END_DATE 20200725:

    pay : BUY_COLLAT ( "RL1" TBA )
    pay : PRINCIPAL SEQUENTIAL ( "A", "B" )

Each period the pools' net interest pays A's and B's interest at 5.5 on
their balances. BUY_COLLAT spends the rule's available amount, the
period's principal collections, on new collateral at par while the pay
date is not after the end date: a new pool named RL1[YYMM] (the pay date's
year and month), a level-pay pool at 6.0 gross / 5.5 net over 360 months
whose balance is the amount spent. A pool bought in period k pays its
first flows in period k + 1. While the deal reinvests, the bonds are paid
no principal; from the first period after the end date every pool's
principal goes to A, then B. The collateral stays equal to the bonds'
balance, so the interest always covers the coupons exactly.

A pool with balance Q and n months left, r = gross/1200, pays
  payment = Q r / (1 - (1 + r)^-n); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12),
and its net interest is Q 5.5/1200. Tranche interest = balance 5.5/1200.
WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the
settlement to payment k.

Besides the flows and the WALs the script prints a line "bought <pool>
<period> <par>" for every purchase, and every pool's balance at the end
of the last period of the window and of the one after it ("pool <period>
<pool> <balance>"). With --data it also prints, per period, the pools held
as the period opens (a pool bought in the period is not yet held) and
the sum of their balances then ("held <period> <count> <balance>").

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360  # noqa: E402

GROSS = 6.0
NET = 5.5
TERM = 360
FIRST = 20200225
SETTLE = 20200130
END_DATE = 20200725
TRANCHES = [("A", 6000000.0, 5.5), ("B", 4000000.0, 5.5)]


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    # pools: [name, balance, months left]
    pools = [["POOL1", 10000000.0, TERM]]
    bals = [b for _, b, _ in TRANCHES]
    rows = []
    bought = []
    held = []
    k = 0
    while (sum(p[1] for p in pools) > 0.005 or k == 0) and k < 2 * TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        prin = 0.0
        net = 0.0
        # The pools held as the period opens (a purchase of the period is
        # not among them), their count and balances.
        held.append((k, len(pools), sum(p[1] for p in pools)))
        for p in pools:
            q, n = p[1], p[2]
            if q <= 0.0 or n <= 0:
                continue
            pay = refmodel.level_payment(q, r, n)
            sched = pay - q * r
            y = (q - sched) * smm
            net += q * NET / 1200.0
            prin += sched + y
            p[1] = q - sched - y
            p[2] = n - 1
        ints = [b * c / 1200.0 for b, (_, _, c) in zip(bals, TRANCHES)]
        if date <= END_DATE:
            name = "RL1[%02d%02d]" % (date // 10000 % 100, date // 100 % 100)
            pools.append([name, prin, TERM])
            bought.append((name, k, prin))
            rest = 0.0
        else:
            rest = prin
        paid = refmodel.sequential(rest, bals)
        for i in range(len(TRANCHES)):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        rows.append((k, date, [(ints[i], paid[i], bals[i]) for i in range(len(TRANCHES))], net,
                     [(p[0], p[1]) for p in pools]))
        if sum(bals) <= 0.0:
            break
    return smm, rows, bought, held


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows, bought, held = run(a.cpr)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    times = [days_30_360(SETTLE, date) / 360.0 for _, date, _, _, _ in rows]
    for i, (name, _, _) in enumerate(TRANCHES):
        prin = [tr[i][1] for _, _, tr, _, _ in rows]
        wal = sum(t * p for p, t in zip(prin, times)) / sum(prin)
        print("%s wal %.10f" % (name, wal))
        if a.data:
            for k, date, tr, _, _ in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))
    for name, k, amount in bought:
        print("bought %s %d %.10f" % (name, k, amount))
    if a.data:
        for k, n, bal in held:
            print("held %d %d %.10f" % (k, n, bal))
    # Every pool's balance at the end of the reinvestment window and at
    # the end of the period after it.
    for k, date, _, _, pools in rows:
        if date in (END_DATE, add_months(END_DATE, 1)):
            for name, bal in pools:
                print("pool %d %s %.10f" % (k, name, bal))


if __name__ == "__main__":
    main()
