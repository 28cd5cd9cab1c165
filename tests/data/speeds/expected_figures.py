#!/usr/bin/env python3
"""Expected figures of the thin fixture deal (tests/data/thin/, TEST1) under
speeds that change from period to period, computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests read the --data output kept next to this script.

The deal (see tests/data/thin/expected_figures.py): tranches A 5,500,000 and
B 4,000,000 left at 5.5 (30/360), paid sequentially from one level-pay pool
at 6.0 gross / 0.5 servicing, 9,500,000 with 355 of 360 months left (loan
age 5) in the update month, settlement 20200630, first payment 20200725.

Speeds, for run period k (1-based) of a loan of age a at the start:
  CPR vector v_1 .. v_n: CPR_k = v_k, and v_n after the vector's end;
  PSA s: CPR_k = s/100 x 0.2 % x min(a + k, 30) (6 % from loan month 30 on);
  SMM = 1 - (1 - CPR)^(1/12).
Pool period k, B the start balance, r = 6/1200, n the remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); P = payment - B r;
  Y = (B - P) SMM; B' = B - P - Y; net interest = B 5.5/1200.
Defaults at a constant CDR c (--cdr), liquidated in the month they happen
(no recovery lag), a share sev (--severity, percent) of them lost:
  MDR = 1 - (1 - c/100)^(1/12); D = B MDR, taken from the start balance;
  the defaulted loans' scheduled share f = P/B leaves the scheduled
  principal, which becomes P (1 - MDR); prepayments stay Y = (B - P) SMM
  (SMM cut so that SMM + MDR <= 1); B' = B - P - Y - (1 - f) D;
  net interest = (B - D) 5.5/1200 (defaulted loans pay none);
  recovery = D (1 - sev/100), paid as principal with P (1 - MDR) + Y.
The payment of the next period is the level payment of B' over the term
left, so it shrinks with prepayments and defaults alike.
A deal that does not model losses (--no-loss-model: the thin deal, an
agency pass-through) keeps no default, loss or recovery vectors for its
pools, and the loan calculator then takes no defaults at all: MDR = 0 in
every period, whatever CDR the run asks for.
Statistics at yield y (semiannual), as in the thin deal's script:
  D_k = (1 + y/200)^(2 t_k), t_k the 30/360 years from settlement to payment
  k; full = sum CF_k / D_k; accrued = 29/30 of period 1's interest;
  WAL = sum t_k Prin_k / sum Prin_k; modified duration = sum t_k CF_k / D_k
  / (full (1 + y/200)); convexity = sum (t_k + 0.5) t_k CF_k / D_k /
  (full (1 + y/200)^2) / 100.

Usage: expected_figures.py (--cpr-vector V1,V2,... | --psa S) [--cdr C
  [--severity PCT] [--no-loss-model]] [--yield PCT]
The data files: figures_vcpr.txt is --cpr-vector with twelve 6s then 10;
figures_psa100.txt is --psa 100; figures_psa150_cdr1.txt is --psa 150
--cdr 1 --no-loss-model (the thin deal; severity 100: nothing recovered).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months  # noqa: E402

GROSS, SERV, CPN = 6.0, 0.5, 5.5
POOL, NLEFT, AGE = 9500000.0, 355, 5
FIRST, SETTLE = 20200725, 20200630
TRANCHES = [("A", 5500000.0), ("B", 4000000.0)]


def cpr_of(args, k):
    if args.psa is not None:
        return refmodel.psa_cpr(args.psa, AGE + k)
    v = args.cpr_vector
    return v[k - 1] if k <= len(v) else v[-1]


def pool_run(args):
    r = GROSS / 1200.0
    mdr = 0.0 if args.no_loss_model else refmodel.mdr(args.cdr)
    bal, rows = POOL, []
    for k in range(1, NLEFT + 1):
        smm = refmodel.smm(cpr_of(args, k))
        smm = min(smm, 1.0 - mdr)
        p, d, f, y, end = refmodel.loss_month(bal, r, NLEFT - k + 1, smm, mdr, k == NLEFT)
        recov = d * (1.0 - args.severity / 100.0)
        # y carries the whole unscheduled part: prepayments and recoveries
        rows.append(dict(p=p - f * d, y=y + recov, ni=(bal - d) * (GROSS - SERV) / 1200.0, cpr=cpr_of(args, k),
                         loss=d - recov))
        bal = end
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--cpr-vector", type=lambda s: [float(x) for x in s.split(",")])
    g.add_argument("--psa", type=float)
    ap.add_argument("--cdr", type=float, default=0.0)
    ap.add_argument("--severity", type=float, default=100.0)
    ap.add_argument("--no-loss-model", action="store_true")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5)
    a = ap.parse_args()

    rows = pool_run(a)
    bals = [c for _, c in TRANCHES]
    flows = [[] for _ in TRANCHES]
    for row in rows:
        avail = row["p"] + row["y"]
        for i, b in enumerate(bals):
            prin = min(b, avail)
            avail -= prin
            flows[i].append((b * CPN / 1200.0, prin, b - prin))
            bals[i] = b - prin
    print("# CPR of periods 1, 12, 13, 25, 30: %s" % " ".join("%.4f" % rows[k - 1]["cpr"] for k in (1, 12, 13, 25, 30)))
    print("pool_principal %.10f" % sum(r["p"] + r["y"] for r in rows))
    print("pool_net_interest %.10f" % sum(r["ni"] for r in rows))
    if a.cdr:
        print("# CDR %.6g, severity %.6g%%%s; pool_loss %.10f" % (
            a.cdr, a.severity, ", no loss model" if a.no_loss_model else "", sum(r["loss"] for r in rows)))
    times = refmodel.pay_times(SETTLE, FIRST, len(rows))
    base = 1.0 + a.yld / 200.0
    for i, (name, cur) in enumerate(TRANCHES):
        fl = flows[i]
        print("%s_interest %.10f" % (name, sum(f[0] for f in fl)))
        print("%s_principal %.10f" % (name, sum(f[1] for f in fl)))
        pv = s1 = s2 = 0.0
        for (it, pr, _), t in zip(fl, times):
            d = base ** (2.0 * t)
            pv += (it + pr) / d
            s1 += t * (it + pr) / d
            s2 += (t + 0.5) * t * (it + pr) / d
        accrued = fl[0][0] * 29.0 / 30.0
        wal = sum(t * pr for (_, pr, _), t in zip(fl, times)) / sum(f[1] for f in fl)
        # the last field (yield at a clean price of 100) is not computed here
        print("stat %s %.4f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f 0" % (
            name, cur, pv, pv * 100.0 / cur, accrued, accrued * 100.0 / cur, (pv - accrued) * 100.0 / cur,
            wal, s1 / pv / base, s2 / pv / base / base / 100.0))
        for k, (it, pr, end) in enumerate(fl, 1):
            print("flow %s %d %d %.10f %.10f %.10f" % (name, k, add_months(FIRST, k - 1), it, pr, end))


if __name__ == "__main__":
    main()
