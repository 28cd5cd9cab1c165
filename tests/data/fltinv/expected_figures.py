#!/usr/bin/env python3
"""Expected figures of the floater and inverse floater deal (tests/data/fltinv/), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
tests read this script's output with --data: figures_issue.txt (at issue,
--mode 0) and figures_update.txt (settled from the update month December
2020, --mode 1). With --idx it prints the deal's index history file
cdu/por.idx instead: the path's fixings up to the update month.

The deal: two seasoned pools, POOL1 (5.75 net, 0.5 servicing, 360 months,
36 of them gone at issue) and POOL2 (5.0 net, 0.25 servicing, 180 months,
24 gone), under F, a floater at LIBOR_1MO + 0.60 with a floor of 0.75 and
a cap of 7.0, IF, an inverse floater at 10.5 - 2 x LIBOR_1MO with a floor
of 0 and a cap of 8.0, and C, fixed at 4.5; the pools' principal goes to
F, then IF, then C; the residual tranche R (its block the SURPLUS block)
takes the net interest left over. Payments on the 25th, 30/360, delay 24:
the coupon of payment k accrues from the first of the month before.

The index path: LIBOR_1MO by month, month 0 January 2020 (index_path): a
rise through F's cap and IF's floor, a fall through IF's cap and F's floor,
then a wave; it moves every month and stays above 0, the index's floor in
the index catalogue, to which the run would raise it. The run's forecast is the path from the
run's start month on: cell c is month start + c, start the deal's current
month (0 at issue, 11 from the update). The update's index history
(cdu/por.idx) holds the path's months up to the update month.

Coupons: payment 1 of the run at issue pays the stated coupons (AT: F 2.45,
IF 6.8, the formulas at the issue month's fixing 1.85). Payment k reads the
index of its index month, the month its accrual starts, start + k - 1:
  at issue, payment 2 (lead 1) reads INITIAL INDEX 1.85; payments k >= 3
  read cell k - 1;
  from the update, payment 1's index month is the update month: its
  coupon, accrued at the settlement, comes from the history; payment k >= 2
  reads cell k - 1.
A coupon is multiplier x index + margin, then the cap, then the floor.

Pool period k, Q its start balance, g = gross / 1200, n its remaining term:
  payment = Q g / (1 - (1 + g)^-(n - k + 1)); I = Q g; N = Q net / 1200;
  P = payment - I; Y = (Q - P) SMM; SMM = 1 - (1 - CPR_k)^(1/12), CPR_k
  the speed vector's entry of run period k (speed_vector).
Tranche interest = start balance x coupon / 1200; R = sum N - the
tranches' interest.

Statistics at yield y (percent, semiannual): t_k the 30/360 years from the
settlement to payment k, D_k = (1 + y/200)^(2 t_k); full = sum CF_k / D_k;
accrued = interest of period 1 x 29/30 (the settlement is 29 days into
the accrual); per 100 of the current face; WAL = sum t_k Prin_k / sum
Prin_k; modified duration = sum t_k CF_k / D_k / (full (1 + y/200));
convexity = sum (t_k + 0.5) t_k CF_k / D_k / (full (1 + y/200)^2) / 100;
the yield at a clean price of 100 solves full = face + accrued.

Discount margin of F over LIBOR_1MO from the update (--dm, mode 1): F's
flows discounted by money-market chaining at index + margin, monthly:
  tau_k = 30/360 days from date_{k-1} to date_k / 360, date_0 the
  settlement; D_k = D_{k-1} (1 + (v_k + m) / 100 tau_k);
  full = sum (interest_k + principal_k) / D_k.
Payment k >= 2 is discounted at the index that fixes its coupon, cell
k - 1 of the forecast. Payment 1, the first coupon period, is read at the
deal's payment date of its period (no deal index lag), where the index's
stated current value, INITIAL INDEX 1.85, serves. When the update gives
F's current index date (COUPON 5.31 IDXDATE 20201201 on its block line,
the coupon its first payment makes), payment 1 is read instead at the
payment date of F's index-need period, the update month December 2020,
whose value in the update's history is the fixing of that coupon, 4.71;
the stated value is then not used. Printed for each form ("stated", then
"idxdate"): "dm FORM price350 <F's full price at a margin of 3.5 %>
margin_par <the margin in percent at a full price of F's current face>".

Usage: expected_figures.py [--mode 0|1] [--yield PCT] [--data | --idx | --dm]
"""

