#!/usr/bin/env python3
"""Expected figures of the surplus fixture deals (SURP1, SURPNEG), computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data.

The deals, run at issue: tranches A 6,000,000 and B 4,000,000 at 5.5
(30/360), paid sequentially from one level-pay pool POOL1 of 10,000,000 over
360 months with 0.5 servicing; settlement 20200130, first payment 20200225,
payments on the 25th. SURP1's pool pays 6.0 net (6.5 gross), SURPNEG's 5.0
net (5.5 gross).

Pool period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; N = B net/1200;
  P = payment - I; Y = (B - P) SMM; B' = B - P - Y,
  SMM = 1 - (1 - CPR)^(1/12).
Tranche k: coupon interest = balance 5.5/1200; the pool's P + Y goes to A
until A is retired, then to B.
Residual of period k = N - the coupon interest of A and B. With no SURPLUS
block declared, the first tranche's block (A's) is the deal's surplus
block: A's interest of period k is its coupon interest + the residual, in
every period of the pool, also after A is retired. A negative residual is
no interest: SURPNEG's first residual is what the run must report.

Statistics at yield y (percent, semiannual), as for the thin deal: t_k the
30/360 years from the settlement to payment k, D_k = (1 + y/200)^(2 t_k);
full = sum CF_k / D_k. Accrued = coupon interest of period 1 x 29/30 (29 of
30 days accrued at the settlement): the surplus is no accrued coupon. The
accrued with the surplus = A's whole interest of period 1 x 29/30. Clean =
full - accrued; per 100 of the face (the original face at issue).

From SURP1's update month (--update: its update file of 2006, AS OF
20200601, read at settlement 20200630): the pool has 9,500,000 left with
355 months, A 5,500,000 and B 4,000,000; the first payment is 20200725,
run period k paying add_months(20200725, k - 1). The formulas are those
above with B = 9,500,000 and n = 355; only the flows and the residuals are
printed (no statistics).

Usage: expected_figures.py [--net PCT] [--cpr PCT] [--yield PCT] [--update] [--data]

figures_net6_cpr6.txt is the data lines (stat, flow, surplus) of this
script's output with --data (no options); figures_net6_cpr6_update.txt
those with --update --data.
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

SERV = 0.5
TRANCHE_CPN = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
SETTLE = 20200130
TRANCHES = [("A", 6000000.0), ("B", 4000000.0)]


def pool_run(net, cpr, pool=POOL, term=TERM):
    smm = refmodel.smm(cpr)
    r = (net + SERV) / 1200.0
    bal = pool
    rows = []
    for k in range(1, term + 1):
        pay = refmodel.level_payment(bal, r, term - k + 1)
        gi = bal * r
        ni = bal * net / 1200.0
        p = pay - gi
        y = (bal - p) * smm
        end = 0.0 if k == term else bal - p - y
        rows.append(dict(k=k, start=bal, ni=ni, p=p, y=y, end=end))
        bal = end
    return smm, rows


def deal_run(rows, start=None):
    """Per period: [(coupon, principal, end balance) for A, B] and the residual."""
    bals = list(start) if start else [b for _, b in TRANCHES]
    out = []
    for row in rows:
        avail = row["p"] + row["y"]
        per = []
        for i, b in enumerate(bals):
            coupon = b * TRANCHE_CPN / 1200.0
            prin = min(b, avail)
            avail -= prin
            per.append((coupon, prin, b - prin))
            bals[i] = b - prin
        residual = row["ni"] - sum(c for c, _, _ in per)
        out.append((per, residual))
    return out


def pv(flows, times, y):
    base = 1.0 + y / 200.0
    return sum(cf / base ** (2.0 * t) for cf, t in zip(flows, times))


def solve_yield(flows, times, full):
    """The yield at which pv (the flows summed, not split) is `full`."""
    return refmodel.solve_yield_by(pv, flows, times, full)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--net", type=float, default=6.0, help="pool net coupon in percent (6: SURP1; 5: SURPNEG)")
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--update", action="store_true", help="from SURP1's update month (flows and residuals only)")
    ap.add_argument("--data", action="store_true", help="also print machine-readable lines to 10 decimals")
    a = ap.parse_args()

    if a.update:
        smm, rows = pool_run(a.net, a.cpr, 9500000.0, 355)
        run = deal_run(rows, [5500000.0, 4000000.0])
        print("# from the update month: pool net %.6g%%, CPR %.6g%%, SMM %.9f" % (a.net, a.cpr, smm))
        for k, (per, res) in enumerate(run, 1):
            print("%d %d residual %.2f A_interest %.2f A_principal %.2f B_principal %.2f" % (
                k, add_months(20200725, k - 1), res, per[0][0] + res, per[0][1], per[1][1]))
        print("residual_life %.2f" % sum(res for _, res in run))
        if a.data:
            for i, name in enumerate(("A", "B")):
                for k, (per, res) in enumerate(run, 1):
                    interest = per[i][0] + (res if i == 0 else 0.0)
                    print("flow %s %d %.10f %.10f %.10f" % (name, k, interest, per[i][1], per[i][2]))
            for k, (_, res) in enumerate(run, 1):
                print("surplus %d %.10f" % (k, res))
        return

    smm, rows = pool_run(a.net, a.cpr)
    run = deal_run(rows)
    print("# pool net %.6g%%, gross %.6g%%, CPR %.6g%%, SMM %.9f" % (a.net, a.net + SERV, a.cpr, smm))
    print("# period date pool_start net_int A_coupon B_coupon residual A_interest A_principal A_end B_principal B_end")
    for row, (per, res) in zip(rows, run):
        print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f" % (
            row["k"], add_months(FIRST, row["k"] - 1), row["start"], row["ni"], per[0][0], per[1][0], res,
            per[0][0] + res, per[0][1], per[0][2], per[1][1], per[1][2]))
    print("residual_period1 %.2f" % run[0][1])
    print("residual_life %.2f" % sum(res for _, res in run))

    # A takes the residual as interest; B its coupon.
    interest = {"A": [per[0][0] + res for per, res in run], "B": [per[1][0] for per, _ in run]}
    coupon = {"A": [per[0][0] for per, _ in run], "B": [per[1][0] for per, _ in run]}
    principal = {"A": [per[0][1] for per, _ in run], "B": [per[1][1] for per, _ in run]}
    ending = {"A": [per[0][2] for per, _ in run], "B": [per[1][2] for per, _ in run]}
    times = refmodel.pay_times(SETTLE, FIRST, len(rows))
    print("# statistics: yield %.6g%% semiannual, settlement %d, face = original face" % (a.yld, SETTLE))
    for name, face in TRANCHES:
        flows = [i + p for i, p in zip(interest[name], principal[name])]
        full = pv(flows, times, a.yld)
        accrued = coupon[name][0] * 29.0 / 30.0
        accrued_surplus = interest[name][0] * 29.0 / 30.0
        y100 = solve_yield(flows, times, face + accrued)
        print("%s full %.2f accrued %.2f accrued_with_surplus %.2f" % (name, full, accrued, accrued_surplus))
        print("%s clean %.2f clean100 %.6f yield_at_clean_100 %.6f" % (
            name, full - accrued, (full - accrued) * 100.0 / face, y100))
        if a.data:
            # stat: name face full accrued accrued_with_surplus clean100 yield_at_clean_100
            print("stat %s %.4f %.10f %.10f %.10f %.10f %.10f" % (
                name, face, full, accrued, accrued_surplus, (full - accrued) * 100.0 / face, y100))
            for k in range(len(rows)):
                print("flow %s %d %.10f %.10f %.10f" % (name, k + 1, interest[name][k], principal[name][k],
                                                      ending[name][k]))
    if a.data:
        for k, (_, res) in enumerate(run, 1):
            print("surplus %d %.10f" % (k, res))


if __name__ == "__main__":
    main()
