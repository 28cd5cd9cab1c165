#!/usr/bin/env python3
"""Expected figures of the penalty-strip fixture deal (TEST1 of penaltystrip), computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads this script's --data output (the figures_*.txt files beside it;
their names say the options: figures_mode0_cpr8.txt is --mode 0 --cpr 8,
figures_mode1_ramp.txt is --mode 1 --ramp, and so on).

The deal: three balloon loans, paid monthly on the 25th (first payment
20200225 at issue, 20200725 from the update month), level payments at the
gross rate (net + servicing) over the remaining term, the whole balance due
in the month the loan reaches its balloon age. Each loan's prepayment
terms run by loan month m (its age at the start of the run + run period k):
  L1  5.125 net, 0.25 servicing, balloon at age 120; locked out in months
      1-24, 5 points in 25-36, 4 in 37-48, 3 in 49-60, open from 61;
  L2  5.8125 net, 0.3125 servicing, balloon at age 84; locked out in
      months 1-12, yield maintenance in 13-60, open from 61; its yield
      maintenance is prepaid x (net - 3) / 1200 x the months from run
      period k to the balloon (84 - age - k);
  L3  4.9375 net, 0.25 servicing, balloon at age 60; 2.5 points in
      months 1-30, 1.5 in 31-48, open from 49.
Points are percent of the amount prepaid (2.5 points: 2.5 % of it). A
locked-out month prepays nothing; the balloon month pays the balance and
no penalty.
  at issue (mode 0): L1 5,094,291.30 age 12 (348 of 360 months left),
    L2 3,056,983.47 age 6 (294 of 300), L3 1,897,654.26 age 3 (357 of 360);
    A 6,000,000.00, B 4,048,929.03, settlement 20200130;
  from the update month (mode 1): L1 5,035,913.92 age 17 (343 left),
    L2 2,993,088.13 age 11 (289), L3 1,812,956.63 age 8 (352);
    A 5,793,029.65, B 4,048,929.03, settlement 20200630.

Loan period k, B its start balance, r = gross/1200, n = remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); S = payment - B r;
  prepaid Y = (B - S) SMM_k (0 when locked out); principal S + Y;
  interest = B net / 1200 + the penalty on Y;
SMM_k = 1 - (1 - CPR_k)^(1/12), CPR_k the k-th speed of the run (the last
one past the end of the list).

The bonds: A at 4.75 and B at 5.0 on their start balances; the loans'
principal goes to A until A is retired, then to B (rule "pay : PRINCIPAL
SEQUENTIAL"). X, notional with A at 0.25, receives A's start balance x
0.25 / 1200, and the rule "pay : YM SEQUENTIAL (X)" gives it the period's
penalties out of the interest left after the three coupons (all of them in
these runs). The residual R receives what is left of the period's cash.

Statistics of X at a yield y (percent, semiannual), per 100 of its current
notional N (A's balance at the settlement): t_k the 30/360 years from the
settlement to payment k, D_k = (1 + y/200)^(2 t_k); full = sum CF_k / D_k;
modified duration = sum t_k CF_k / D_k / (full (1 + y/200)); the average
life of X is that of its notional, sum t_k (N_{k-1} - N_k) / N; and the
yield at which the full price is 4 per 100 of N.

With --spread-share S (figures_*_spread50.txt: S = 50) a rule before X's,
"from : SPREAD ( S )" "pay : INTEREST SEQUENTIAL ( R )", first pays R S %
of that interest left, and X's penalties are held to what remains of it.

With --sched NAME (figures_sched_mode0_L2.txt, figures_sched_mode1_L2.txt)
the script prints instead the loan's scheduled flows (no prepayment) and,
for each period k, what a prepayment of the whole balance left after the
scheduled principal, B - S, would be charged as yield maintenance, per unit
prepaid: (net - 3) / 1200 x (84 - age - k) in a yield-maintenance month,
0 in any other (points are not part of it), and that charge on B - S; the
period's loan month m = age + k comes second:
  "sched k m start principal interest end rate charge".

Usage: expected_figures.py [--mode 0|1] [--cpr PCT | --ramp] [--yield PCT] [--spread-share S] [--data]
                           [--sched NAME]
--ramp: the moving speed, CPR 4 % in period 1 rising by 1.5 % a period to
34 % in period 21 and 34 % from then on.
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

NET = {"L1": 5.125, "L2": 5.8125, "L3": 4.9375}
SERV = {"L1": 0.25, "L2": 0.3125, "L3": 0.25}
BALLOON = {"L1": 120, "L2": 84, "L3": 60}
# Prepayment terms by loan month: (kind, points, months); the last one holds.
TERMS = {
    "L1": [("LOCKOUT", 0, 24), ("POINTS", 5.0, 12), ("POINTS", 4.0, 12), ("POINTS", 3.0, 12), ("NONE", 0, 1)],
    "L2": [("LOCKOUT", 0, 12), ("YM", 0, 48), ("NONE", 0, 1)],
    "L3": [("POINTS", 2.5, 30), ("POINTS", 1.5, 18), ("NONE", 0, 1)],
}
YM_BASE = 3.0
A_CPN, B_CPN, X_CPN = 4.75, 5.0, 0.25
A_ORIG, X_ORIG = 6000000.0, 6000000.0
FULL100 = 4.0  # the full price per 100 of X's notional whose yield the script solves

SETUP = {
    0: dict(loans={"L1": (5094291.30, 12, 348), "L2": (3056983.47, 6, 294), "L3": (1897654.26, 3, 357)},
            a=6000000.00, b=4048929.03, first=20200225, settle=20200130),
    1: dict(loans={"L1": (5035913.92, 17, 343), "L2": (2993088.13, 11, 289), "L3": (1812956.63, 8, 352)},
            a=5793029.65, b=4048929.03, first=20200725, settle=20200630),
}


def term_of(name, month):
    """The prepayment term of loan month `month` (months 0 and below are locked out)."""
    if month <= 0:
        return ("LOCKOUT", 0)
    end = 0
    for kind, pts, n in TERMS[name]:
        end += n
        if month <= end:
            return (kind, pts)
    kind, pts, _ = TERMS[name][-1]
    return (kind, pts)


def speeds(a):
    if a.ramp:
        return [min(4.0 + 1.5 * (k - 1), 34.0) for k in range(1, 22)]
    return [a.cpr]


def loan_run(name, bal, age, remterm, cprs):
    """Per run period: (principal, interest with the penalty, penalty, points part)."""
    gross = NET[name] + SERV[name]
    r = gross / 1200.0
    rows = []
    k = 0
    while bal > 0.0005:
        k += 1
        cpr = cprs[min(k, len(cprs)) - 1]
        smm = refmodel.smm(cpr)
        net = bal * NET[name] / 1200.0
        if age + k >= BALLOON[name]:
            rows.append((bal, net, 0.0, 0.0))
            break
        left = remterm - k + 1
        pay = refmodel.level_payment(bal, r, left)
        s = pay - bal * r
        kind, pts = term_of(name, age + k)
        y = 0.0 if kind == "LOCKOUT" else (bal - s) * smm
        pen = points = 0.0
        if kind == "POINTS":
            pen = points = y * pts / 100.0
        elif kind == "YM":
            pen = y * (NET[name] - YM_BASE) / 1200.0 * (BALLOON[name] - age - k)
        rows.append((s + y, net + pen, pen, points))
        bal -= s + y
    return rows


def sched_run(name, bal, age, remterm):
    """Per loan period with no prepayment: (k, loan month, start, principal, interest, end, ym rate, ym charge)."""
    r = (NET[name] + SERV[name]) / 1200.0
    rows = []
    k = 0
    while bal > 0.0005:
        k += 1
        net = bal * NET[name] / 1200.0
        if age + k >= BALLOON[name]:
            rows.append((k, age + k, bal, bal, net, 0.0, 0.0, 0.0))
            break
        left = remterm - k + 1
        s = refmodel.level_payment(bal, r, left) - bal * r
        kind, _ = term_of(name, age + k)
        rate = (NET[name] - YM_BASE) / 1200.0 * (BALLOON[name] - age - k) if kind == "YM" else 0.0
        rows.append((k, age + k, bal, s, net, bal - s, rate, rate * (bal - s)))
        bal -= s
    return rows


def deal_run(mode, cprs, spread_share=0.0):
    st = SETUP[mode]
    loans = {n: loan_run(n, *st["loans"][n], cprs) for n in ("L1", "L2", "L3")}
    nper = max(len(v) for v in loans.values())

    def col(n, k, i):
        return loans[n][k - 1][i] if k <= len(loans[n]) else 0.0

    ab, bb = st["a"], st["b"]
    out = []
    for k in range(1, nper + 1):
        prin = sum(col(n, k, 0) for n in loans)
        intr = sum(col(n, k, 1) for n in loans)
        pen = sum(col(n, k, 2) for n in loans)
        pts = sum(col(n, k, 3) for n in loans)
        ai, bi, xi = ab * A_CPN / 1200.0, bb * B_CPN / 1200.0, ab * (X_ORIG / A_ORIG) * X_CPN / 1200.0
        ap_ = min(ab, prin)
        bp = min(bb, prin - ap_)
        spread = intr - ai - bi - xi
        # With --spread-share, a rule before X's takes that share of the
        # SPREAD funds for R, and X's penalties are held to what is left.
        first = spread * spread_share / 100.0 if spread > 0 else 0.0
        xp = max(0.0, min(pen, spread - first))
        residual = intr - ai - bi - xi - xp + prin - ap_ - bp
        out.append(dict(k=k, prin=prin, int=intr, pen=pen, pts=pts,
                        a=(ai, ap_, ab - ap_), b=(bi, bp, bb - bp),
                        x=(xi + xp, 0.0, (ab - ap_) * X_ORIG / A_ORIG, xp), r=residual))
        ab, bb = ab - ap_, bb - bp
    return st, out


def x_stats(st, rows, y):
    n0 = st["a"] * X_ORIG / A_ORIG
    times = refmodel.pay_times(st["settle"], st["first"], len(rows))
    base = 1.0 + y / 200.0
    pv = s1 = 0.0
    for row, t in zip(rows, times):
        cf = row["x"][0]
        d = base ** (2.0 * t)
        pv += cf / d
        s1 += t * cf / d
    prev, wal = n0, 0.0
    for row, t in zip(rows, times):
        wal += t * (prev - row["x"][2])
        prev = row["x"][2]
    return dict(face=n0, full=pv, full100=pv * 100.0 / n0, wal=wal / n0, moddur=s1 / pv / base)


def x_yield(st, rows, full100):
    """The yield (percent) at which X's flows are worth full100 per 100 of its notional (bisection)."""
    lo, hi = -50.0, 200.0
    f = lambda y: x_stats(st, rows, y)["full100"] - full100
    flo = f(lo)
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        fm = f(mid)
        if (fm > 0) == (flo > 0):
            lo, flo = mid, fm
        else:
            hi = mid
        if hi - lo < 1e-13:
            break
    return 0.5 * (lo + hi)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mode", type=int, choices=(0, 1), default=1, help="1: from the update month (default); 0: at issue")
    ap.add_argument("--cpr", type=float, default=8.0, help="constant CPR in percent (8)")
    ap.add_argument("--ramp", action="store_true", help="the moving speed instead of a constant CPR")
    ap.add_argument("--yield", dest="yld", type=float, default=9.0, help="yield of X's statistics in percent (9)")
    ap.add_argument("--spread-share", type=float, default=0.0,
                    help="percent of the SPREAD funds a rule pays R before X takes the penalties (0)")
    ap.add_argument("--data", action="store_true", help="print every period to 10 decimals")
    ap.add_argument("--sched", choices=("L1", "L2", "L3"),
                    help="the loan's scheduled flows and yield-maintenance charges instead")
    a = ap.parse_args()
    if a.sched:
        print("# mode %d, %s scheduled: k month start principal interest end ym-rate ym-charge" % (a.mode, a.sched))
        for row in sched_run(a.sched, *SETUP[a.mode]["loans"][a.sched]):
            print("sched %d %d %.10f %.10f %.10f %.10f %.12f %.10f" % row)
        return
    st, rows = deal_run(a.mode, speeds(a), a.spread_share)
    print("# mode %d, speeds %s%s" % (a.mode, "ramp 4 .. 34 CPR" if a.ramp else "CPR %.6g" % a.cpr,
                                      ", R first takes %.6g %% of the SPREAD funds" % a.spread_share
                                      if a.spread_share else ""))
    print("# penalties: life %.2f, of them points %.2f; X's share %.2f" % (
        sum(r["pen"] for r in rows), sum(r["pts"] for r in rows), sum(r["x"][3] for r in rows)))
    s = x_stats(st, rows, a.yld)
    print("# X at %.6g %%: face full full100 wal moddur; then the yield at a full price of %.6g per 100"
          % (a.yld, FULL100))
    print("xstat %.6g %.4f %.10f %.10f %.10f %.10f" % (a.yld, s["face"], s["full"], s["full100"], s["wal"], s["moddur"]))
    print("xyield %.6g %.10f" % (FULL100, x_yield(st, rows, FULL100)))
    if not a.data:
        return
    print("# collat k date principal interest penalty points; flow tranche k date interest principal balance")
    for r in rows:
        date = add_months(st["first"], r["k"] - 1)
        print("collat %d %d %.10f %.10f %.10f %.10f" % (r["k"], date, r["prin"], r["int"], r["pen"], r["pts"]))
        for name in ("A", "B", "X"):
            f = r[name.lower()]
            print("flow %s %d %d %.10f %.10f %.10f" % (name, r["k"], date, f[0], f[1], f[2]))
        print("penalty X %d %.10f" % (r["k"], r["x"][3]))
        print("residual %d %.10f" % (r["k"], r["r"]))


if __name__ == "__main__":
    main()
