#!/usr/bin/env python3
"""Average lives of the thin deal's tranche B priced on a stated basis.

Standard formulas only; no engine code. Not part of the build: the engine's
tests paste the numbers printed here.

From the update month at 6 % CPR (expected_figures.py, mode 1), tranche B
is priced on a basis other than its own balance: on tranche A's balance
(PY_BASIS TRANCHE_BAL "A") and on the pool's balance (PY_BASIS GROUP_BAL).
The average life of a basis is that of its declines: with t_k the 30/360
years from the settlement to payment k and b_k the basis after payment k
(b_0 the current basis), WAL = sum t_k (b_(k-1) - b_k) / b_0, the basis
left after the last of B's payments counting as paid then. B's principal
average life stays that of its own principal.
"""

from expected_figures import add_months, days_30_360, pool_run, setup, tranche_run


def basis_wal(basis, times):
    n = len(times)
    num = den = 0.0
    for k in range(1, n + 1):
        dec = basis[k - 1] - basis[k]
        if k == n:
            dec += basis[k]
        num += times[k - 1] * dec
        den += dec
    return num / den


def main():
    s = setup(1)
    _, rows = pool_run(s["pool"], s["n"], 6.0)
    tr = tranche_run(rows, [c for _, _, c in s["tranches"]])
    n = len(rows)
    times = [days_30_360(s["settle"], add_months(s["first"], k)) / 360.0 for k in range(n)]
    a_bal = [s["tranches"][0][2]] + [per[0][2] for per in tr]
    pool_bal = [s["pool"]] + [r["end"] for r in rows]
    b_prin = [per[1][1] for per in tr]
    print("B_on_A_balance wal %.10f" % basis_wal(a_bal, times))
    print("B_on_pool_balance wal %.10f" % basis_wal(pool_bal, times))
    print("B_own wal_princ %.10f" % (sum(t * p for t, p in zip(times, b_prin)) / sum(b_prin)))


if __name__ == "__main__":
    main()