import argparse
import math
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360, solve_yield, stats_sums  # noqa: E402

INITIAL = 1.85  # INITIAL INDEX LIBOR_1MO of the CDI
UPDATE_MONTH = 11  # December 2020

POOLS = [("POOL1", 5.75, 0.5), ("POOL2", 5.0, 0.25)]  # name, net, servicing
# name, multiplier, margin, floor, cap (None: fixed at the margin), stated coupon
TRANCHES = [("F", 1.0, 0.60, 0.75, 7.0, 2.45), ("IF", -2.0, 10.5, 0.0, 8.0, 6.8), ("C", None, 4.5, None, None, 4.5)]
SETUP = {
    0: dict(start=0, first=20200225, settle=20200130,
            pools=[(9000000 * 0.8123456, 324), (4000000 * 0.7234567, 156)],
            tranches=[5000000.0, 2000000.0, 3204937.20]),
    1: dict(start=UPDATE_MONTH, first=20210125, settle=20201230,
            pools=[(9000000 * 0.7234561, 313), (4000000 * 0.6012345, 145)],
            tranches=[5000000.0 * 0.742221140, 2000000.0, 3204937.20]),
}


def index_path(n=420):
    out = []
    for m in range(n):
        if m <= 20:
            v = 1.85 + 0.26 * m
        elif m <= 40:
            v = 7.05 - 0.34 * (m - 20)
        elif m <= 47:
            v = 0.05 + 0.01 * (m - 41)
        elif m <= 60:
            v = 0.11 + 0.22 * (m - 47)
        else:
            v = 3.0 + 1.0 * math.sin((m - 60) / 7.0) + 0.003 * (m - 60)
        out.append(round(v, 4))
    return out


def speed_vector(n=420):
    """CPR of run period k (element k - 1), moving every period."""
    return [round(8.0 + 4.0 * math.sin(k / 4.0) + 0.01 * k, 4) for k in range(1, n + 1)]


def coupon(tranche, x):
    _, mult, margin, floor, cap, _ = tranche
    if mult is None:
        return margin
    c = mult * x + margin
    c = min(c, cap)
    return max(c, floor)


def index_of_payment(mode, s, k, path):
    """The index that sets payment k's coupon, or None for the stated one."""
    if mode == 0 and k == 1:
        return None
    if mode == 0 and k == 2:
        return INITIAL
    return path[s["start"] + k - 1]


def pool_run(bal, n, net, serv, speeds):
    g = (net + serv) / 1200.0
    rows = []
    for k in range(1, n + 1):
        smm = refmodel.smm(speeds[k - 1])
        p, y = refmodel.level_pay_month(bal, g, n - k + 1, smm)
        end = bal - p - y
        if k == n:
            end = 0.0
        rows.append(dict(start=bal, ni=bal * net / 1200.0, prin=p + y, end=end))
        bal = end
    return rows


def run(mode):
    s = SETUP[mode]
    path = index_path()
    speeds = speed_vector()
    pools = [pool_run(b, n, net, serv, speeds) for (b, n), (_, net, serv) in zip(s["pools"], POOLS)]
    nper = max(len(p) for p in pools)
    bals = list(s["tranches"])
    rows = []
    for k in range(1, nper + 1):
        per = [p[k - 1] for p in pools if k <= len(p)]
        ni = sum(x["ni"] for x in per)
        prin = sum(x["prin"] for x in per)
        x = index_of_payment(mode, s, k, path)
        tr = []
        for i, t in enumerate(TRANCHES):
            c = t[5] if x is None else coupon(t, x)
            b = bals[i]
            interest = b * c / 1200.0
            paid = min(b, prin)
            prin -= paid
            bals[i] = b - paid
            if bals[i] < 0.0005:
                bals[i] = 0.0
            tr.append((c, interest, paid, bals[i]))
        rows.append(dict(k=k, x=x, tr=tr, resid=ni - sum(t[1] for t in tr)))
    return s, path, speeds, rows


