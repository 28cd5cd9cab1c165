#!/usr/bin/env python3
"""Expected figures of the ARM deal (tests/data/armnet/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data: figures_issue.txt (at issue,
--mode 0) and figures_update.txt (settled from the update month March
2021, --mode 1). With --idx it prints the deal's index history file
cdu/por.idx instead: the path's fixings up to the update month.

The deal: three ARM pools under tranches A and B, paid principal
sequentially A, B, and the residual tranche R (its block the SURPLUS block).
A's coupon is COLL_NETRATE(0), the pools' net coupons of the period
weighted by their balances at its start; B's that less 0.25; R takes the
net interest left over. At issue A and B state their coupons (AT): those
are the coupons of period 1. Payments on the 25th, 30/360; at issue the
settlement is 20200130 (first payment 20200225), from the update 20210330
(first payment 20210425).

The index path: the values of CMT_1YR and LIBOR_6MO by month, month 0
January 2020 (index_path). The run's forecast of an index is the path from
the run's start month on: cell c is the path's month start + c, start the
deal's current month (0 at issue, 14 from the update). The update's index
history (cdu/por.idx) holds the path's months up to the update month.

Each pool (ARM terms of the deal files, net coupons):
  months till its next rate reset n0, then every f months: the rate resets
  in its period n0, n0 + f, ...; its payment resets with it;
  lookback L days: lb = (L - 1) // 30 + 1 months; the index of a reset in
  loan period k is the path's month start + k - lb (for k <= lb a month
  up to the run's start: at issue INITIAL INDEX, the issue month's fixing,
  from the update the history);
  new net coupon: r = index + margin, held within old +- the periodic cap
  (the periodic floor the same), then the life cap (or else the life
  floor), then rounded to the nearest eighth: trunc(8 r + 0.5) / 8.
Each pool's period k, Q its start balance, g = (net + servicing) / 1200 of
the period's coupon, n its remaining term:
  payment = Q g / (1 - (1 + g)^-(n - k + 1)) (the level payment, recast at
  each reset); I = Q g; N = Q net / 1200; P = payment - I;
  Y = (Q - P) SMM; SMM = 1 - (1 - CPR_k)^(1/12), CPR_k the speed vector's
  entry of run period k (speed_vector).
The group's net rate of period k: 1200 sum N / sum Q. A's interest: its
start balance x that rate / 1200; B's at the rate less 0.25; the pools'
P + Y goes to A until it is retired, then to B.

Statistics at yield y (percent, semiannual): t_k the 30/360 years from the
settlement to payment k, D_k = (1 + y/200)^(2 t_k); full = sum CF_k / D_k;
accrued = interest of period 1 x 29/30; per 100 of the current face; WAL =
sum t_k Prin_k / sum Prin_k; modified duration = sum t_k CF_k / D_k /
(full (1 + y/200)); convexity = sum (t_k + 0.5) t_k CF_k / D_k /
(full (1 + y/200)^2) / 100; the yield at a clean price of 100 solves full
= face + accrued.

Usage: expected_figures.py [--mode 0|1] [--yield PCT] [--data | --idx]
"""

import argparse
import math
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, solve_yield, stats_sums  # noqa: E402

INDEXES = ("CMT_1YR", "LIBOR_6MO")
INITIAL = {"CMT_1YR": 1.55, "LIBOR_6MO": 1.85}  # INITIAL INDEX of the CDI
UPDATE_MONTH = 14  # March 2021

# name, index, margin, months till reset, reset period, life cap,
# periodic cap, periodic floor, life floor, lookback days, servicing,
# original term
ARMS = [
    ("ARM1", "CMT_1YR", 2.25, 12, 6.5, 1.0, 1.0, 4.0, 45, 0.375),
    ("ARM2", "CMT_1YR", 2.75, 12, 9.0, 2.0, 2.0, 3.0, 30, 0.25),
    ("ARM3", "LIBOR_6MO", 2.0, 6, 6.75, 1.0, 1.0, 2.5, 45, 0.25),
]
# The pools' state, at issue and in the update: balance, net coupon,
# remaining term, months till the next reset.
ISSUE = {
    "ARM1": (5000000 * 0.9134817, 4.125, 318, 7),
    "ARM2": (3000000 * 0.8267431, 4.500, 271, 4),
    "ARM3": (2500000 * 0.9613220, 3.750, 337, 16),
}
UPDATE = {
    "ARM1": (5000000 * 0.7512345, 4.375, 304, 5),
    "ARM2": (3000000 * 0.6934521, 4.500, 257, 2),
    "ARM3": (2500000 * 0.8123456, 3.750, 323, 2),
}
SETUP = {
    0: dict(state=ISSUE, start=0, first=20200225, settle=20200130,
            tranches=[("A", 6000000.0, 4.128052247), ("B", 3450942.80, 3.878052247)]),
    1: dict(state=UPDATE, start=UPDATE_MONTH, first=20210425, settle=20210330,
            tranches=[("A", 4416450.00, None), ("B", 3450942.80, None)]),
}
B_SPREAD = 0.25


