#!/usr/bin/env python3
"""Expected figures of the deal terminated by the host during its run (tests/data/thintermcall/), computed independently.

Standard library only; no engine code. The deal is the one whose B coupon
reads A's balance (tests/data/thintbal/, its formulas imported from that
fixture's script), with an optional redemption of the whole deal as its
termination (TARGET DEAL AS_TERMINATION BEFORE_PAYRULES). The host's
redemption callback exercises it on the pay date of run period T (9 by
default: 20210325 from the update month), setting the deal's termination
date to that pay date from inside the callback.

Period T runs as every other: scheduled principal P and prepayment Y at
the period's speed. What the pool still holds after them, Q' = Q - P - Y,
is sold at par (the deal gives no TERMINATE_PRICE) and paid as principal
of period T with P + Y: A until A is retired, then B. Nothing flows after
period T. Interest is as in thintbal: each tranche's coupon on its start
balance, the residual R taking the pool's net interest that A and B leave.

Usage: expected_figures.py [--term T] [--data]
figures_update.txt is this script's output with --data.
"""

import argparse
import importlib.util
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402


def tbal_module():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "thintbal", "expected_figures.py")
    spec = importlib.util.spec_from_file_location("thintbal_figures", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def run(m, s, term):
    g = m.GROSS / 1200.0
    q, a, b = s["pool"], s["a"], s["b"]
    rows = []
    for k in range(1, term + 1):
        smm = refmodel.smm(m.cpr(k))
        left = s["n"] - k + 1
        pay = refmodel.level_payment(q, g, left)
        gi = q * g
        ni = q * (m.GROSS - m.SERV) / 1200.0
        p = pay - gi
        y = (q - p) * smm
        end = q - p - y
        sold = end if k == term else 0.0
        avail = p + y + sold
        b_cpn = m.B_WHILE_A if a > 0.0005 else m.B_AFTER_A
        ai, bi = a * m.A_CPN / 1200.0, b * b_cpn / 1200.0
        ap = min(a, avail)
        bp = min(b, avail - ap)
        rows.append(dict(k=k, date=m.add_months(s["first"], k - 1), cpr=m.cpr(k), ni=ni, sold=sold,
                         a=(ai, ap, a - ap), b=(bi, bp, b - bp)))
        q, a, b = end - sold, a - ap, b - bp
        if a < 0.0005:
            a = 0.0
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--term", type=int, default=9, help="run period of the termination (9)")
    ap.add_argument("--data", action="store_true", help="print every period's flows to 10 decimals")
    a = ap.parse_args()
    m = tbal_module()
    s = m.SETUP[1]
    rows = run(m, s, a.term)
    last = rows[-1]
    print("# from the update month: A %.2f, B %.2f, pool %.2f over %d months" % (s["a"], s["b"], s["pool"], s["n"]))
    print("# at the speed vector 5 + 3.5 sin(0.9 k) + 0.02 k %% CPR, terminated in run period %d (%d)"
          % (a.term, last["date"]))
    print("terminated %d %d" % (a.term, last["date"]))
    print("sold %.10f" % last["sold"])
    for r in rows:
        print("speed %d %.16f" % (r["k"], r["cpr"]))
    fmt = "flow %s %d %d %.10f %.10f %.10f" if a.data else "flow %s %d %d %.2f %.2f %.2f"
    for name in ("A", "B"):
        for r in rows:
            print(fmt % ((name, r["k"], r["date"]) + r[name.lower()]))
    for r in rows:
        print(fmt % ("R", r["k"], r["date"], r["ni"] - r["a"][0] - r["b"][0], 0.0, 0.0))


if __name__ == "__main__":
    main()
