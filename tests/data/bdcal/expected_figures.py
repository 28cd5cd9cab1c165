#!/usr/bin/env python3
"""Expected payment dates of the business-day fixture deal, computed independently.

Standard library only; no engine code. The deal is the thin deal
(tests/data/thin/) whose two blocks pay on the 25th under BUSINESS_DAY
FOLLOWING on the deal's default centre NYC, whose holidays are the rows
of cdi/hol_nyc.idl. A payment date that falls on a Saturday, a Sunday or
a holiday moves to the next day that is none of these. Amounts accrue
30/360 on the unadjusted dates, so the flows are the thin deal's
(tests/data/thin/figures_cpr6_mode1.txt).

Usage: expected_figures.py [--periods N]
Prints "date k unadjusted adjusted" for the first N priced periods
(default 355, the update month's remaining term); figures_dates.txt is
this output.
"""

import argparse
import datetime
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from refmodel import add_months  # noqa: E402
import refmodel  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def holidays():
    """The NYC holiday dates of cdi/hol_nyc.idl (rows without a soft mark)."""
    return refmodel.read_holidays(os.path.join(HERE, "cdi", "hol_nyc.idl"))


def roll_following(yyyymmdd, hols):
    d = datetime.date(yyyymmdd // 10000, yyyymmdd // 100 % 100, yyyymmdd % 100)
    while d.weekday() >= 5 or int(d.strftime("%Y%m%d")) in hols:
        d += datetime.timedelta(days=1)
    return int(d.strftime("%Y%m%d"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--periods", type=int, default=355)
    a = ap.parse_args()
    hols = holidays()
    print("# %d holidays; first priced payment 20200725" % len(hols))
    for k in range(1, a.periods + 1):
        raw = add_months(20200725, k - 1)
        print("date %d %d %d" % (k, raw, roll_following(raw, hols)))


if __name__ == "__main__":
    main()