def index_path(name, n=420):
    """The path by month, month 0 January 2020: a slow rise, a steep rise
    through the life caps, a fall through the life floors, a long trough
    and a wave; it moves every month and stays above 0, the indices'
    floor in the index catalogue, to which the run would raise it. Values
    to 4 decimals."""
    out = []
    for m in range(n):
        if name == "CMT_1YR":
            if m <= 14:
                v = 1.55 + 0.11 * m
            elif m <= 38:
                v = 3.09 + 0.3 * (m - 14)
            elif m <= 66:
                v = 10.29 - 0.36 * (m - 38)
            elif m <= 110:
                v = 0.3 + 0.25 * math.sin((m - 66) / 4.0)
            else:
                v = 2.5 + 1.8 * math.sin((m - 110) / 6.0) + 0.01 * (m - 110)
        else:
            if m <= 20:
                v = 1.85 + 0.09 * m
            elif m <= 38:
                v = 3.65 + 0.35 * (m - 20)
            elif m <= 62:
                v = 9.95 - 0.38 * (m - 38)
            elif m <= 104:
                v = 0.35 + 0.3 * math.cos((m - 62) / 3.0)
            else:
                v = 2.2 + 1.5 * math.cos((m - 104) / 5.0) + 0.008 * (m - 104)
        out.append(round(v, 4))
    return out


def speed_vector(n=420):
    """CPR of run period k (element k - 1), moving every period."""
    return [round(7.0 + 4.0 * math.sin(k / 5.0) + 0.02 * k, 4) for k in range(1, n + 1)]


def new_coupon(old, x, arm, binds):
    _, _, margin, _, life_cap, up, down, life_floor, _, _ = arm
    r = x * 1.0 + margin
    if r > old and r > old + up:
        r = old + up
        binds.add("periodic cap")
    elif r < old and r < old - down:
        r = old - down
        binds.add("periodic floor")
    if life_cap > 0 and r > life_cap:
        r = life_cap
        binds.add("life cap")
    elif r < life_floor:
        r = life_floor
        binds.add("life floor")
    return math.trunc(r * 8 + 0.5) / 8


def pool_run(arm, state, start, mode, speeds, paths):
    name, index, _, freq, _, _, _, _, lookback, serv = arm
    bal, net, n, cnt = state[name]
    lb = (lookback - 1) // 30 + 1
    path = paths[index]
    rows, resets, binds = [], [], set()
    for k in range(1, n + 1):
        cnt -= 1
        if cnt <= 0:
            m = start + k - lb
            x = INITIAL[index] if (mode == 0 and k <= lb) else path[m]
            old = net
            net = new_coupon(net, x, arm, binds)
            resets.append((k, m, x, old, net))
            cnt = freq
        g = (net + serv) / 1200.0
        smm = refmodel.smm(speeds[k - 1])
        left = n - k + 1
        pay = refmodel.level_payment(bal, g, left)
        gi = bal * g
        ni = bal * net / 1200.0
        p = pay - gi
        y = (bal - p) * smm
        end = bal - p - y
        if k == n:
            end = 0.0
        rows.append(dict(k=k, start=bal, net=net, gi=gi, ni=ni, p=p, y=y, end=end))
        bal = end
    return rows, resets, binds


