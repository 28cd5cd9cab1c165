#!/usr/bin/env python3
"""Expected figures of the thin deal with a #var coupon (tests/data/thinsym/), computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data.

The deal: the thin deal (tests/data/thin/) with tranche B's coupon the
formula #CPN, where
  DEFINE DYNAMIC #CPN = IF DBAL > 9000000 THEN COLL_NETRATE - 0.25
                        ELSE COLL_NETRATE - 0.5:
DBAL is what A and B owe at the start of the period, COLL_NETRATE the
pool's net rate (6.0 gross less 0.5 servicing = 5.5), so B earns 5.25 while
the bonds owe more than 9,000,000 and 5.0 from the first period that starts
at or below it. The residual tranche R (its block the SURPLUS block) takes
what is left, the net interest less A's and B's. The rest as the thin deal:

Tranches A 6,000,000 and B 4,000,000 (30/360), paid sequentially from one
level-pay pool POOL1 at 6.0 gross / 0.5 servicing (5.5 net). The update
month (mode 1) leaves A at 5,500,000, B at 4,000,000 and the pool at
9,500,000 with 355 months left, settlement 20200630, first priced payment
20200725. At issue (mode 0) the pool is 10,000,000 over 360 months,
settlement 20200130, first payment 20200225. Payments on the 25th.

Pool period k, B the start balance, r = gross/1200, n the remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM; B' = B - P - Y,
  SMM = 1 - (1 - CPR)^(1/12).
Tranche k: interest = balance x coupon / 1200 (A 5.5, B #CPN of the
period); the pool's P + Y goes to A until A is retired, then to B.
Statistics at yield y (percent, semiannual): t_k the 30/360 years from the
settlement to payment k, D_k = (1 + y/200)^(2 t_k); full = sum CF_k / D_k;
accrued = interest of period 1 x 29/30 (29 days of 30 accrued at the
settlement); per 100 of the current face; WAL = sum t_k Prin_k / sum Prin_k;
modified duration = sum t_k CF_k / D_k / (full (1 + y/200));
convexity = sum (t_k + 0.5) t_k CF_k / D_k / (full (1 + y/200)^2) / 100.

Usage: expected_figures.py [--cpr PCT] [--mode 0|1] [--yield PCT] [--data]

The data file tests/data/thinsym/figures_cpr6_mode1.txt is this script's
output with --data (no other options).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
SERV = 0.5
TRANCHE_CPN = 5.5


def setup(mode):
    if mode == 1:
        return dict(pool=9500000.0, n=355, first=20200725, settle=20200630,
                    tranches=[("A", 6000000.0, 5500000.0), ("B", 4000000.0, 4000000.0)])
    return dict(pool=10000000.0, n=360, first=20200225, settle=20200130,
                tranches=[("A", 6000000.0, 6000000.0), ("B", 4000000.0, 4000000.0)])


def pool_run(bal, n, cpr):
    """The deal's level-pay pool at its coupon GROSS and servicing SERV."""
    return refmodel.level_pay_rows(bal, n, cpr, GROSS, SERV)


def cpn(dbal):
    """#CPN: IF DBAL > 9000000 THEN COLL_NETRATE - 0.25 ELSE COLL_NETRATE - 0.5."""
    netrate = GROSS - SERV
    return netrate - 0.25 if dbal > 9000000.0 else netrate - 0.5


def tranche_run(rows, balances):
    """Sequential principal; interest at the tranche coupon on the start
    balance: A at 5.5, B at #CPN of the bonds' start balance."""
    bals = list(balances)
    out = []
    for row in rows:
        prin_avail = row["p"] + row["y"]
        b_cpn = cpn(sum(bals))
        per = []
        for i, b in enumerate(bals):
            c = TRANCHE_CPN if i == 0 else b_cpn
            interest = b * c / 1200.0
            prin = min(b, prin_avail)
            prin_avail -= prin
            per.append((interest, prin, b - prin, b, c))
            bals[i] = b - prin
        out.append(per)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--mode", type=int, choices=(0, 1), default=1,
                    help="1: from the update month (default); 0: at issue")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--data", action="store_true",
                    help="also print the statistics and every tranche flow to 10 decimals")
    a = ap.parse_args()

    s = setup(a.mode)
    smm, rows = pool_run(s["pool"], s["n"], a.cpr)
    trs = s["tranches"]
    tr = tranche_run(rows, [c for _, _, c in trs])

    print("# anchor: payment on 100000 at 6%% over 360 months = %.2f"
          % (100000.0 * 0.005 / (1.0 - 1.005 ** -360)))
    print("# mode %d, CPR %.6g%%, SMM %.9f" % (a.mode, a.cpr, smm))
    print("# pool: period date start payment gross_int servicing net_int sched_princ prepay end")
    for row in rows:
        print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f" % (
            row["k"], add_months(s["first"], row["k"] - 1), row["start"], row["pay"], row["gi"],
            row["sv"], row["ni"], row["p"], row["y"], row["end"]))
    print("# tranches: period date A_interest A_principal A_end B_interest B_principal B_end")
    for k, per in enumerate(tr, 1):
        print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f" % (
            k, add_months(s["first"], k - 1), per[0][0], per[0][1], per[0][2],
            per[1][0], per[1][1], per[1][2]))

    step = next((k for k, per in enumerate(tr, 1) if per[1][4] < GROSS - SERV - 0.3), None)
    print("# B's coupon: 5.25 up to run period %s, 5.0 from then on" % (step - 1 if step else "the end"))
    refmodel.print_life_totals(rows, trs, tr, s["first"])

    times = refmodel.pay_times(s["settle"], s["first"], len(rows))
    print("# statistics: yield %.6g%% semiannual, settlement %d, face = original face"
          % (a.yld, s["settle"]))
    refmodel.print_tranche_statistics(trs, tr, times, a.yld, s["first"], a.data)
    if a.data:
        # the residual R: no principal or balance, the interest left over
        for k, (row, per) in enumerate(zip(rows, tr), 1):
            print("flow R %d %d %.10f %.10f %.10f" % (
                k, add_months(s["first"], k - 1), row["ni"] - sum(x[0] for x in per), 0.0, 0.0))


if __name__ == "__main__":
    main()
