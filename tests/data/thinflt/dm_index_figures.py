#!/usr/bin/env python3
"""Discount margins of the floating tranche B of tests/data/thinflt/ over
its own index (LIBOR_1MO) forecast flat, computed independently.

Standard library only; no engine code. Reads B's flows from the figures
file that expected_figures.py writes (figures_flat2_cpr6.txt by default:
6 % CPR, LIBOR_1MO flat at 2.0, settlement 20200130, payments on the 25th)
and discounts them by money-market chaining at index + margin, monthly:

  tau_k = 30/360 days from date_{k-1} to date_k / 360, date_0 the
  settlement; R = (index + m) / 100; D_k = D_{k-1} (1 + R tau_k), D_0 = 1;
  full = sum (interest_k + principal_k) / D_k.

Printed: "price350 <full price in dollars at a margin of 3.5 %>" and
"margin_par <the margin in percent at a full price of B's face 4,000,000>".

A figures file of the moving path (figures_path_cpr6.txt, with its
"index" lines, cell c the path's month c from January 2020) discounts
period k at the index that fixes its coupon, index_k + m: cell k - 1, the
cell of its index month; period 1, whose index month is the run's start
(a lead of 0), reads cell 1, as the look-up reads a lead of 0 or less when
the forecast has more than one cell (the deal has no INITIAL INDEX).

Usage: dm_index_figures.py [FIGURES_FILE] [INDEX]
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from refmodel import days_30_360  # noqa: E402

SETTLE = 20200130
FACE = 4000000.0


def flows(path, name="B"):
    out = []
    for line in open(path):
        w = line.split()
        if len(w) >= 7 and w[0] == "flow" and w[1] == name:
            out.append((int(w[3]), float(w[4]) + float(w[5])))
    return out


def read_path(path_file):
    return [float(w[3]) for w in (line.split() for line in open(path_file))
            if len(w) == 4 and w[0] == "index" and w[1] == "LIBOR_1MO"]


def price(cfs, index, m):
    """index: a flat level, or the path's cells."""
    d, prev, total = 1.0, SETTLE, 0.0
    for k, (date, cf) in enumerate(cfs, 1):
        x = index[max(k - 1, 1)] if isinstance(index, list) else index
        r = (x + m) / 100.0
        d *= 1.0 + r * days_30_360(prev, date) / 360.0
        total += cf / d
        prev = date
    return total


def margin(cfs, index, target):
    lo, hi = -5.0, 20.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if price(cfs, index, mid) > target:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "figures_flat2_cpr6.txt")
    index = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    cfs = flows(path)
    cells = read_path(path)
    if cells:
        index = cells
    print("price350 %.6f" % price(cfs, index, 3.5))
    print("margin_par %.10f" % margin(cfs, index, FACE))


if __name__ == "__main__":
    main()
