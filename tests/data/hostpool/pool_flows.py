#!/usr/bin/env python3
"""The pool flows a host hands the thin deal (TEST1) in place of the engine's.

The flows are POOL1's of tests/data/thin/expected_figures.py at 6 % CPR,
update month (mode 1): 9,500,000 at 6.0 gross / 0.5 servicing over 355
months, level pay, SMM = 1 - 0.94^(1/12). The formulas are that script's
(its pool_run); with them the tranche flows and statistics of
tests/data/thin/figures_cpr6_mode1.txt follow.

Output (pool_flows.txt), one line per pool period k (0 = the start):
  k principal net_interest balance
principal = scheduled + prepaid, net_interest = gross interest - servicing,
balance = the balance after the payment; period 0 carries the start
balance and no flows. Full precision, so no rounding reaches the tranches.

Usage: pool_flows.py > pool_flows.txt
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin"))
import expected_figures as thin  # noqa: E402


def main():
    s = thin.setup(1)
    _, rows = thin.pool_run(s["pool"], s["n"], 6.0)
    print("0 0 0 %.8f" % s["pool"])
    for r in rows:
        print("%d %.8f %.8f %.8f" % (r["k"], r["p"] + r["y"], r["ni"], r["end"]))


if __name__ == "__main__":
    main()
