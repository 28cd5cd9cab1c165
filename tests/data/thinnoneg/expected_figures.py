#!/usr/bin/env python3
"""Expected flows of the thin deal with a NO_NEG_COLL_I block (tests/data/thinnoneg/), computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
test reads the flow lines this script prints with --data
(figures_cpr6_mode1.txt is its output with --data and no other options).

The deal: tranches A 6,000,000 at 5.5 and B 4,000,000 at 6.25 (30/360),
paid sequentially from one level-pay pool POOL1 at 6.0 gross with no
servicing (6.0 net); B carries NO_NEG_COLL_I, so that no block earns more
than the collateral interest of the period leaves after the blocks before
it: B's interest is the smaller of its coupon interest and the pool's
interest less A's. The residual tranche R (the SURPLUS block) takes what
interest is left. From the update month (mode 1): A 5,500,000, B 4,000,000,
the pool 9,500,000 with 355 months left, first priced payment 20200725.

B is paid in full while A is at least half of B (0.005 (A + B) - A 5.5/1200
>= B 6.25/1200 exactly when A >= B / 2); once A falls below that, and after
A retires, B takes all the interest A leaves and R nothing.

Pool period k, B the start balance, r = 6/1200, n the remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; P = payment - I;
  Y = (B - P) SMM; B' = B - P - Y; SMM = 1 - (1 - CPR)^(1/12).
The pool's P + Y goes to A until A is retired, then to B.

Usage: expected_figures.py [--cpr PCT] [--data]
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS = 6.0
CPN = {"A": 5.5, "B": 6.25}
FIRST = 20200725


def pool_run(bal, n, cpr):
    smm = refmodel.smm(cpr)
    r = GROSS / 1200.0
    rows = []
    for k in range(1, n + 1):
        pay = refmodel.level_payment(bal, r, n - k + 1)
        i = bal * r
        p = pay - i
        y = (bal - p) * smm
        end = 0.0 if k == n else bal - p - y
        rows.append(dict(i=i, p=p, y=y))
        bal = end
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--data", action="store_true", help="print every tranche flow to 10 decimals")
    a = ap.parse_args()

    rows = pool_run(9500000.0, 355, a.cpr)
    bal = {"A": 5500000.0, "B": 4000000.0}
    flows = {"A": [], "B": [], "R": []}
    limited = []
    for row in rows:
        left = row["i"]
        per = {}
        for name in ("A", "B"):
            full = bal[name] * CPN[name] / 1200.0
            per[name] = min(full, left) if name == "B" else full
            left -= per[name]
        if per["B"] < bal["B"] * CPN["B"] / 1200.0 - 0.005:
            limited.append(len(flows["A"]) + 1)
        avail = row["p"] + row["y"]
        for name in ("A", "B"):
            prin = min(bal[name], avail)
            avail -= prin
            bal[name] -= prin
            flows[name].append((per[name], prin, bal[name]))
        flows["R"].append((left, 0.0, 0.0))

    print("# mode 1, CPR %.6g%%" % a.cpr)
    print("# B limited from run period %d (%d)" % (limited[0], add_months(FIRST, limited[0] - 1)))
    print("# tranches: period date A_interest B_interest R_interest")
    for k in range(len(rows)):
        print("%d %d %.2f %.2f %.2f" % (k + 1, add_months(FIRST, k), flows["A"][k][0], flows["B"][k][0],
                                        flows["R"][k][0]))
    if a.data:
        for name in ("A", "B", "R"):
            for k, (i, p, b) in enumerate(flows[name], 1):
                print("flow %s %d %d %.10f %.10f %.10f" % (name, k, add_months(FIRST, k - 1), i, p, b))


if __name__ == "__main__":
    main()
