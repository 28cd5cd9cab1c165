#!/usr/bin/env python3
"""Expected figures of the two-group fixture deal (TEST2G), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's --data output (figures_cpr6.txt) as data.

The deal: tranches A 6,000,000 and B 4,000,000 at 5.5 (30/360), paid
sequentially from group 0, which holds no pool of its own and collects its
two ground groups: group 1 holds POOL1 (6,000,000 over 360 months), group 2
POOL2 (4,000,000 over 240 months), both level-pay at 6.0 gross and 0.5
servicing (5.5 net). At issue: settlement 20200130, first payment 20200225,
payments on the 25th.

Each pool is projected by the formulas of the thin deal, then the two are
summed for group 0. Pool period k, B the start balance, r = gross/1200, n the
remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM; B' = B - P - Y,
  SMM = 1 - (1 - CPR)^(1/12).
Tranche k: interest = balance 5.5/1200; group 0's P + Y goes to A until
A is retired, then to B. Statistics as in the thin deal: t_k the 30/360
years from the settlement to payment k; WAL = sum t_k Prin_k / sum Prin_k;
the price figures at a semiannual yield y with D_k = (1 + y/200)^(2 t_k).

Usage: expected_figures.py [--cpr PCT] [--yield PCT] [--data]

figures_cpr6.txt is this script's output with --data (no other options).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, stats_sums  # noqa: E402

GROSS = 6.0
SERV = 0.5
TRANCHE_CPN = 5.5
FIRST = 20200225
SETTLE = 20200130
POOLS = [("POOL1", 1, 6000000.0, 360), ("POOL2", 2, 4000000.0, 240)]
TRANCHES = [("A", 6000000.0), ("B", 4000000.0)]


def pool_run(bal, n, smm):
    """One row a period: start, scheduled, prepaid, net and gross interest, end."""
    r = GROSS / 1200.0
    rows = []
    for k in range(1, n + 1):
        left = n - k + 1
        pay = refmodel.level_payment(bal, r, left)
        gi = bal * r
        ni = gi - bal * SERV / 1200.0
        p = pay - gi
        y = (bal - p) * smm
        end = bal - p - y
        if k == n:  # the last payment retires what rounding leaves
            end = 0.0
        rows.append((bal, p, y, ni, gi, end))
        bal = end
    return rows


def sum_groups(runs, n):
    out = []
    for k in range(n):
        row = [0.0] * 6
        for rows in runs:
            if k < len(rows):
                row = [a + b for a, b in zip(row, rows[k])]
        out.append(tuple(row))
    return out


def tranche_run(rows):
    """Sequential principal; interest at the tranche coupon on the start balance."""
    return refmodel.sequential_flows([row[1] + row[2] for row in rows], [b for _, b in TRANCHES], TRANCHE_CPN)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--data", action="store_true",
                    help="also print the statistics, every group period and every tranche flow to 10 decimals")
    a = ap.parse_args()

    smm = refmodel.smm(a.cpr)
    n = max(p[3] for p in POOLS)
    groups = {g: pool_run(bal, term, smm) for _, g, bal, term in POOLS}
    groups[0] = sum_groups([groups[1], groups[2]], n)
    tr = tranche_run(groups[0])

    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    print("# group 0: period date start sched_princ prepay net_int gross_int end")
    for k, row in enumerate(groups[0], 1):
        print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f" % ((k, add_months(FIRST, k - 1)) + row))
    print("# life totals")
    for g in (1, 2, 0):
        print("# group %d principal %.2f net_interest %.2f" % (
            g, sum(r[1] + r[2] for r in groups[g]), sum(r[3] for r in groups[g])))
    print("pool_principal %.2f" % sum(r[1] + r[2] for r in groups[0]))
    print("pool_net_interest %.2f" % sum(r[3] for r in groups[0]))
    for i, (name, _) in enumerate(TRANCHES):
        print("%s_interest %.2f" % (name, sum(per[i][0] for per in tr)))
        print("%s_principal %.2f" % (name, sum(per[i][1] for per in tr)))
        last = max(k for k, per in enumerate(tr, 1) if per[i][1] > 0.005)
        print("%s_retires %d %d" % (name, last, add_months(FIRST, last - 1)))

    times = refmodel.pay_times(SETTLE, FIRST, n)
    r = 1.0 + a.yld / 200.0
    for i, (name, cur) in enumerate(TRANCHES):
        flows = [(per[i][0], per[i][1]) for per in tr]
        pv, s1, s2 = stats_sums(flows, times, a.yld)
        accrued = flows[0][0] * 29.0 / 30.0
        wal = refmodel.average_life(flows, times)
        print("%s wal %.6f" % (name, wal))
        print("# %s full %.2f accrued %.2f moddur %.6f" % (name, pv, accrued, s1 / pv / r))
        if a.data:
            print(refmodel.stat_line(name, cur, pv, s1, s2, accrued, wal, 0.0, r))
            for k, per in enumerate(tr, 1):
                print("flow %s %d %d %.10f %.10f %.10f" % (
                    name, k, add_months(FIRST, k - 1), per[i][0], per[i][1], per[i][2]))
    if a.data:
        # the groups' periods: group, period, start, scheduled, prepaid,
        # net interest, gross interest, end
        for g in (0, 1, 2):
            for k, row in enumerate(groups[g], 1):
                print("group %d %d %.10f %.10f %.10f %.10f %.10f %.10f" % ((g, k) + row))


if __name__ == "__main__":
    main()
