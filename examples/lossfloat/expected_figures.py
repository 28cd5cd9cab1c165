#!/usr/bin/env python3
"""Expected figures of the second example deal (examples/lossfloat/, TEST2), computed independently.

Standard library only; no engine code. Not part of the build: the example's
test reads this script's output (figures.txt, --data), and with --idx it
prints the deal's index history file cdu/por.idx.

The deal at issue (settlement 20200130, first payment 20200225, payments
on the 25th, 30/360, delay 24): one whole-loan pool POOL1 of 10,204,937.20
at 6.0 gross / 5.5 net over 360 months; A (class SENIOR) 6,123,000.00
floating at LIBOR_1MO + 0.60, floor 0.75, cap 7.0; B (class SUB)
4,081,937.20 at 5.5; R, the residual tranche (its block the SURPLUS block),
takes what the bonds leave. Each class is due 100 % of the scheduled and
prepaid principal; the cash is paid A first, then B (pay PRINCIPAL
SEQUENTIAL A, B); then the bonds are written down to the collateral left,
B first (ROOT WRITEDOWN_BAL SUBORD).

The run: 150 PSA, defaults at a constant 1 CDR liquidated at once, 40 % of
each default lost; LIBOR_1MO's forecast from the host program
(run_loss_deal.c), month m of the run (0 = January 2020) in whole basis
points (index_path_bp, the same rule as the program's).

Pool period k (1-based), Q the start balance, r = 6/1200, n = 360:
  CPR = 150/100 x 0.2 % x min(k, 30); SMM = 1 - (1 - CPR)^(1/12), at most
  1 - MDR; MDR = 1 - (1 - CDR/100)^(1/12);
  payment = Q r / (1 - (1 + r)^-(n - k + 1)); P = payment - Q r;
  D = Q MDR defaults, f = P/Q their scheduled share; Y = (Q - P) SMM;
  recovery = D (1 - severity); Q' = Q - P - Y - (1 - f) D;
  scheduled and prepaid principal S = P - f D + Y;
  net interest collected = Q x 5.5/1200: the loans that default in the
  period are liquidated in it (no recovery lag), and with no interest
  severity given the interest they lost is paid with their liquidation,
  in full.
Cash = net interest + S + recovery. The root class pays its subclasses
in order (subordinate distribution), each its interest due, then its
interest shortfall carried from earlier periods (paid back, earning no
interest), then its principal: SENIOR: A's interest start balance x
coupon / 1200 (at most the cash left), A's shortfall, A's principal
min(A, S, cash left); then SUB: B's interest at 5.5, B's shortfall, B's
principal min(B, S, cash left). What a bond's interest does not get is
added to its shortfall. Then the bonds are written down to the
collateral left, max(A + B - Q', 0), off B first. R takes the cash left.

A's coupon: payment 1 the stated 2.45; payment k >= 2 reads cell k - 1
of the host's forecast, the month its accrual starts (the index history
ends with the issue month, so from payment 2 on every fixing is a
forecast). Coupon = index + 0.60, then the cap, then the floor.

Statistics at yield y (percent, semiannual), per tranche: t_k the 30/360
years from the settlement to payment k, D_k = (1 + y/200)^(2 t_k);
full = sum CF_k / D_k (CF = interest + principal; writedowns pay nothing);
accrued = interest of period 1 x 29/30; price = (full - accrued) x 100 /
face; WAL = sum t_k R_k / sum R_k, R_k the balance the period retires
(principal and writedown); modified duration = sum t_k CF_k
/ D_k / (full (1 + y/200)).

--data also prints the forecast the host gives, "index LIBOR_1MO <month>
<rate>", month 0 the run's first.

Usage: expected_figures.py [--yield PCT] [--data | --idx]
"""

import argparse

GROSS, NET = 6.0, 5.5
POOL, TERM = 10204937.20, 360
PSA, CDR, SEV = 150.0, 1.0, 40.0
A_FACE, B_FACE, B_CPN = 6123000.00, 4081937.20, 5.5
A_STATED, A_MARGIN, A_FLOOR, A_CAP = 2.45, 0.60, 0.75, 7.0
INITIAL = 1.85
SETTLE, FIRST = 20200130, 20200225


def index_path_bp(m):
    if m <= 20:
        return 18500 + 2600 * m
    if m <= 40:
        return 70500 - 3400 * (m - 20)
    if m <= 47:
        return 500 + 100 * (m - 41)
    if m <= 60:
        return 1100 + 2200 * (m - 47)
    t = (m - 60) % 24
    return 30000 + 800 * (t if t <= 12 else 24 - t)


def index_path(n=420):
    return [index_path_bp(m) / 10000.0 for m in range(n)]


