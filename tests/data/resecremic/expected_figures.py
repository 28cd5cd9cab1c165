#!/usr/bin/env python3
"""Credit support of RESECR, a re-securitisation with a POOL_REMIC support basis, computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's output (figures_cpr6.txt: no options).

TEST1 (the child, issued 20090101, first payment 20090225) has tranches A
6,137,250 and B 3,862,750 at 5.5, paid sequentially from one level-pay
pool at 6.0 gross / 0.5 servicing. Its June 2009 update leaves the pool at
9,470,000 (factor 0.947) with 355 months left and A at 5,607,250 (factor
0.913642103548006), B whole. RESECR holds half of A (3,068,625 of its
6,137,250 original, so 2,803,625 at the update) and pays it sequentially to
S1 (2,301,468.75, 2,036,468.75 at the update) and S2 (767,156.25, whole)
under the class tree ROOT (SUBORD) = SENIOR (S1), SUB (S2). Both deals pay
on the 25th with the same delay, so the child's periods are the parent's.

CREDIT_SUPPORT_BASIS POOL_REMIC 3,100,000: at issue the basis is the number
of the line; after it, the balance of the collateral pools, the child-backed
pool counting the part of A it holds (half of A's balance of the period).
S1's support is what ranks below it plus the overcollateralisation (the pool
less the bonds: 0, the pool passes all its principal to the bonds), over the
basis:

    issue:  100 * 767,156.25 / 3,100,000
    update: 100 * S2 / (A / 2) = 100 * 767,156.25 / 2,803,625
    period: 100 * S2_k / (A_k / 2)

S2 stays whole while S1 takes the pool's principal. TEST1's pool and A's
balances are those of tests/data/thin/expected_figures.py's pool and
sequential-tranche formulas (loaded from there), with this deal's pool and
balances. Lines read "support S1 <deal period> <percent>", the issue as
period 0 and the update as period 5 (June 2009); run period k is deal
period 5 + k.

Usage: expected_figures.py [--cpr PCT] [--periods N]
"""

import argparse
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = 0.5
S2 = 767156.25
ISSUE_BASIS = 3100000.0
A_UPD, B_UPD, POOL_UPD, LEFT = 5607250.0, 3862750.0, 9470000.0, 355
UPDATE_PERIOD = 5


def thin():
    found = importlib.util.spec_from_file_location(
        "thin_figures", os.path.join(HERE, "..", "thin", "expected_figures.py"))
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--periods", type=int, default=36, help="run periods printed (36)")
    a = ap.parse_args()
    t = thin()
    _, rows = t.pool_run(POOL_UPD, LEFT, a.cpr)
    child = t.tranche_run(rows, [A_UPD, B_UPD])
    print("# RESECR, from the June 2009 update, CPR %.6g%%" % a.cpr)
    print("support S1 0 %.10f" % (100.0 * S2 / ISSUE_BASIS))
    print("support S1 %d %.10f" % (UPDATE_PERIOD, 100.0 * S2 / (SHARE * A_UPD)))
    for k in range(1, a.periods + 1):
        a_end = child[k - 1][0][2]
        print("support S1 %d %.10f" % (UPDATE_PERIOD + k, 100.0 * S2 / (SHARE * a_end)))


if __name__ == "__main__":
    main()