def dm_price(s, rows, first_index, path, m):
    d, prev, total = 1.0, s["settle"], 0.0
    for r in rows:
        k = r["k"]
        date = add_months(s["first"], k - 1)
        v = first_index if k == 1 else path[s["start"] + k - 1]
        d *= 1.0 + (v + m) / 100.0 * days_30_360(prev, date) / 360.0
        total += (r["tr"][0][1] + r["tr"][0][2]) / d
        prev = date
    return total


def dm_margin(s, rows, first_index, path, target):
    lo, hi = -5.0, 20.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if dm_price(s, rows, first_index, path, mid) > target:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def print_dm():
    s, path, _, rows = run(1)
    for form, first_index in (("stated", INITIAL), ("idxdate", path[UPDATE_MONTH])):
        print("dm %s price350 %.6f margin_par %.10f" % (
            form, dm_price(s, rows, first_index, path, 3.5), dm_margin(s, rows, first_index, path, s["tranches"][0])))


def print_idx():
    path = index_path()
    print("! Index history of the floater deal: the path's fixings up to the")
    print("! update month (expected_figures.py --idx).")
    print("DATE      LIBOR_1MO")
    print("SUBNAME   NONAME")
    print("SUBTYPE   S")
    for m in range(-3, UPDATE_MONTH + 1):
        print("%d  %.4f" % (add_months(20200101, m), path[m] if m >= 0 else INITIAL))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mode", type=int, choices=(0, 1), default=0, help="0: at issue (default); 1: from the update")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--data", action="store_true", help="print the path, the coupons and every flow to 10 decimals")
    ap.add_argument("--idx", action="store_true", help="print the update's index history file")
    ap.add_argument("--dm", action="store_true", help="print F's discount-margin figures from the update")
    a = ap.parse_args()
    if a.idx:
        print_idx()
        return
    if a.dm:
        print_dm()
        return
    s, path, speeds, rows = run(a.mode)
    print("# mode %d, settlement %d, first payment %d, run start month %d, least residual %.2f"
          % (a.mode, s["settle"], s["first"], s["start"], min(r["resid"] for r in rows)))
    for i, t in enumerate(TRANCHES[:2]):
        cs = [r["tr"][i][0] for r in rows if r["tr"][i][3] + r["tr"][i][2] > 0.005 and r["x"] is not None]
        print("# %s coupons from %.4f to %.4f, at its floor %d times, at its cap %d times"
              % (t[0], min(cs), max(cs), sum(abs(c - t[3]) < 1e-12 for c in cs), sum(abs(c - t[4]) < 1e-12 for c in cs)))
    times = refmodel.pay_times(s["settle"], s["first"], len(rows))
    for i, (name, face) in enumerate(zip([t[0] for t in TRANCHES], s["tranches"])):
        flows = [(r["tr"][i][1], r["tr"][i][2]) for r in rows]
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
    for c, v in enumerate(path[s["start"]:]):
        print("index LIBOR_1MO %d %.4f" % (c, v))
    for k, v in enumerate(speeds, 1):
        print("speed %d %.4f" % (k, v))
    for i, t in enumerate(TRANCHES):
        for r in rows:
            if r["tr"][i][3] + r["tr"][i][2] > 0.005:
                print("coupon %s %d %d %.10f" % (t[0], r["k"], add_months(s["first"], r["k"] - 1), r["tr"][i][0]))
    for i, t in enumerate(TRANCHES):
        for r in rows:
            c, interest, paid, end = r["tr"][i]
            print("flow %s %d %d %.10f %.10f %.10f" % (t[0], r["k"], add_months(s["first"], r["k"] - 1), interest, paid, end))
    for r in rows:
        print("flow R %d %d %.10f %.10f %.10f" % (r["k"], add_months(s["first"], r["k"] - 1), r["resid"], 0.0, 0.0))


if __name__ == "__main__":
    main()
