#!/usr/bin/env python3
"""Expected figures of the thin CDO deal with two manager fees paid first and a host's added fee under a reset forecast (tests/data/drsfee/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_cpr6.txt).

The deal is the deal of tests/data/addexp/ declared a CDO deal: tranches A
6,000,000 and B 4,000,000, both at 5.0 (30/360), and the residual tranche R
(its block the SURPLUS block), over one level-pay pool POOL1 of 10,000,000
at 6.0 gross / 5.5 net over 360 months, settlement 20200130, first payment
20200225, payments on the 25th. The rules are

    from : CASH_ACCOUNT ( 100 )
    pay : COUPON ( "A", "B" )
    from : CASH_ACCOUNT ( 100. )
    pay : EXPENSE ( "SEN_MGT" )
    pay : EXPENSE ( "SUB_MGT" )
    pay : PRINCIPAL SEQUENTIAL ( "A", "B" )

(the first pays the bonds' coupons: an asset-backed deal leaves them to its
rules). The fees fall due each month on the collateral
balance Q at the start of the month (the deal's formulas read the bonds'
balances, which here are Q):

    SEN_MGT = Q x 0.25 / 1200,   SUB_MGT = Q x 0.05 / 1200.

The host adds a subordinate fee ADDED_FEE (paid right after SUB_MGT) and
a reset forecast for June 2020 gives it the payment vector 500, 750, 1000:
it is paid 500 on the June payment date (20200625, the reset month itself),
750 in July, 1000 in August, and nothing before or after.

The rules' cash is what the bonds' coupons leave of the collection: the
pool's principal and the excess interest Q x (5.5 - 5.0) / 1200, always more
than the fees, so every fee is paid in full, the bonds get all of the pool's
principal and R takes what is left of the interest:

    R = Q x 5.5 / 1200 - A x 5.0 / 1200 - B x 5.0 / 1200 - SEN_MGT - SUB_MGT - ADDED_FEE.

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Statistics at yield y (percent, semiannual): t_k the 30/360 years from the
settlement to payment k, D_k = (1 + y/200)^(2 t_k); full = sum CF_k / D_k;
accrued = interest of period 1 x 29/30; per 100 of the face; WAL = sum t_k
Prin_k / sum Prin_k; modified duration = sum t_k CF_k / D_k / (full (1 +
y/200)); the yield at a clean price of 100 solves full(y) = face + accrued.

Usage: expected_figures.py [--cpr PCT] [--yield PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, solve_yield, stats_sums  # noqa: E402

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
FEES = [("SEN_MGT", 0.25), ("SUB_MGT", 0.05)]
TRANCHES = [("A", 6000000.0, 5.0), ("B", 4000000.0, 5.0)]
# The added fee's payments by payment date: the reset month and the two after.
ADDED = {20200625: 500.0, 20200725: 750.0, 20200825: 1000.0}


def run(cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b, _ in TRANCHES]
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        net = bal * NET / 1200.0
        fees = [bal * pct / 1200.0 for _, pct in FEES] + [ADDED.get(date, 0.0)]
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        if k == TERM:  # the last payment retires what rounding leaves
            prin = bal
        ints = [b * c / 1200.0 for b, (_, _, c) in zip(bals, TRANCHES)]
        cash = net + prin - sum(ints)  # what the rules start with
        assert cash > sum(fees) + prin
        paid = refmodel.sequential(prin, bals)
        for i in range(len(TRANCHES)):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        bal -= prin
        residual = cash - sum(fees) - sum(paid)
        rows.append((k, date, [(ints[i], paid[i], bals[i]) for i in range(len(TRANCHES))], fees, residual))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--data", action="store_true", help="also print the statistics and every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.cpr)
    print("# CPR %.6g%%, SMM %.9f" % (a.cpr, smm))
    print("# fees of period 1: SEN_MGT %.2f SUB_MGT %.2f ADDED_FEE %.2f" % tuple(rows[0][3]))
    print("# fees of period 5: SEN_MGT %.2f SUB_MGT %.2f ADDED_FEE %.2f" % tuple(rows[4][3]))
    print("# residual of period 5: %.2f" % rows[4][4])
    print("# residual of period 1: %.2f" % rows[0][4])
    times = refmodel.pay_times(SETTLE, FIRST, len(rows))
    r = 1.0 + a.yld / 200.0
    out = []
    for i, (name, face, _) in enumerate(TRANCHES):
        flows = [(tr[i][0], tr[i][1]) for _, _, tr, _, _ in rows]
        pv, s1, s2 = stats_sums(flows, times, a.yld)
        accrued = flows[0][0] * 29.0 / 30.0
        wal = refmodel.average_life(flows, times)
        y100 = solve_yield(flows, times, face + accrued)
        print("# %s full %.2f accrued %.2f wal %.6f moddur %.6f yield_at_clean_100 %.6f"
              % (name, pv, accrued, wal, s1 / pv / r, y100))
        out.append(refmodel.stat_line(name, face, pv, s1, s2, accrued, wal, y100, r))
        for k, date, tr, _, _ in rows:
            out.append("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))
    for k, date, _, fees, res in rows:
        out.append("fees %d %d %.10f %.10f %.10f" % (k, date, fees[0], fees[1], fees[2]))
        out.append("residual %d %d %.10f" % (k, date, res))
    if a.data:
        print("\n".join(out))


if __name__ == "__main__":
    main()
