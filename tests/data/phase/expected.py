#!/usr/bin/env python3
"""Figures of the loan read as two phases (collat.txt): the loan becomes
the balance-weighted average of its phases. Writes expected.txt.

Line fields after the phase name: net coupon, factor, original balance,
servicing fee, bond-value fee, remaining term, bond-value remaining term,
original term. Loan age = original term - remaining term; the clustered
age is capped at 30 months."""
import math
import os

phases = [
    # coupon, factor, balance, fee, bv fee, remterm, bv remterm, origterm
    (5.0, 1.0, 600000.0, 0.25, 0.25, 300, 300, 360),
    (7.0, 1.0, 400000.0, 0.50, 0.50, 200, 200, 240),
]


def int_dbldiv(a, b):
    """a / b + 0.499999, toward zero."""
    if b == 0:
        return 0
    return math.trunc(a / b + 0.499999)


W = sum(f * bal for _, f, bal, *_ in phases)
O = sum(bal for _, _, bal, *_ in phases)


def wsum(fn):
    return sum(p[1] * p[2] * fn(p) for p in phases)


fee = wsum(lambda p: p[3]) / W
gross = wsum(lambda p: p[0] + p[3]) / W
figures = {
    "curbal": W,
    "origbal": O,
    "factor": W / O,
    "servfee": fee,
    "bv_servfee": wsum(lambda p: p[4]) / W,
    "coupon": gross - fee,
    "remterm": int_dbldiv(wsum(lambda p: p[5]), W),
    "bv_remterm": int_dbldiv(wsum(lambda p: p[6]), W),
    "origterm": int_dbldiv(wsum(lambda p: p[7]), W),
    "wala": int_dbldiv(wsum(lambda p: min(p[7] - p[5], 30)), W),
    "wala_raw": int_dbldiv(wsum(lambda p: p[7] - p[5]), W),
}
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "expected.txt")
with open(out, "w") as f:
    for k, v in figures.items():
        f.write(f"{k} {v!r}\n")
