#!/usr/bin/env python3
"""Expected figures of the thin fixture deal (TEST1), computed independently.

Standard formulas only; no engine code. Not part of the build: the engine's
tests paste numbers printed here as data.

The deal: tranches A 6,000,000 and B 4,000,000 at 5.5 (30/360), paid
sequentially from one level-pay pool POOL1 at 6.0 gross / 0.5 servicing
(5.5 net). The update month (mode 1) leaves A at 5,500,000, B at 4,000,000
and the pool at 9,500,000 with 355 months left, settlement 20200630, first
priced payment 20200725. At issue (mode 0) the pool is 10,000,000 over 360
months, settlement 20200130, first payment 20200225. Payments on the 25th.

Pool period k, B the start balance, r = gross/1200, n the remaining term:
  payment = B r / (1 - (1 + r)^-(n - k + 1)); I = B r; S = B 0.5/1200;
  N = I - S; P = payment - I; Y = (B - P) SMM; B' = B - P - Y,
  SMM = 1 - (1 - CPR)^(1/12).
Tranche k: interest = balance 5.5/1200; the pool's P + Y goes to A until
A is retired, then to B.
Statistics at yield y (percent, semiannual): t_k the 30/360 years from the
settlement to payment k, D_k = (1 + y/200)^(2 t_k); full = sum CF_k / D_k;
accrued = interest of period 1 x 29/30 (29 days of 30 accrued at the
settlement); per 100 of the current face; WAL = sum t_k Prin_k / sum Prin_k;
modified duration = sum t_k CF_k / D_k / (full (1 + y/200));
convexity = sum (t_k + 0.5) t_k CF_k / D_k / (full (1 + y/200)^2) / 100.

Usage: expected_figures.py [--cpr PCT] [--mode 0|1] [--yield PCT] [--data]
       expected_figures.py --report [--cpr PCT] [--mode 0|1] [--lines N]

--report prints instead the run report file the engine writes for the run
("TEST1.dsr"): its scenario line, its four heading lines and the lines of
the first N periods (3). A line: the deal name in 8 columns, the deal
period (counted from the issue's first payment 20200225 as period 1), the
pay date as DD-Mon-YYYY, then the pool's start balance, net interest, net
principal (scheduled + prepaid), scheduled, prepaid, liquidated (0),
recovered (0), written down (0) and net cash flow (net interest +
principal), each "%13.2f". Each period line is followed by an empty line,
written when the period's payment rules end (a deal with classes writes
its debt-service lines before it; this one has none).

The data files tests/data/thin/figures_*.txt are this script's output with
--data (figures_cpr6_mode1.txt: no options; figures_cpr15_mode1.txt:
--cpr 15; figures_cpr6_mode0.txt: --mode 0).
"""

import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402
from refmodel import add_months, days_30_360, solve_yield, stats_sums  # noqa: E402  (read by the scripts that import this one)

GROSS = 6.0
SERV = 0.5
TRANCHE_CPN = 5.5


def setup(mode):
    if mode == 1:
        return dict(pool=9500000.0, n=355, first=20200725, settle=20200630,
                    tranches=[("A", 6000000.0, 5500000.0), ("B", 4000000.0, 4000000.0)])
    return dict(pool=10000000.0, n=360, first=20200225, settle=20200130,
                tranches=[("A", 6000000.0, 6000000.0), ("B", 4000000.0, 4000000.0)])


def pool_run(bal, n, cpr):
    """The deal's level-pay pool at its coupon GROSS and servicing SERV."""
    return refmodel.level_pay_rows(bal, n, cpr, GROSS, SERV)


def tranche_run(rows, balances):
    """Sequential principal; interest at the tranche coupon on the start balance."""
    return refmodel.sequential_flows([row["p"] + row["y"] for row in rows], balances, TRANCHE_CPN, start=True)


MONTHS = ["", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def report(s, rows, cpr, nlines):
    name = "%-8.8s" % "TEST1"
    out = ["%s --- PSA = %.0f %%" % (name, cpr),
           name + " ... :::",
           name + " ... Per       Pay       Beginning      Interest     Principal     Principal     Principal"
           "     Principal     Principal     Principal      Cashflow",
           name + " ...  #       Date         Balance           Net           Net     Scheduled       Prepaid"
           "    Liquidated     Recovered     Writedown           Net",
           name + " ... ---     -----       ---------     ---------      --------      --------     ---------"
           "       -------     ---------     ---------     ---------"]
    first_period = (s["first"] // 10000 - 2020) * 12 + s["first"] // 100 % 100 - 2 + 1
    for row in rows[:nlines]:
        d = add_months(s["first"], row["k"] - 1)
        date = "%02d-%s-%04d" % (d % 100, MONTHS[d // 100 % 100], d // 10000)
        prin = row["p"] + row["y"]
        vals = [row["start"], row["ni"], prin, row["p"], row["y"], 0.0, 0.0, 0.0, row["ni"] + prin]
        out.append("%s ... %3d %11.11s " % (name, first_period + row["k"] - 1, date) +
                   " ".join("%13.2f" % v for v in vals))
        out.append("")
    for line in out:
        print(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--mode", type=int, choices=(0, 1), default=1,
                    help="1: from the update month (default); 0: at issue")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    ap.add_argument("--report", action="store_true",
                    help="print the run report file's first lines instead")
    ap.add_argument("--lines", type=int, default=3, help="period lines of --report (3)")
    ap.add_argument("--data", action="store_true",
                    help="also print the statistics and every tranche flow to 10 decimals")
    a = ap.parse_args()

    s = setup(a.mode)
    smm, rows = pool_run(s["pool"], s["n"], a.cpr)
    trs = s["tranches"]
    tr = tranche_run(rows, [c for _, _, c in trs])
    if a.report:
        report(s, rows, a.cpr, a.lines)
        return

    print("# anchor: payment on 100000 at 6%% over 360 months = %.2f"
          % (100000.0 * 0.005 / (1.0 - 1.005 ** -360)))
    print("# mode %d, CPR %.6g%%, SMM %.9f" % (a.mode, a.cpr, smm))
    print("# pool: period date start payment gross_int servicing net_int sched_princ prepay end")
    for row in rows:
        print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f" % (
            row["k"], add_months(s["first"], row["k"] - 1), row["start"], row["pay"], row["gi"],
            row["sv"], row["ni"], row["p"], row["y"], row["end"]))
    print("# tranches: period date A_interest A_principal A_end B_interest B_principal B_end")
    for k, per in enumerate(tr, 1):
        print("%d %d %.2f %.2f %.2f %.2f %.2f %.2f" % (
            k, add_months(s["first"], k - 1), per[0][0], per[0][1], per[0][2],
            per[1][0], per[1][1], per[1][2]))

    refmodel.print_life_totals(rows, trs, tr, s["first"])

    times = refmodel.pay_times(s["settle"], s["first"], len(rows))
    print("# statistics: yield %.6g%% semiannual, settlement %d, face = original face"
          % (a.yld, s["settle"]))
    refmodel.print_tranche_statistics(trs, tr, times, a.yld, s["first"], a.data)


if __name__ == "__main__":
    main()
