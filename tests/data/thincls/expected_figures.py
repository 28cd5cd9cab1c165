#!/usr/bin/env python3
"""Expected figures of the thin deal with classes (tests/data/thincls/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output (figures_cpr6.txt: --cpr 6;
figures_cpr6_mode1.txt: --cpr 6 --mode 1).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0) with
CLASS records ROOT (WRITEDOWN_BAL SUBORD) over SENIOR (A) and SUB (B) and
a class pseudo tranche for SENIOR and for SUB. Its rule allocates 100 %
of the collateral's scheduled and prepaid principal to SENIOR, cut to
what SENIOR still owes, and the rest of the percentage to SUB; the
collection account goes to ROOT and down the tree (ROOT pays its classes
in order, each class its one block). So the classes change no payment: A
and B pay as in the thin deal, sequentially, whose figures the thin
deal's own script computes (pool, tranche flows and statistics). A class pseudo
tranche holds its class's balance, the sum of its member blocks' balances:
SENIOR's is A's end balance of the period, SUB's is B's. Those lines read
"class <class> <period> <date> <end balance>".

With --mode 1 the deal is opened from its update of June 2020
(cdu/2006/test1.cdu: A at factor 11/12, so 5,500,000, B at 4,000,000, the
pool at 9,500,000 with 355 months left; settlement 20200630, first
payment 20200725), as the thin deal's update run. The update also carries
the classes' allocation shortfalls (MISCVARS ALLOC_SHORTFALL: SENIOR
1,250.00, SUB 375.50); they change no payment, and the deal keeps them as
its latest update's amounts: lines "latest <class> <alloc_shortfall>".
"""
import argparse
import os
import subprocess
import sys


# MISCVARS ALLOC_SHORTFALL of the June 2020 update, as its lines give them.
LATEST_ALLOC_SHORTFALL = (("SENIOR", 1250.00), ("SUB", 375.50))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--mode", type=int, choices=(0, 1), default=0,
                    help="0 at issue, 1 from the June 2020 update (0)")
    a = ap.parse_args()
    thin = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin", "expected_figures.py")
    out = subprocess.run([sys.executable, thin, "--mode", str(a.mode), "--cpr", "%g" % a.cpr, "--data"],
                         check=True, capture_output=True, text=True).stdout
    sys.stdout.write(out)
    members = {"A": "SENIOR", "B": "SUB"}
    print("# class pseudo tranches: class period date end_balance")
    for line in out.splitlines():
        f = line.split()
        if len(f) == 7 and f[0] == "flow" and f[1] in members:
            print("class %s %s %s %s" % (members[f[1]], f[2], f[3], f[6]))
    if a.mode == 1:
        print("# the latest update's class amounts: class alloc_shortfall")
        for cls, amt in LATEST_ALLOC_SHORTFALL:
            print("latest %s %.2f" % (cls, amt))


if __name__ == "__main__":
    main()
