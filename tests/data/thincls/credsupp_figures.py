#!/usr/bin/env python3
"""Credit support of the thin deal with classes (tests/data/thincls/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output (credsupp_cpr6.txt: --cpr 6).

ROOT (WRITEDOWN_BAL SUBORD) ranks SENIOR (A) above SUB (B); there is no
credit enhancement and no CREDIT_SUPPORT_BASIS record, so the basis is the
collateral balance of group 0. A tranche's support is what ranks below it
plus the overcollateralisation (collateral less the bonds), over the basis:

    A: 100 * (B + OC) / collateral        B: 100 * OC / collateral

The pool passes all its principal to the bonds, so OC is 0 at issue and in
every period, and B's support is 0.

With --payback P the host has set group 0's principal collection account
of the latest update to -P before the run: the deal owes P back to the
account. Each period the amount still owed is paid back first, from the
period's principal collections (the pool's balance decline), and the bonds
are paid sequentially (A, then B) from what is left. While some of P is
still owed, group 0's principal collection account is minus that amount,
and the OC of group 0 (collateral + principal collection account - bonds)
carries it. Only A's support in the run's periods is printed: B's
support, OC alone, would be negative.

The balances are those of the thin
deal's own script (tests/data/thin/expected_figures.py, mode 0): at issue
A 6,000,000, B 4,000,000 on a pool of 10,000,000; in period k the bonds'
and the pool's end balances of that period. Lines read
"support <tranche> <period> <date> <percent>", period 0 being the issue.
"""
import argparse
import os
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--payback", type=float, default=0.0, help="principal owed back at the latest update (0)")
    a = ap.parse_args()
    thin = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin", "expected_figures.py")
    out = subprocess.run([sys.executable, thin, "--mode", "0", "--cpr", "%g" % a.cpr, "--data"],
                         check=True, capture_output=True, text=True).stdout
    pool = {0: (20200130, 10000000.0)}
    bonds = {("A", 0): 6000000.0, ("B", 0): 4000000.0}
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
            pool[int(f[0])] = (int(f[1]), float(f[9]))
        elif len(f) == 7 and f[0] == "flow":
            bonds[(f[1], int(f[2]))] = float(f[6])
    if a.payback:
        payback_support(pool, a.payback)
        return
    print("# support: tranche period date percent (basis: group 0's collateral)")
    for k in sorted(pool):
        date, coll = pool[k]
        if coll <= 0.0005 or ("A", k) not in bonds:
            continue
        a_bal, b_bal = bonds[("A", k)], bonds[("B", k)]
        oc = coll - a_bal - b_bal
        if a_bal >= 0.0005:
            print("support A %d %d %.10f" % (k, date, 100.0 * (b_bal + oc) / coll))
        print("support B %d %d %.10f" % (k, date, 100.0 * oc / coll))


def payback_support(pool, owed):
    """The support lines of a run that first pays back `owed`."""
    print("# support: tranche period date percent (basis: group 0's collateral; %.2f owed back)" % owed)
    a_bal, b_bal = 6000000.0, 4000000.0
    prev = pool[0][1]
    for k in sorted(pool):
        if k == 0:
            continue
        date, coll = pool[k]
        principal = prev - coll
        prev = coll
        back = min(principal, owed)
        owed -= back
        to_bonds = principal - back
        pay_a = min(a_bal, to_bonds)
        a_bal -= pay_a
        b_bal -= min(b_bal, to_bonds - pay_a)
        if coll <= 0.0005:
            continue
        oc = coll - owed - a_bal - b_bal
        if a_bal >= 0.0005:
            print("support A %d %d %.10f" % (k, date, 100.0 * (b_bal + oc) / coll))


if __name__ == "__main__":
    main()