def add_months(yyyymmdd, k):
    y, m, d = yyyymmdd // 10000, yyyymmdd // 100 % 100, yyyymmdd % 100
    m0 = y * 12 + (m - 1) + k
    return (m0 // 12) * 10000 + (m0 % 12 + 1) * 100 + d


def days_30_360(d1, d2):
    y1, m1, a1 = d1 // 10000, d1 // 100 % 100, d1 % 100
    y2, m2, a2 = d2 // 10000, d2 // 100 % 100, d2 % 100
    a1 = min(a1, 30)
    if a1 == 30:
        a2 = min(a2, 30)
    return (y2 - y1) * 360 + (m2 - m1) * 30 + (a2 - a1)


def a_coupon(k, path):
    if k == 1:
        return A_STATED
    return max(min(path[k - 1] + A_MARGIN, A_CAP), A_FLOOR)


def run():
    path = index_path()
    r = GROSS / 1200.0
    mdr = 1.0 - (1.0 - CDR / 100.0) ** (1.0 / 12.0)
    q, a, b = POOL, A_FACE, B_FACE
    a_short = b_short = 0.0  # interest shortfalls carried
    rows = []
    for k in range(1, TERM + 1):
        cpr = PSA / 100.0 * 0.2 * min(k, 30)
        smm = min(1.0 - (1.0 - cpr / 100.0) ** (1.0 / 12.0), 1.0 - mdr)
        pay = q * r / (1.0 - (1.0 + r) ** (-(TERM - k + 1)))
        p = pay - q * r
        d = q * mdr
        f = min(p / q, 1.0) if q > 1e-5 else 0.0
        y = (q - p) * smm
        end = 0.0 if k == TERM else q - p - y - (1.0 - f) * d
        rec = d * (1.0 - SEV / 100.0)
        sp = p - f * d + y
        ni = q * NET / 1200.0
        cash = ni + sp + rec
        c = a_coupon(k, path)
        a_due, b_due = a * c / 1200.0, b * B_CPN / 1200.0
        a_int = min(a_due, cash)
        cash -= a_int
        a_back = min(a_short, cash)
        cash -= a_back
        a_short += a_due - a_int - a_back
        a_prin = min(a, sp, cash)
        cash -= a_prin
        b_int = min(b_due, cash)
        cash -= b_int
        b_back = min(b_short, cash)
        cash -= b_back
        b_short += b_due - b_int - b_back
        b_prin = min(b, sp, cash)
        cash -= b_prin
        a_int += a_back
        b_int += b_back
        a -= a_prin
        b -= b_prin
        wd = max(a + b - end, 0.0)
        b_wd = min(wd, b)
        a_wd = wd - b_wd
        a -= a_wd
        b -= b_wd
        rows.append(dict(k=k, coupon=c, pool=(sp + rec, d, rec, end),
                         A=(a_int, a_prin, a_wd, a), B=(b_int, b_prin, b_wd, b), R=cash))
        q = end
    return path, rows


def stats(flows, face, yld):
    times = [days_30_360(SETTLE, add_months(FIRST, k)) / 360.0 for k in range(len(flows))]
    g = 1.0 + yld / 200.0
    pv = s1 = 0.0
    for (interest, prin, _), t in zip(flows, times):
        cf = interest + prin
        dk = g ** (2.0 * t)
        pv += cf / dk
        s1 += t * cf / dk
    accrued = flows[0][0] * 29.0 / 30.0
    retired = sum(p + w for _, p, w in flows)
    wal = sum(t * (p + w) for (_, p, w), t in zip(flows, times)) / retired
    return dict(full=pv, accrued=accrued, price=(pv - accrued) * 100.0 / face, wal=wal, moddur=s1 / pv / g)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--data", action="store_true", help="print every flow to 10 decimals")
    ap.add_argument("--idx", action="store_true", help="print the deal's index history file")
    a = ap.parse_args()
    if a.idx:
        print("! Index history of the example deal: LIBOR_1MO fixings up to the issue")
        print("! month (expected_figures.py --idx).")
        print("DATE      LIBOR_1MO")
        print("SUBNAME   NONAME")
        print("SUBTYPE   S")
        for m in range(-3, 1):
            print("%d  %.4f" % (add_months(20200101, m), INITIAL))
        return
    path, rows = run()
    for name, face in (("A", A_FACE), ("B", B_FACE)):
        life = [r for r in rows if r["k"] == 1 or rows[r["k"] - 2][name][3] > 0.005]
        flows = [(r[name][0], r[name][1], r[name][2]) for r in life]
        s = stats(flows, face, a.yld)
        print("# %s %d periods, principal %.2f, written down %.2f, wal %.6f price %.6f moddur %.6f"
              % (name, len(life), sum(f[1] for f in flows), sum(r[name][2] for r in life), s["wal"], s["price"],
                 s["moddur"]))
        if a.data:
            print("stat %s %d %.10f %.10f %.10f" % (name, len(life), s["wal"], s["price"], s["moddur"]))
    if not a.data:
        return
    for m, v in enumerate(path):
        print("index LIBOR_1MO %d %.4f" % (m, v))
    for r in rows:
        print("pool %d %.10f %.10f %.10f %.10f" % ((r["k"],) + r["pool"]))
        for name in ("A", "B"):
            print("flow %s %d %.10f %.10f %.10f %.10f" % ((name, r["k"]) + r[name]))
        print("coupon A %d %d %.10f" % (r["k"], add_months(FIRST, r["k"] - 1), r["coupon"]))
        print("residual %d %.10f" % (r["k"], r["R"]))


if __name__ == "__main__":
    main()
