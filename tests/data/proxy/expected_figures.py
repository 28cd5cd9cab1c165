#!/usr/bin/env python3
"""Expected figures of the proxied floating deal (tests/data/proxy/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data (figures_dummy5_cpr6.txt: no
options; figures_declared_cpr6.txt: --declared).

The deal at issue: tranches A 6,000,000 at 5.5 and B 4,000,000, paid
principal sequentially A, B, and the residual tranche R (its block the
SURPLUS block), over one level-pay pool POOL1 of 10,000,000 at 6.0 gross /
5.5 net over 360 months, settlement 20200130, first payment 20200225,
payments on the 25th, dated 20200101.

B floats on the deal's own index _X: coupon = 1 x _X - 0.5, floor 0,
ceiling 9.0, a move of at most 5.0 from the coupon of the period before.
_X is declared with the proxy LIBOR_1MO + 0.25. An index with a proxy and
no forecast of its own from the host (the run without an index callback
puts in only the deal's own current values, which stand in as
placeholders) takes the proxy's value plus the proxy number; a constant
proxy contributes 0, so after the host replaces the proxy by the constant
DUMMY (--proxy, 5.0) _X is that constant in every period, whatever its
history or INITIAL INDEX say. With the declared proxy (--declared) _X is
LIBOR_1MO, whose current value 1.5 is its forecast, + 0.25 = 1.75.

B's block line states its coupon (AT 5.5): that is its known coupon, the
coupon of period 1 and of the interest accrued at the settlement, whatever
the index. Every later period resets: with DUMMY 5.0, 5.0 - 0.5 = 4.5; with
the declared proxy 1.75 - 0.5 = 1.25 (inside the ceiling and the periodic
cap).

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Tranche interest = start balance x coupon / 1200 (30/360, 30 days a
period); the pool's P + Y goes to A until A is retired, then to B.

Statistics of a tranche at yield y (percent, semiannual): t_k the 30/360
years from the settlement to payment k, D_k = (1 + y/200)^(2 t_k);
full = sum CF_k / D_k; accrued = interest of period 1 x 29/30 (29 days of
30 accrued at the settlement); per 100 of the current face (the original
face at issue); WAL = sum t_k Prin_k / sum Prin_k; modified duration =
sum t_k CF_k / D_k / (full (1 + y/200)); convexity = sum (t_k + 0.5) t_k
CF_k / D_k / (full (1 + y/200)^2) / 100; the yield at a clean price of 100
solves full = face + accrued.

Usage: expected_figures.py [--cpr PCT] [--proxy PCT | --declared] [--yield PCT] [--data]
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
TRANCHES = [("A", 6000000.0), ("B", 4000000.0)]
A_COUPON = 5.5
LIBOR_1MO = 1.5
DECLARED_SPREAD = 0.25
B_STATED = 5.5
B_MULTIPLIER = 1.0
B_MARGIN = -0.5
B_FLOOR = 0.0
B_CEILING = 9.0
B_PERIODIC_CAP = 5.0


def index_x(k, proxy):
    """_X in period k: the proxy in force, whatever the period (None: the
    declared LIBOR_1MO + 0.25)."""
    return LIBOR_1MO + DECLARED_SPREAD if proxy is None else proxy


def clip(c):
    return max(min(c, B_CEILING), B_FLOOR)


def b_coupons(n, proxy):
    cpn = [B_STATED]  # the block's AT coupon, known at issue
    for k in range(2, n + 1):
        prev = cpn[-1]
        c = B_MULTIPLIER * index_x(k, proxy) + B_MARGIN
        c = min(max(c, prev - B_PERIODIC_CAP), prev + B_PERIODIC_CAP)
        cpn.append(clip(c))
    return cpn


def run(cpr, proxy):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b in TRANCHES]
    cpns = b_coupons(TERM, proxy)
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        if k == TERM:  # the last payment retires what rounding leaves
            prin = bal
        bal -= prin
        coupons = [A_COUPON, cpns[k - 1]]
        ints = [b * c / 1200.0 for b, c in zip(bals, coupons)]
        paid = refmodel.sequential(prin, bals)
        for i in range(2):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        rows.append((k, date, coupons, [(ints[i], paid[i], bals[i]) for i in range(2)]))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--proxy", type=float, default=5.0, help="the constant proxy of _X in percent (5)")
    ap.add_argument("--declared", action="store_true", help="the declared proxy LIBOR_1MO + 0.25 in force")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--data", action="store_true", help="print the statistics and every flow to 10 decimals")
    a = ap.parse_args()
    proxy = None if a.declared else a.proxy
    smm, rows = run(a.cpr, proxy)
    print("# CPR %.6g%%, SMM %.9f, _X %s, yield %.6g%% semiannual"
          % (a.cpr, smm, "by LIBOR_1MO + 0.25" if proxy is None else "by the constant %.6g" % proxy, a.yld))
    times = refmodel.pay_times(SETTLE, FIRST, len(rows))
    for i, (name, face) in enumerate(TRANCHES):
        flows = [(tr[i][0], tr[i][1]) for _, _, _, tr in rows]
        pv, s1, s2 = stats_sums(flows, times, a.yld)
        g = 1.0 + a.yld / 200.0
        accrued = flows[0][0] * 29.0 / 30.0
        wal = refmodel.average_life(flows, times)
        y100 = solve_yield(flows, times, face + accrued)
        print("# %s full %.2f accrued %.2f clean100 %.6f wal %.6f moddur %.6f yield_at_clean_100 %.6f"
              % (name, pv, accrued, (pv - accrued) * 100.0 / face, wal, s1 / pv / g, y100))
        if a.data:
            print(refmodel.stat_line(name, face, pv, s1, s2, accrued, wal, y100, g))
    if a.data:
        for k, date, cpn, _ in rows:
            print("coupon B %d %d %.10f" % (k, date, cpn[1]))
        for i, (name, _) in enumerate(TRANCHES):
            for k, date, _, tr in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))


if __name__ == "__main__":
    main()
