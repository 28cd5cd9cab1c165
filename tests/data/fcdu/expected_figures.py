#!/usr/bin/env python3
"""Expected figures of a forecast update of the thin fixture deal (TEST1 of
tests/data/thin/), computed independently with standard formulas only.

The pool POOL1 at the update of June 2020: 9,500,000 of 10,000,000 (factor
0.95), 6.0 gross, 355 months left, level payment. Run at a flat CPR with
SMM = 1 - (1 - CPR)^(1/12), three periods to the forecast month of
September 2020. Pool period k with start balance B, r = 6.0/1200, n = 355:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM; B' = B - P - Y.
Tranche A (5,500,000 at the update) takes every P + Y; B (4,000,000) none.

Usage: expected_figures.py [--cpr PCT] [--months N]
Prints the pool balance and factor (of 10,000,000) after N periods, the
scheduled payment of period N + 1 and the balances of A and B.
"""
import argparse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--months", type=int, default=3)
    a = ap.parse_args()
    smm = 1.0 - (1.0 - a.cpr / 100.0) ** (1.0 / 12.0)
    r = 6.0 / 1200.0
    n = 355
    bal = 9500000.0
    tr_a, tr_b = 5500000.0, 4000000.0
    for k in range(1, a.months + 1):
        pmt = bal * r / (1.0 - (1.0 + r) ** -(n - k + 1))
        p = pmt - bal * r
        y = (bal - p) * smm
        bal -= p + y
        tr_a -= p + y
    k = a.months + 1
    next_pmt = bal * r / (1.0 - (1.0 + r) ** -(n - k + 1))
    print("pool_balance %.6f" % bal)
    print("pool_factor %.15f" % (bal / 10000000.0))
    print("next_payment %.6f" % next_pmt)
    print("tranche_A %.6f" % tr_a)
    print("tranche_B %.6f" % tr_b)


if __name__ == "__main__":
    main()
