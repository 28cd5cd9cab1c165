#!/usr/bin/env python3
"""Scheduled flows (no prepayment) of the thin fixture deal's pool, computed
independently with the standard level-pay amortisation formula.

Standard library only; no engine code. Not part of the build: the engine's
tests paste the numbers printed here.

The pool POOL1 of TEST1 (tests/data/thin) at its update month: balance
9,500,000, 6.0 gross and 5.5 net coupon, 355 months left. With B the start
balance of period k, r = 6.0/1200 and n = 355:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); gross interest I = B r;
  net interest = B 5.5/1200; principal P = payment - I; B' = B - P.
A level payment stays the same every month, so the balance after k months
is also B0 ((1 + r)^n - (1 + r)^k) / ((1 + r)^n - 1).

Usage: expected_figures.py [PERIOD ...]   (default 1 2 3 12 120 354 355)
Prints per period: period, start balance, principal, net interest,
end balance.

expected_figures.py --wal prints instead the schedule's weighted-average
life from its start, in years: sum over k of k P_k, over B0, over 12 (each
month's principal counted at the end of its month).
"""
import sys
import os

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

B0, GROSS, NET, N = 9_500_000.0, 6.0, 5.5, 355


def schedule():
    r = GROSS / 1200.0
    b = B0
    rows = []
    for k in range(1, N + 1):
        pay = refmodel.level_payment(b, r, N - k + 1)
        p = pay - b * r
        rows.append((k, b, p, b * NET / 1200.0, b - p))
        b -= p
    return rows


def main():
    if sys.argv[1:] == ["--wal"]:
        print(f"{sum(k * p for k, _, p, _, _ in schedule()) / B0 / 12.0:.10f}")
        return
    periods = [int(a) for a in sys.argv[1:]] or [1, 2, 3, 12, 120, 354, 355]
    rows = schedule()
    for k in periods:
        k, b, p, i, e = rows[k - 1]
        print(f"{{{k}, {b:.6f}, {p:.6f}, {i:.6f}, {e:.6f}}},")


if __name__ == "__main__":
    main()
