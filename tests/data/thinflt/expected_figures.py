#!/usr/bin/env python3
"""Expected figures of the thin floating deal (tests/data/thinflt/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data: figures_flat3_cpr6.txt (--index 3),
figures_flat2_cpr6.txt (--index 2) and figures_path_cpr6.txt (--path).

The thin deal run at issue: tranches A 6,000,000 at 5.5 and B 4,000,000,
paid principal sequentially A, B, and the residual tranche R (its block the
SURPLUS block), over one level-pay pool POOL1 of 10,000,000 at 6.0 gross /
5.5 net over 360 months, settlement 20200130, first payment 20200225,
payments on the 25th.

B floats: coupon = 1 x LIBOR_1MO + 1.0, floor 0, ceiling 5.5, a move of at
most 5.0 from the coupon of the period before. Its first period pays its
stated coupon 5.5 (also the ceiling). The host's index callback gives LIBOR_1MO a flat
forecast (--index, 3.0), so B's coupon of every later period is
index + 1.0 = 4.0 (inside the ceiling and the periodic cap).

With --path the callback gives instead a path that moves every month
(index_path; cell c is month c, January 2020 month 0): the coupon of
payment k >= 2 reads the cell of its index month, the month its accrual
starts, k - 1 (the deal has no INITIAL INDEX), goes through the periodic
cap from the coupon before, then the ceiling, then the floor; the path
crosses all three. It goes below 0, the index catalogue's floor of
LIBOR_1MO: the host asks the run to take the index as given
(qelm_ignore_index_capflrs). The figures then also list the path ("index"
lines).

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Net interest = Q 5.5/1200. Tranche interest = balance x coupon / 1200
(30/360, 30 days a period). R's interest = net interest - the tranches'
interest (the excess interest).

Usage: expected_figures.py [--cpr PCT] [--index PCT | --path] [--data]
"""

import argparse
import math
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
NET = 5.5
POOL = 10000000.0
TERM = 360
FIRST = 20200225
TRANCHES = [("A", 6000000.0, 5.5), ("B", 4000000.0, None)]
B_FIRST_COUPON = 5.5
B_MARGIN = 1.0
B_FLOOR = 0.0
B_CEILING = 5.5
B_PERIODIC_CAP = 5.0


def index_path(n=420):
    """LIBOR_1MO by month from January 2020: a rise to the ceiling, a fall
    of more than the periodic cap to below the floor, a jump back of more
    than the periodic cap, then a wave; to 4 decimals."""
    out = []
    for m in range(n):
        if m <= 12:
            v = 2.0 + 0.2 * m
        elif m <= 17:
            v = 6.0 + 0.1 * (m - 13)
        elif m <= 22:
            v = -1.5 + 0.05 * (m - 18)
        elif m <= 27:
            v = 6.5 - 0.25 * (m - 23)
        else:
            v = 2.5 + 1.5 * math.sin((m - 28) / 5.0) + 0.002 * (m - 28)
        out.append(round(v, 4))
    return out


def b_coupons(n, index, path=None):
    cpn = [B_FIRST_COUPON]
    for k in range(2, n + 1):
        prev = cpn[-1]
        c = (path[k - 1] if path else index) + B_MARGIN
        c = min(max(c, prev - B_PERIODIC_CAP), prev + B_PERIODIC_CAP)
        c = max(min(c, B_CEILING), B_FLOOR)
        cpn.append(c)
    return cpn


def run(cpr, index, path=None):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b, _ in TRANCHES]
    cpns = b_coupons(TERM, index, path)
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        net = bal * NET / 1200.0
        p, y = refmodel.level_pay_month(bal, r, left, smm)
        prin = p + y
        bal -= prin
        coupons = [TRANCHES[0][2], cpns[k - 1]]
        ints = [b * c / 1200.0 for b, c in zip(bals, coupons)]
        paid = refmodel.sequential(prin, bals)
        for i in range(2):
            bals[i] -= paid[i]
            if bals[i] < 0.0005:
                bals[i] = 0.0
        residual = net - sum(ints)
        rows.append((k, date, coupons[1], [(ints[i], paid[i], bals[i]) for i in range(2)], residual))
    return smm, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--index", type=float, default=3.0, help="the flat LIBOR_1MO forecast in percent (3)")
    ap.add_argument("--path", action="store_true", help="LIBOR_1MO on the moving path instead of flat")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    path = index_path() if a.path else None
    smm, rows = run(a.cpr, a.index, path)
    if path:
        print("# CPR %.6g%%, SMM %.9f, LIBOR_1MO on the moving path" % (a.cpr, smm))
    else:
        print("# CPR %.6g%%, SMM %.9f, LIBOR_1MO flat at %.6g" % (a.cpr, smm, a.index))
    if a.data and path:
        for c, v in enumerate(path):
            print("index LIBOR_1MO %d %.4f" % (c, v))
    if a.data:
        for k, date, cpn, _, _ in rows:
            print("coupon B %d %d %.10f" % (k, date, cpn))
        for i, (name, _, _) in enumerate(TRANCHES):
            for k, date, _, tr, _ in rows:
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, date, tr[i][0], tr[i][1], tr[i][2]))
        for k, date, _, _, res in rows:
            print("residual %d %d %.10f" % (k, date, res))


if __name__ == "__main__":
    main()
