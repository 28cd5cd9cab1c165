#!/usr/bin/env python3
"""Writes the pool-data files of the FNMA pool deal fixture.

cdu/mbspools/fnma.hdr        the FNMA header file: one 50-byte record per pool
cdu/mbspools/1994/fnma.da4   the 1994 history file: a version record and one
                             248-byte record per pool with twelve monthly cells

Pool 123456: issued January 1992, 360 months, original balance
1,000,000.00, net rate 7.000, WAC 7.750, CUSIP 31371ABC1, type CL. In July
1994 (age 30) its factor is 0.95, WAC 7.75, remaining term 330.
Pool 123457 is in the header but not in the 1994 file.
Pool 123458: issued January 1993, original balance 500,000.00, net rate
6.500, WAC 7.000, CUSIP 31371ABD9; its 1994 factors start at 0.99 and fall
by 0.004 a month (July 0.966). The pool loop walks 123456, then 123458.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def header(pool, net="07000", issue="9201", maturity="2201", wac="07750", wam="360",
           origbal="000100000000", cusip="31371ABC1", ptype="CL"):
    rec = pool + net + issue + maturity + wac + wam + origbal + cusip + ptype
    assert len(rec) == 50, len(rec)
    return rec


def cell(factor, wac="07750", wam=330, wala=30):
    # Format 1: factor as 1 + 8 digits, WAC 2 + 3 digits, WAM, WALA.
    return "%09d" % round(factor * 1e8) + wac + "%03d" % wam + "%03d" % wala


def year_record(pool, first=0.98, step=0.005, age_jan=24, wac="07750"):
    cells = []
    for month in range(1, 13):
        # 123456: January 0.98 falling by 0.005 a month, July 0.95.
        factor = first - step * (month - 1)
        age = age_jan - 1 + month  # 123456: January 1994 is 24 months after January 1992
        cells.append(cell(factor, wac=wac, wam=360 - age, wala=age))
    rec = pool + "".join(cells) + "  "
    assert len(rec) == 248, len(rec)
    return rec


def main():
    root = os.path.join(HERE, "cdu", "mbspools")
    os.makedirs(os.path.join(root, "1994"), exist_ok=True)
    with open(os.path.join(root, "fnma.hdr"), "w", newline="") as f:
        f.write(header("123456") + header("123457") +
                header("123458", net="06500", issue="9301", maturity="2301", wac="07000",
                       origbal="000050000000", cusip="31371ABD9"))
    version = "000000001012" + " " * 236
    with open(os.path.join(root, "1994", "fnma.da4"), "w", newline="") as f:
        f.write(version + year_record("123456") +
                year_record("123458", first=0.99, step=0.004, age_jan=12, wac="07000"))


if __name__ == "__main__":
    main()
