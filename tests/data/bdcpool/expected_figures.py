#!/usr/bin/env python3
"""Independent figures of the bond pool deal fixture (make_fixtures.py),
from the bond's terms alone.

Bond TSTB0001: face 1,234,567.89, 5.375 % paid semi-annually on 15 March and
15 September on a 30/360 basis, maturing 15 March 2027 at par. Every
regular coupon period of a 30/360 bond is 180 days of a 360-day year, so
each coupon is face x 5.375 / 100 / 2; the face is repaid with the last
coupon. The pool's periods are months counted from the settlement month:
a coupon k months after it is paid in period k; when a coupon is still to
come in the settlement month itself, the count starts one month earlier,
so that coupon is paid in period 1 and one k months on in period k + 1.

Run: python3 expected_figures.py  (prints the table the test holds)
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from refmodel import days_30_360_ymd as days360  # noqa: E402
FACE = 1234567.89
COUPON = 5.375
MATURITY = (2027, 3, 15)


def coupon_dates():
    y, m, d = MATURITY
    dates = []
    while (y, m) >= (2021, 9):
        dates.append((y, m, d))
        m -= 6
        if m <= 0:
            m += 12
            y -= 1
    return sorted(dates)


def flows(settle):
    """(period, interest, principal) of each coupon after the settlement."""
    sy, sm, sd = settle
    out = []
    dates = coupon_dates()
    shift = any(c > settle and c[:2] == (sy, sm) for c in dates)
    for i, cpn in enumerate(dates):
        if cpn <= settle:
            continue
        prev = dates[i - 1] if i > 0 else (2021, 3, 15)
        interest = FACE * COUPON / 100 * days360(prev, cpn) / 360
        months = (cpn[0] - sy) * 12 + cpn[1] - sm
        period = months + 1 if shift else months
        principal = FACE if cpn == MATURITY else 0.0
        out.append((period, round(interest, 2), principal))
    return out


if __name__ == "__main__":
    for s in ((2024, 5, 20), (2024, 9, 5), (2024, 9, 20)):
        print(s, flows(s))
