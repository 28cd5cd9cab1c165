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

The forecast update reopened at settlement 20200930 runs on from there:
the pool's remaining periods as above (the last retires what is left), A
and B paid sequentially, interest at 5.5 (30/360) on the start balance.
A's statistics at yield y (percent, semiannual): t_k the 30/360 years from
the settlement to payment k (the first on 20201025), D_k = (1 + y/200)^(2
t_k); full = sum CF_k / D_k; WAL = sum t_k Prin_k / sum Prin_k; accrued =
interest of period 1 x 29/30.

Usage: expected_figures.py [--cpr PCT] [--months N] [--yield PCT]
Prints the pool balance and factor (of 10,000,000) after N periods, the
scheduled payment of period N + 1 and the balances of A and B, then A's
full price, accrued interest and WAL of the run from there (N = 3 only:
the settlement and first payment date above are those of September 2020).
"""
import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpr", type=float, default=6.0)
    ap.add_argument("--months", type=int, default=3)
    ap.add_argument("--yield", dest="yld", type=float, default=5.5)
    a = ap.parse_args()
    smm = refmodel.smm(a.cpr)
    r = 6.0 / 1200.0
    n = 355
    bal = 9500000.0
    tr_a, tr_b = 5500000.0, 4000000.0
    for k in range(1, a.months + 1):
        pmt = refmodel.level_payment(bal, r, n - k + 1)
        p = pmt - bal * r
        y = (bal - p) * smm
        bal -= p + y
        tr_a -= p + y
    k = a.months + 1
    next_pmt = refmodel.level_payment(bal, r, n - k + 1)
    print("pool_balance %.6f" % bal)
    print("pool_factor %.15f" % (bal / 10000000.0))
    print("next_payment %.6f" % next_pmt)
    print("tranche_A %.6f" % tr_a)
    print("tranche_B %.6f" % tr_b)
    if a.months != 3:
        return
    # The run from the forecast month on: A's flows and statistics.
    flows = []
    for k in range(a.months + 1, n + 1):
        pmt = refmodel.level_payment(bal, r, n - k + 1)
        p = pmt - bal * r
        y = (bal - p) * smm
        prin_avail = bal if k == n else p + y
        bal -= prin_avail
        interest = tr_a * 5.5 / 1200.0
        prin = min(tr_a, prin_avail)
        tr_a -= prin
        flows.append((interest, prin))
    times = refmodel.pay_times(20200930, 20201025, len(flows))
    base = 1.0 + a.yld / 200.0
    full = sum((i + p) / base ** (2.0 * t) for (i, p), t in zip(flows, times))
    wal = sum(t * p for (_, p), t in zip(flows, times)) / sum(p for _, p in flows)
    print("A_full %.6f" % full)
    print("A_accrued %.6f" % (flows[0][0] * 29.0 / 30.0))
    print("A_wal %.9f" % wal)


if __name__ == "__main__":
    main()