def run(mode):
    s = SETUP[mode]
    paths = {i: index_path(i) for i in INDEXES}
    speeds = speed_vector()
    pools = {a[0]: pool_run(a, s["state"], s["start"], mode, speeds, paths) for a in ARMS}
    nper = max(len(r[0]) for r in pools.values())
    bals = [b for _, b, _ in s["tranches"]]
    rows = []
    for k in range(1, nper + 1):
        per = [r[0][k - 1] for r in pools.values() if k <= len(r[0])]
        q = sum(x["start"] for x in per)
        ni = sum(x["ni"] for x in per)
        prin = sum(x["p"] + x["y"] for x in per)
        rate = ni * 1200.0 / q if q > 0.0005 else 0.0
        tr = []
        for i, (_, _, stated) in enumerate(s["tranches"]):
            c = stated if (k == 1 and stated is not None) else rate - (B_SPREAD if i == 1 else 0.0)
            b = bals[i]
            interest = b * c / 1200.0
            paid = min(b, prin)
            prin -= paid
            bals[i] = b - paid
            if bals[i] < 0.0005:
                bals[i] = 0.0
            tr.append((interest, paid, bals[i]))
        rows.append(dict(k=k, rate=rate, ni=ni, tr=tr, resid=ni - sum(t[0] for t in tr)))
    return s, paths, speeds, pools, rows


def print_idx():
    paths = {i: index_path(i) for i in INDEXES}
    print("! Index history of the ARM deal: the path's fixings up to the update")
    print("! month (expected_figures.py --idx).")
    print("DATE      " + "  ".join("%-9s" % i for i in INDEXES))
    print("SUBNAME   " + "  ".join("%-9s" % "NONAME" for _ in INDEXES))
    print("SUBTYPE   " + "  ".join("%-9s" % "S" for _ in INDEXES))
    for m in range(-3, UPDATE_MONTH + 1):
        date = add_months(20200101, m)
        vals = [paths[i][m] if m >= 0 else INITIAL[i] for i in INDEXES]
        print("%d  " % date + "  ".join("%-9.4f" % v for v in vals))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mode", type=int, choices=(0, 1), default=0, help="0: at issue (default); 1: from the update")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--data", action="store_true", help="print the path, the resets and every flow to 10 decimals")
    ap.add_argument("--idx", action="store_true", help="print the update's index history file")
    a = ap.parse_args()
    if a.idx:
        print_idx()
        return
    s, paths, speeds, pools, rows = run(a.mode)
    print("# mode %d, settlement %d, first payment %d, run start month %d"
          % (a.mode, s["settle"], s["first"], s["start"]))
    for name, (_, resets, binds) in pools.items():
        print("# %s resets %d, limits that bind: %s" % (name, len(resets), ", ".join(sorted(binds)) or "none"))
    times = refmodel.pay_times(s["settle"], s["first"], len(rows))
    for i, (name, face, _) in enumerate(s["tranches"]):
        flows = [(r["tr"][i][0], r["tr"][i][1]) for r in rows]
        pv, s1, s2 = stats_sums(flows, times, a.yld)
        g = 1.0 + a.yld / 200.0
        accrued = flows[0][0] * 29.0 / 30.0
        wal = refmodel.average_life(flows, times)
        y100 = solve_yield(flows, times, face + accrued)
        print("# %s full %.2f accrued %.2f clean100 %.6f wal %.6f moddur %.6f yield_at_clean_100 %.6f"
              % (name, pv, accrued, (pv - accrued) * 100.0 / face, wal, s1 / pv / g, y100))
        if a.data:
            print(refmodel.stat_line(name, face, pv, s1, s2, accrued, wal, y100, g))
    if not a.data:
        return
    for i in INDEXES:
        for c, v in enumerate(paths[i][s["start"]:]):
            print("index %s %d %.4f" % (i, c, v))
    for k, v in enumerate(speeds, 1):
        print("speed %d %.4f" % (k, v))
    for name, (prs, resets, _) in pools.items():
        for k, m, x, old, new in resets:
            print("reset %s %d %d %.4f %.4f %.4f" % (name, k, m, x, old, new))
        for r in prs:
            print("pool %s %d %d %.10f %.10f %.10f %.10f" % (
                name, r["k"], add_months(s["first"], r["k"] - 1), r["net"], r["p"] + r["y"], r["ni"], r["end"]))
    for r in rows:
        print("netrate %d %.10f" % (r["k"], r["rate"]))
    for i, (name, _, _) in enumerate(s["tranches"]):
        for r in rows:
            t = r["tr"][i]
            print("flow %s %d %d %.10f %.10f %.10f" % (name, r["k"], add_months(s["first"], r["k"] - 1), t[0], t[1], t[2]))
    for r in rows:
        print("flow R %d %d %.10f %.10f %.10f" % (r["k"], add_months(s["first"], r["k"] - 1), r["resid"], 0.0, 0.0))


if __name__ == "__main__":
    main()
