#!/usr/bin/env python3
"""Expected figures of the lagged floater deal (tests/data/floaterlag/), computed independently.

Standard library only; no engine code. The deal is the floater deal
(tests/data/floater/, whose script gives the pool, the tranches, the index
path, the calendar and the money-market discounting; its functions are
used here) with A's coupon reading its index with a lag of 4 months,
1 * INDEX(LIBOR_1MO, 4) + 0.5.

The lag. A block's lag is kept as 10000 + 4 and its coupon asks the index
with the lag code 10000 + 4 - 1: the dated path is read at the need date
moved back 3 months, then two NYC business days before it. Period k >= 2
of A thus reads INDEX[k - 5] where the floater reads INDEX[k - 2] (a date
before January 2020 takes the path's first value, 3.0, as do the first
eight months).

The discount margin over LIBOR_1MO reads the index with at most the lag
of the handle's qelm_calc_disc_margin_max_lag. The tranche's reported lag
is the block's lag less 10000, less its payment frequency (1 month), plus
the deal's lag base (0) less 1: 4 - 1 + 0 - 1 = 2. With a limit of 0 no
lag is used; with a positive limit the lag is min(2, limit), with a
negative one 0. A lag n > 0 is asked with the code 10000 + 1 + n, the
need date moved back 1 + n months: a limit of 1 reads 2 months back, a
limit of 2 or more 3 months back, the coupon's own fixing. Period 1 reads
the pay date of period 2, 20200325, moved back as much, less two business
days.

Printed for each limit: "dm LIMIT price350 <A's full price at 3.5 %>
margin_par <the margin in percent at a full price of A's face>"; with
--data, A's coupons ("coupon A k coupon") and flows ("flow A k interest
principal balance").

Usage: expected_figures.py [--data]
"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("floater", os.path.join(HERE, "..", "floater", "expected_figures.py"))
F = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(F)

COUPON_MONTHS_BACK = 3
REPORTED_LAG = 2
LIMITS = [0, 1, 2, 6, -1]


def index_back(date, months):
    """The path's value at the determination date of date moved back."""
    det = F.determination_date(F.add_months(date, -months))
    m = (det // 10000 - 2020) * 12 + det // 100 % 100 - 1
    return F.index_path()[max(m, 0)]


def lagged_coupons(n):
    cpn = [F.A_FIRST_COUPON]
    for k in range(2, n + 1):
        prev = cpn[-1]
        c = index_back(F.coupon_need_date(k), COUPON_MONTHS_BACK) + F.A_MARGIN
        c = min(max(c, prev - F.A_PERIODIC_CAP), prev + F.A_PERIODIC_CAP)
        c = min(c, F.A_CEILING)
        cpn.append(c)
    return cpn


def dm_months_back(limit):
    if limit == 0:
        return 0
    lag = 0 if limit < 0 else min(REPORTED_LAG, limit)
    return 0 if lag == 0 else 1 + lag


def dm_price(rows, m, back):
    d, prev, total = 1.0, F.SETTLE, 0.0
    for k, date, _, tr, _ in rows:
        need = F.add_months(F.FIRST, 1) if k == 1 else F.coupon_need_date(k)
        x = index_back(need, back)
        d *= 1.0 + (x + m) / 100.0 * F.days_30_360(prev, date) / 360.0
        total += (tr[0][0] + tr[0][1]) / d
        prev = date
    return total


def dm_margin(rows, target, back):
    lo, hi = -5.0, 20.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if dm_price(rows, mid, back) > target:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def main():
    F.a_coupons = lagged_coupons
    _, rows = F.run(6.0)
    if "--data" in sys.argv[1:]:
        for k, _, cpn, tr, _ in rows:
            print("coupon A %d %.10f" % (k, cpn))
        for k, _, _, tr, _ in rows:
            print("flow A %d %.10f %.10f %.10f" % (k, tr[0][0], tr[0][1], tr[0][2]))
        return
    for lim in LIMITS:
        back = dm_months_back(lim)
        print("dm %d price350 %.6f margin_par %.10f" % (lim, dm_price(rows, 3.5, back),
                                                         dm_margin(rows, F.TRANCHES[0][1], back)))


if __name__ == "__main__":
    main()
