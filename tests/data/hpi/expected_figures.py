#!/usr/bin/env python3
"""HPI loan-to-value figures of the hpi fixture deal, from the definition.

The deal is the thin deal with its one pool split into two loans of equal
terms (5,000,000 each, factor 0.95 in the 2006 update). Each loan carries a
zip code, an appraisal value and its date. The index series of the test
(FHFACBSA, a CBSA series) has two dated values per region: 200 at 20180601
and 250 at 20200601; an index asked for at a date is the value dated
nearest to it, accepted when it lies within 6 months.

  ratio = index now / index at the appraisal
  LTV   = original balance * factor * 100 / (ratio * appraisal value)

Prints one line per loan: "<loan> <ratio> <ltv>".
"""

import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from refmodel import months_between as months  # noqa: E402

SERIES = [(20180601, 200.0), (20200601, 250.0)]
LATEST_UPDATE = 20200601


def index_at(date):
    found = min(SERIES, key=lambda dv: abs(months(date, dv[0])))
    if abs(months(date, found[0])) > 6:
        return None
    return found[1]


LOANS = [
    # name, original balance, factor, appraisal value, appraisal date
    ("LOAN1", 5000000.0, 0.95, 6250000.0, 20180601),
    ("LOAN2", 5000000.0, 0.95, 8000000.0, 20181201),
]

for name, orig, factor, appr, date in LOANS:
    ratio = index_at(LATEST_UPDATE) / index_at(date)
    ltv = orig * factor * 100.0 / (ratio * appr)
    print(f"{name} {ratio:.10f} {ltv:.10f}")
