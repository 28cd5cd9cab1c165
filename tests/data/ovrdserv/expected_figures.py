#!/usr/bin/env python3
"""Expected figures of the host's collateral override on the two-pool deal OVRD1.

Standard library only; no engine code. The engine's test reads the file this
script writes (figures.txt).

The deal (tests/data/ovrdserv, opened at its update month 2006): group 0
holds POOL1, 3,521,000 at factor 0.9137 (3,217,137.70), net 5.875 with 0.375
servicing, and POOL2, 2,160,500 at factor 0.8761 (1,892,814.05), net 6.125
with 0.25 servicing. The group's model pool is its weighted-average pool:
its servicing S is the pools' servicing weighted by their balances.

The host overrides group 0 for 6 periods with schedule A (given balances;
a second balance for each period) and, in an adding set, schedule B on a
pool of its own (net 5.2, servicing 0.3) with a balance adjustment and a
rate vector. For a schedule: I_k = B_{k-1} g_k / 1200, B_k = B_{k-1} - P_k.

Read back from the group, coupons are amount x 1200 / the balance before:
- replacing with A alone: the gross coupon g_k; the net coupon g_k - S (the
  model pool's servicing); the servicing cash B_{k-1} S / 1200; the second
  balance as given; the balance as given;
- adding A and B: the balance B^A_k + B^B_k; the second balance (the
  performing balance) A's second balance + B^B_k - adj_k; the gross coupon
  (I^A_k + I^B_k) 1200 / (B^A + B^B)_{k-1}; the net coupon
  (B^A_{k-1} (g^A_k - S) + B^B_{k-1} r_k) / (B^A + B^B)_{k-1}, r_k B's rate
  vector, or the pool's own net rate 5.2 when the host gives none.
"""

POOLS = [(3521000.0 * 0.9137, 0.375), (2160500.0 * 0.8761, 0.25)]
N = 6
HOST_NET = 5.2


def schedule(b0, prins, grosses):
    rows = [(0.0, 0.0, b0)]
    b = b0
    for p, g in zip(prins, grosses):
        i = b * g / 1200.0
        b -= p
        rows.append((p, i, b))
    return rows


def main():
    total = sum(b for b, _ in POOLS)
    s = sum(b * f for b, f in POOLS) / total
    ga = [6.3125, 6.2875, 6.2410, 6.3550, 6.1830, 6.2465]
    a = schedule(total, [21317.44, 22421.37, 19874.02, 24510.91, 23307.15, 21968.58], ga)
    a2 = [row[2] * (0.985 - 0.0075 * k) for k, row in enumerate(a)]
    gb = [5.6420, 5.5815, 5.6130, 5.4975, 5.5360, 5.5705]
    b = schedule(1283604.19, [8113.27, 7942.80, 8530.66, 7701.13, 8287.49, 8016.35], gb)
    adj = [1250.0 + 37.25 * k for k in range(N + 1)]
    rate = [0.0, 5.3350, 5.2875, 5.3120, 5.2460, 5.2990, 5.2715]
    print("servicing %.12f" % s)
    for k in range(N + 1):
        print("in_a %d %.6f %.6f %.6f %.6f" % (k, a[k][0], a[k][1], a[k][2], a2[k]))
        print("in_b %d %.6f %.6f %.6f %.6f %.6f" % (k, b[k][0], b[k][1], b[k][2], adj[k], rate[k]))
    for k in range(1, N + 1):
        pa = a[k - 1][2]
        print("replace %d %.12f %.12f %.12f" % (k, ga[k - 1], ga[k - 1] - s, pa * s / 1200.0))
        pb = b[k - 1][2]
        base = pa + pb
        gross = (a[k][1] + b[k][1]) * 1200.0 / base
        net_rate = (pa * (ga[k - 1] - s) + pb * rate[k]) / base
        net_own = (pa * (ga[k - 1] - s) + pb * HOST_NET) / base
        print("add %d %.6f %.6f %.12f %.12f %.12f" % (
            k, a[k][2] + b[k][2], a2[k] + b[k][2] - adj[k], gross, net_rate, net_own))


if __name__ == "__main__":
    main()
