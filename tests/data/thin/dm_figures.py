#!/usr/bin/env python3
"""Discount-margin figures of the thin fixture deal, computed independently.

Standard library only; no engine code. Reads the flows that
expected_figures.py prints (figures_cpr6_mode1.txt by default: 6 % CPR from
the update month, settlement 20200630, payments on the 25th) and prices
tranches A and B over a flat host forecast of 2.0 % with money-market
chaining:

  t(s, d) = 30/360 days from s to d / 360; tau_k = t(date_{k-1}, date_k)
  with date_0 the settlement; R = (index + m) / 100 at monthly
  compounding, R = 12 ((1 + (index + m) / 200)^(1/6) - 1) at semiannual;
  D_k = D_{k-1} (1 + R tau_k), D_0 = 1; full = sum CF_k / D_k.

Printed, per tranche: the margin (percent) at a clean price of 100 per 100
of the current face (full = current face + accrued), monthly; the full
price at a margin of 3.5 % (350 basis points) monthly; the semiannual
margin of that price; and the semiannual yield of that price (D_k =
(1 + y/200)^(2 t(settle, date_k)), as in expected_figures.py).

Also printed, per tranche: the full price over the curve of nodes 1, 2, 5
years at yields 4, 5, 6 % (linear between nodes, flat beyond them) with a
spread of 0.5 %: each flow discounted at (spread + curve yield at its own
time t) semiannually, D_k = (1 + (0.5 + c(t_k)) / 200)^(2 t_k).

And the option-interest full price: each flow discounted by money-market
chaining at the tranche's own coupon of its period, R_k = interest_k /
balance_{k-1} per 30/360 year of the period's accrual (one month from the
25th), D_k = D_{k-1} (1 + R_k tau_k), tau_1 = 25/360 from the settlement.

Usage: dm_figures.py [FIGURES_FILE]
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from refmodel import days_30_360  # noqa: E402

SETTLE = 20200630
INDEX = 2.0


def read(path):
    stat, flows = {}, {}
    global ROWS
    ROWS = {}
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0] == "stat":
            stat[w[1]] = [float(x) for x in w[2:]]
        elif w[0] == "flow":
            flows.setdefault(w[1], []).append((int(w[3]), float(w[4]) + float(w[5])))
            ROWS.setdefault(w[1], []).append((int(w[3]), float(w[4]), float(w[5]), float(w[6])))
    return stat, flows


def mm_price(flows, m, f):
    g = INDEX + m
    r = g / 100 if f == 12 else 12 * ((1 + g / (100 * f)) ** (f / 12) - 1)
    d, prev, total = 1.0, SETTLE, 0.0
    for date, cf in flows:
        d *= 1 + r * days_30_360(prev, date) / 360
        prev = date
        total += cf / d
    return total


def yield_price(flows, y):
    return sum(cf / (1 + y / 200) ** (2 * days_30_360(SETTLE, date) / 360) for date, cf in flows)


NODES, VALS = [1.0, 2.0, 5.0], [4.0, 5.0, 6.0]


def curve(t):
    if t <= NODES[0]:
        return VALS[0]
    if t >= NODES[-1]:
        return VALS[-1]
    for j in range(1, len(NODES)):
        if t < NODES[j]:
            return VALS[j - 1] + (t - NODES[j - 1]) * (VALS[j] - VALS[j - 1]) / (NODES[j] - NODES[j - 1])


def curve_price(flows, s):
    total = 0.0
    for date, cf in flows:
        t = days_30_360(SETTLE, date) / 360
        total += cf / (1 + (s + curve(t)) / 200) ** (2 * t)
    return total


def bisect(fn, target, lo, hi):
    flo = fn(lo) - target
    for _ in range(200):
        mid = (lo + hi) / 2
        fm = fn(mid) - target
        if (fm > 0) == (flo > 0):
            lo, flo = mid, fm
        else:
            hi = mid
    return (lo + hi) / 2


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "figures_cpr6_mode1.txt")
    stat, flows = read(path)
    print("# tranche margin_at_100 full_at_350 semi_margin_at_350 yield_at_350")
    for t in sorted(flows):
        curface, accrued = stat[t][0], stat[t][3]
        m100 = bisect(lambda m: mm_price(flows[t], m, 12), curface + accrued, -1, 4)
        p350 = mm_price(flows[t], 3.5, 12)
        semi = bisect(lambda m: mm_price(flows[t], m, 2), p350, -1, 20)
        y350 = bisect(lambda y: yield_price(flows[t], y), p350, -10, 40)
        print("dm %s %.10f %.10f %.10f %.10f" % (t, m100, p350, semi, y350))
    print("# tranche option_interest_full_price")
    for t in sorted(flows):
        bal_prev, d, prev, total = stat[t][0], 1.0, SETTLE, 0.0
        for date, i, p, b in ROWS[t]:
            r = (i / bal_prev) / (30 / 360) if abs(bal_prev) > 1e-9 else 0.0
            d *= 1 + r * days_30_360(prev, date) / 360
            total += (i + p) / d
            prev, bal_prev = date, b
        print("optint %s %.10f" % (t, total))
    print("# tranche full_over_curve_at_spread_0.5")
    for t in sorted(flows):
        print("curve %s %.10f" % (t, curve_price(flows[t], 0.5)))


if __name__ == "__main__":
    main()
