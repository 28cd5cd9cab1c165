#!/usr/bin/env python3
"""Scheduled and unscheduled principal of A and B in the thin deal with classes, computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output (sched_cpr6.txt: --cpr 6).

The deal (tests/data/thincls/) has ROOT over SENIOR (A) and SUB (B). Its
rules allocate 100 % of the collateral's scheduled and prepaid principal
to SENIOR and to SUB, each cut to its class's balance (the cut scales both
kinds alike), and pay A and B sequentially. No class splits its principal
itself, so a block's split is ROOT's, worked out through its subclasses:

- in SENIOR and in SUB (leaves, PSHORT_ALLOC UNSCHED) a block paid p
  splits p in the proportion s / p, s being its class's allocated
  scheduled principal (all of p when s exceeds it); a block paid nothing
  has no parts;
- ROOT's scheduled share is the sum of those scheduled parts over the sum
  of the parts (the principal paid through ROOT);
- each block's scheduled principal is its principal x that share, the
  rest is unscheduled.

In a period in which only one tranche pays this is the collateral's own
split (scheduled = the pool's scheduled principal); in the period A
retires, B's part counts with its class's whole scheduled allocation.
The thin pool and the sequential flows come from the thin deal's script.
Lines: "sched <tranche> <period> <scheduled> <unscheduled>".
"""
import argparse
import os
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    a = ap.parse_args()
    thin = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin", "expected_figures.py")
    out = subprocess.run([sys.executable, thin, "--mode", "0", "--cpr", "%g" % a.cpr],
                         check=True, capture_output=True, text=True).stdout
    pool, tr = {}, {}
    section = None
    for line in out.splitlines():
        if line.startswith("# pool:"):
            section = "pool"
            continue
        if line.startswith("# tranches:"):
            section = "tr"
            continue
        if line.startswith("#"):
            section = None
            continue
        f = line.split()
        if section == "pool" and len(f) == 10:
            pool[int(f[0])] = (float(f[7]), float(f[8]))  # scheduled, prepaid
        elif section == "tr" and len(f) == 8:
            # A interest, principal, end; B interest, principal, end
            tr[int(f[0])] = (float(f[3]), float(f[4]), float(f[6]), float(f[7]))
    print("# scheduled and unscheduled principal: tranche period scheduled unscheduled")
    bal = {"A": 6000000.0, "B": 4000000.0}
    for k in sorted(tr):
        sched, prepaid = pool[k]
        total = sched + prepaid
        paid = {"A": tr[k][0], "B": tr[k][2]}
        parts_s, parts_u = 0.0, 0.0
        for name in ("A", "B"):
            cut = min(1.0, bal[name] / total) if total > 0 else 0.0
            s = sched * cut  # the class's allocated scheduled principal
            p = paid[name]
            if p < 0.0005:
                continue
            s = min(s, p)
            parts_s += s
            parts_u += p - s
        share = parts_s / (parts_s + parts_u) if parts_s + parts_u >= 5e-5 else 0.0
        for name in ("A", "B"):
            p = paid[name]
            if p >= 0.0005:
                print("sched %s %d %.6f %.6f" % (name, k, p * share, p * (1.0 - share)))
        bal = {"A": tr[k][1], "B": tr[k][3]}


if __name__ == "__main__":
    main()
