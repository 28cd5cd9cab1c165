#!/usr/bin/env python3
"""Expected figures of the thin deal with combination tranches (tests/data/thincombo/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output (figures_cpr6.txt: no options).

The deal is the thin deal of tests/data/thin/ run at issue (mode 0) with two
combination tranches declared by DEFINE PSEUDO_TRANCHE COMBO:
  AB  = "A", "B": all of A and all of B. Its flows are A's plus B's in every
        period, its face A's face plus B's (10,000,000).
  BIO = PCT 0 100 OF "B": no principal and all the interest of B, an
        interest-only strip. Its balance stays B's balance (a principal share
        of 0 keeps the whole balance), so its face is B's face (4,000,000)
        and its only flows are B's interest.
The statistics use the thin script's standard formulas (30/360 times from
the settlement 20200130, yield 5.5 semiannual): full price, accrued
interest (period 1's interest x 29/30), clean price per 100 of the current
face, modified duration and convexity. WAL is the principal-weighted
average time; the interest-only strip pays no principal, so its WAL line is
the average time of its balance declines (B's principal), the life of the
balance the strip is paid on.

Output: the "stat" and "flow" lines of the thin script (--data) for AB and
BIO, in the same columns.
"""
import argparse
import importlib.util
import os


def thin_module():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "thin", "expected_figures.py")
    spec = importlib.util.spec_from_file_location("thin_expected_figures", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    a = ap.parse_args()
    t = thin_module()
    s = t.setup(0)
    _, rows = t.pool_run(s["pool"], s["n"], a.cpr)
    faces = [c for _, _, c in s["tranches"]]
    tr = t.tranche_run(rows, faces)
    # per period: (interest, principal, end balance, start balance) of A and B
    ab = [(p[0][0] + p[1][0], p[0][1] + p[1][1], p[0][2] + p[1][2]) for p in tr]
    bio = [(p[1][0], 0.0, p[1][2]) for p in tr]
    b_prin = [p[1][1] for p in tr]
    times = [t.days_30_360(s["settle"], t.add_months(s["first"], k)) / 360.0 for k in range(len(rows))]
    r = 1.0 + a.yld / 200.0
    print("# combinations of the thin deal at issue, CPR %.6g%%, yield %.6g%% semiannual" % (a.cpr, a.yld))
    for name, flows, cur, life_prin in (("AB", ab, faces[0] + faces[1], None), ("BIO", bio, faces[1], b_prin)):
        cf = [(i, p) for i, p, _ in flows]
        pv, s1, s2 = t.stats_sums(cf, times, a.yld)
        accrued = cf[0][0] * 29.0 / 30.0
        prin = life_prin if life_prin is not None else [p for _, p in cf]
        wal = sum(tk * p for p, tk in zip(prin, times)) / sum(prin)
        y100 = t.solve_yield(cf, times, (100.0 + accrued * 100.0 / cur) * cur / 100.0)
        print("stat %s %.4f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (
            name, cur, pv, pv * 100.0 / cur, accrued, accrued * 100.0 / cur,
            (pv - accrued) * 100.0 / cur, wal, s1 / pv / r, s2 / pv / r / r / 100.0, y100))
        for k, (i, p, b) in enumerate(flows, 1):
            print("flow %s %d %d %.10f %.10f %.10f" % (name, k, t.add_months(s["first"], k - 1), i, p, b))


if __name__ == "__main__":
    main()
