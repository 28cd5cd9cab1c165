#!/usr/bin/env python3
"""Update files and expected known periods of the replay fixture deal (TEST1).

The deal file and the 2006 update are the thin deal's (tests/data/thin). The
2007 and 2008 updates carry the balances the thin deal's own script
(tests/data/thin/expected_figures.py, standard formulas, no engine code)
projects at 6 % CPR from 2006: A's and the pool's factors after one and two
payments, the pool's remaining term one and two months shorter, B untouched.

A run settled 20200630 from these files knows June (the settlement month,
from 2006), July (2007) and August (2008): each known period's record holds
the tranche's interest (start balance x 5.5 / 1200), principal (start - end
balance) and end balance, the same figures a run from the 2006 update
projects for July and August; from September on both runs project the same
flows.

Usage: expected_figures.py        prints the update-file lines and the
                                  known periods of A and B.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin"))
import expected_figures as thin  # noqa: E402

ORIG = {"A": 6_000_000.0, "B": 4_000_000.0}
POOL_ORIG = 10_000_000.0


def known_periods():
    _, rows = thin.pool_run(9_500_000.0, 355, 6.0)
    tr = thin.tranche_run(rows, [5_500_000.0, 4_000_000.0])
    return rows, tr


def main():
    rows, tr = known_periods()
    for k, month in ((1, 2007), (2, 2008)):
        print(f"update {month}: A factor {tr[k - 1][0][2] / ORIG['A']:.15f} "
              f"B factor {tr[k - 1][1][2] / ORIG['B']:.15f} "
              f"pool factor {rows[k - 1]['end'] / POOL_ORIG:.15f} remaining {355 - k}")
    print("# known period: month tranche interest principal end")
    for k, month in ((1, 202007), (2, 202008)):
        for i, name in enumerate(("A", "B")):
            interest, prin, end, _ = tr[k - 1][i]
            print(f"{month} {name} {interest:.6f} {prin:.6f} {end:.6f}")


if __name__ == "__main__":
    main()
