#!/usr/bin/env python3
"""Expected figures of the termination fixture deal (tests/data/term/), computed
independently of the engine.

The deal is the thin deal (tests/data/thin/) with a termination date,
20210625: the 12th payment date after the update month (mode 1, first
payment 20200725). The pool pays as in the thin deal through period 12;
in period 12 its balance left after that period's scheduled principal
and prepayment is redeemed at par (no TERMINATE_PRICE) and paid as
principal, so the pool and both tranches end in period 12. Principal goes
to A until A is retired, then to B; interest stays the tranche coupon on
the start balance. The statistics use the thin script's formulas.

The pool and tranche formulas are the thin script's (imported from
tests/data/thin/expected_figures.py); only the redemption is added here.

Usage: expected.py [--cpr PCT] [--yield PCT]
figures_cpr6_mode1.txt is this script's output with no options.
"""

import argparse
import importlib.util
import os

TERM_PERIOD = 12


def thin_module():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "thin", "expected_figures.py")
    spec = importlib.util.spec_from_file_location("thin_figures", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cpr", type=float, default=6.0, help="constant CPR in percent (6)")
    ap.add_argument("--yield", dest="yld", type=float, default=5.5, help="yield in percent (5.5)")
    a = ap.parse_args()
    th = thin_module()

    s = th.setup(1)
    smm, rows = th.pool_run(s["pool"], s["n"], a.cpr)
    rows = rows[:TERM_PERIOD]
    last = rows[-1]
    redeemed = last["end"]
    # The redemption is principal of the termination period.
    last["y"] += redeemed
    last["end"] = 0.0
    trs = s["tranches"]
    tr = th.tranche_run(rows, [c for _, _, c in trs])

    print("# termination fixture: CPR %.6g%%, SMM %.9f, redeemed at period %d: %.2f"
          % (a.cpr, smm, TERM_PERIOD, redeemed))
    print("# pool: period date start sched_princ prepay_and_redemption end")
    for row in rows:
        print("# %d %d %.2f %.2f %.2f %.2f" % (row["k"], th.add_months(s["first"], row["k"] - 1),
                                               row["start"], row["p"], row["y"], row["end"]))
    print("pool_principal %.2f" % sum(r["p"] + r["y"] for r in rows))
    for i, (name, _, _) in enumerate(trs):
        last_k = max(k for k, per in enumerate(tr, 1) if per[i][1] > 0.005)
        print("%s_retires %d %d" % (name, last_k, th.add_months(s["first"], last_k - 1)))

    times = [th.days_30_360(s["settle"], th.add_months(s["first"], k)) / 360.0 for k in range(len(rows))]
    for i, (name, _, cur) in enumerate(trs):
        flows = [(per[i][0], per[i][1]) for per in tr]
        pv, s1, s2 = th.stats_sums(flows, times, a.yld)
        r = 1.0 + a.yld / 200.0
        accrued = flows[0][0] * 29.0 / 30.0
        prin = sum(p for _, p in flows)
        wal = sum(t * p for (_, p), t in zip(flows, times)) / prin
        y100 = th.solve_yield(flows, times, (100.0 + accrued * 100.0 / cur) * cur / 100.0)
        print("stat %s %.4f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (
            name, cur, pv, pv * 100.0 / cur, accrued, accrued * 100.0 / cur,
            (pv - accrued) * 100.0 / cur, wal, s1 / pv / r, s2 / pv / r / r / 100.0, y100))
        for k, per in enumerate(tr, 1):
            print("flow %s %d %d %.10f %.10f %.10f" % (
                name, k, th.add_months(s["first"], k - 1), per[i][0], per[i][1], per[i][2]))


if __name__ == "__main__":
    main()
