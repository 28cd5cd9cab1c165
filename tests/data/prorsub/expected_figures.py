#!/usr/bin/env python3
"""Credit support of the two-branch pro-rata deal (PRORSUB), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output (credsupp_cpr6.txt: --cpr 6).

The deal: one level-pay pool of 10,000,000 (that of tests/data/thin, whose
own script gives its balances) backs four tranches at 5.5. Its rules pay
interest only, so each period the pool's decline (scheduled + prepaid)
leaves the bonds above the collateral, and the excess is written down
through the class tree: ROOT shares it pro rata to the balances of P1 and
P2, and inside each branch the junior class takes it first:

    ROOT  WRITEDOWN_BAL PRORATA  = P1 P2
    P1    WRITEDOWN_BAL SUBORD   = SEN1 (A1) SUB1 (B1)    3,612,500 / 1,387,500
    P2    WRITEDOWN_BAL SUBORD   = SEN2 (A2) SUB2 (B2)    3,250,000 / 1,750,000

A1 ranks above B1 inside P1; P1 and P2 share losses pro rata. The deal's
basis is the collateral of group 0 (no CREDIT_SUPPORT_BASIS record), which
stands for the whole tree; B1 protects only P1's share of it. Counted at
the level of the tree, B1 therefore stands for B1 x ROOT / P1 of the
basis (ROOT = A1 + B1 + A2 + B2, P1 = A1 + B1): a loss of the whole
collateral reaches A1 once it exceeds B1 / P1 of it. With OC the
collateral less the bonds (0 here: the pool passes all its principal):

    A1: 100 * (B1 * ROOT / P1 + OC) / collateral
    A2: 100 * (B2 * ROOT / P2 + OC) / collateral
    B1, B2: 100 * OC / collateral

Each tranche is printed while it has a balance. Lines read
"support <tranche> <period> <date> <percent>", period 0 being the issue.
"""
import argparse
import os
import subprocess
import sys

BONDS = [("A1", 3612500.0), ("A2", 3250000.0), ("B1", 1387500.0), ("B2", 1750000.0)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    a = ap.parse_args()
    thin = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin", "expected_figures.py")
    out = subprocess.run([sys.executable, thin, "--mode", "0", "--cpr", "%g" % a.cpr, "--data"],
                         check=True, capture_output=True, text=True).stdout
    periods = [(0, 20200130, 10000000.0, 0.0)]
    section = None
    for line in out.splitlines():
        if line.startswith("# pool:"):
            section = "pool"
            continue
        if line.startswith("#"):
            section = None
            continue
        f = line.split()
        if section == "pool" and len(f) == 10:
            # The bonds receive the pool's decline (scheduled + prepaid).
            periods.append((int(f[0]), int(f[1]), float(f[9]), periods[-1][2] - float(f[9])))
    bal = dict(BONDS)
    branches = (("A1", "B1"), ("A2", "B2"))
    for k, date, coll, _ in periods:
        excess = sum(bal.values()) - coll
        if excess > 0:
            pbal = [bal[s] + bal[j] for s, j in branches]
            tot = sum(pbal)
            for (sen, jun), p in zip(branches, pbal):
                w = excess * p / tot
                take = min(w, bal[jun])
                bal[jun] -= take
                bal[sen] -= w - take
        if coll < 0.005:
            break
        root = sum(bal.values())
        oc = coll - root
        for sen, jun in branches:
            p = bal[sen] + bal[jun]
            if bal[sen] >= 0.005:
                print("support %s %d %d %.6f" % (sen, k, date, 100.0 * (bal[jun] * root / p + oc) / coll))
        for sen, jun in branches:
            if bal[jun] >= 0.005:
                print("support %s %d %d %.6f" % (jun, k, date, 100.0 * oc / coll))

if __name__ == "__main__":
    main()
