#!/usr/bin/env python3
"""Expected class present-value cash flows of the thin deal with classes, computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data.

The deal is tests/data/thincls/ (SENIOR over A, SUB over B) at issue: one
level-pay pool of 10,000,000 over 360 months at 6.0 gross / 0.5 servicing,
A 6,000,000 and B 4,000,000 at 5.5 paid sequentially; run at a flat CPR.
A request of SENIOR computed in period c runs the deal forward from c with
no collateral activity: no prepayments from period c on (WOULDBE_CF), or
from period c + 1 on when the current period pays as the deal would
(REMAIN_CF). The request holds A's cash flow (interest + principal) of the
periods c + j, j = 1 .. 360 - c (entry 0 is 0), and two
lives in years of 12 periods: the balance decline weighted by j, and the
principal weighted by j.

Pool period k, B the start balance, r = gross/1200, n = 360:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM; B' = B - P - Y; SMM = 1 - (1 - CPR)^(1/12).

A request of SUB holds B's flows in the same way.

Usage: expected_figures.py --period C [--kind 0|1] [--cpr PCT] [--tranche A|B]
Prints "count N", "wal W", "prin_wal V" and "cf j amount" for j = 1 .. N.
"""
import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

GROSS, N, POOL, A0, B0, CPN = 6.0, 360, 10000000.0, 6000000.0, 4000000.0, 5.5


def run(cprs, tranche):
    """The tranche's (interest, principal, end balance) per period, the CPR
    of period k being cprs(k)."""
    r = GROSS / 1200.0
    bal, a, b = POOL, A0, B0
    out = []
    for k in range(1, N + 1):
        smm = refmodel.smm(cprs(k))
        p, y = refmodel.level_pay_month(bal, r, N - k + 1, smm)
        end = 0.0 if k == N else bal - p - y
        avail = p + y
        ai = a * CPN / 1200.0
        ap = min(a, avail)
        avail -= ap
        bi = b * CPN / 1200.0
        bp = min(b, avail)
        out.append((ai, ap, a - ap) if tranche == "A" else (bi, bp, b - bp))
        a, b, bal = a - ap, b - bp, end
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--period", type=int, required=True, help="the period c of the computation")
    ap.add_argument("--kind", type=int, choices=(0, 1), default=0, help="0 WOULDBE_CF, 1 REMAIN_CF (0)")
    ap.add_argument("--cpr", type=float, default=6.0, help="the run's CPR in percent (6)")
    ap.add_argument("--tranche", choices=("A", "B"), default="A", help="A (SENIOR) or B (SUB) (A)")
    a = ap.parse_args()
    c = a.period
    quiet_from = c + 1 if a.kind == 1 else c
    flows = run(lambda k: a.cpr if k < quiet_from else 0.0, a.tranche)
    # Entries j = 1 .. the run's last period N after c (A's periods after
    # its retirement pay nothing).
    n = max(N - c, 0)
    cfs = [flows[c + j - 1][0] + flows[c + j - 1][1] for j in range(1, n + 1)]
    bal0 = flows[c - 1][2]
    bals = [bal0] + [flows[c + j - 1][2] for j in range(1, n + 1)]
    dec = [bals[j - 1] - bals[j] for j in range(1, n + 1)]
    if n and bals[n] > 0:
        dec[-1] += bals[n]
    prin = [flows[c + j - 1][1] for j in range(1, n + 1)]
    wal = sum(j * d for j, d in enumerate(dec, 1)) / sum(dec) / 12.0 if sum(dec) > 0 else 0.0
    pwal = sum(j * p for j, p in enumerate(prin, 1)) / sum(prin) / 12.0 if sum(prin) > 0 else 0.0
    print("count %d" % n)
    print("wal %.10f" % wal)
    print("prin_wal %.10f" % pwal)
    for j, v in enumerate(cfs, 1):
        print("cf %d %.6f" % (j, v))


if __name__ == "__main__":
    main()
