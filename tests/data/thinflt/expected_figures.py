#!/usr/bin/env python3
"""Expected figures of the thin floating deal (tests/data/thinflt/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data: figures_flat3_cpr6.txt (--index 3)
and figures_flat2_cpr6.txt (--index 2).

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

Pool period k, Q the start balance, r = gross/1200, n = 360:
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); I = Q r; P = payment - I;
  Y = (Q - P) SMM; principal = P + Y, SMM = 1 - (1 - CPR)^(1/12).
Net interest = Q 5.5/1200. Tranche interest = balance x coupon / 1200
(30/360, 30 days a period). R's interest = net interest - the tranches'
interest (the excess interest).

Usage: expected_figures.py [--cpr PCT] [--index PCT] [--data]
"""

import argparse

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


def b_coupons(n, index):
    cpn = [B_FIRST_COUPON]
    for _ in range(2, n + 1):
        prev = cpn[-1]
        c = index + B_MARGIN
        c = min(max(c, prev - B_PERIODIC_CAP), prev + B_PERIODIC_CAP)
        c = max(min(c, B_CEILING), B_FLOOR)
        cpn.append(c)
    return cpn


def add_months(yyyymmdd, k):
    y, m, d = yyyymmdd // 10000, yyyymmdd // 100 % 100, yyyymmdd % 100
    m0 = y * 12 + (m - 1) + k
    return (m0 // 12) * 10000 + (m0 % 12 + 1) * 100 + d


def run(cpr, index):
    smm = 1.0 - (1.0 - cpr / 100.0) ** (1.0 / 12.0)
    r = GROSS / 1200.0
    bal = POOL
    bals = [b for _, b, _ in TRANCHES]
    cpns = b_coupons(TERM, index)
    rows = []
    k = 0
    while bal > 0.005 and k < TERM:
        k += 1
        date = add_months(FIRST, k - 1)
        left = TERM - k + 1
        net = bal * NET / 1200.0
        pay = bal * r / (1.0 - (1.0 + r) ** (-left))
        p = pay - bal * r
        y = (bal - p) * smm
        prin = p + y
        bal -= prin
        coupons = [TRANCHES[0][2], cpns[k - 1]]
        ints = [b * c / 1200.0 for b, c in zip(bals, coupons)]
        paid = []
        rest = prin
        for i in range(2):
            t = min(rest, bals[i])
            paid.append(t)
            rest -= t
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
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    a = ap.parse_args()
    smm, rows = run(a.cpr, a.index)
    print("# CPR %.6g%%, SMM %.9f, LIBOR_1MO flat at %.6g" % (a.cpr, smm, a.index))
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
