#!/usr/bin/env python3
"""Writes the pool-data files of the FNMA mega pool deal fixture.

cdu/mbspools/fnma.hdr        the FNMA header file: one 50-byte record
cdu/mbspools/1994/fnma.da4   the 1994 history file: a version record and one
                             248-byte record with twelve monthly cells

Pool 654321, type GW (an FNMA mega pool type: the pool is a weighted
average of the pools it holds): issued January 1993, 360 months, original
balance 2,345,678.91, net rate 6.750, WAC 7.250, CUSIP 31371MEG3. Its 1994
factors start at 0.9812345 in January and fall by 0.0037 a month; January
1994 is age 12. The master deal (cdi/m#master.cdi) is the one of
tests/data/mbspool.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
POOL, NET, WAC, ORIGBAL = "654321", "06750", "07250", "000234567891"
FIRST, STEP = 0.9812345, 0.0037


def cell(factor, wam, wala):
    return "%09d" % round(factor * 1e8) + WAC + "%03d" % wam + "%03d" % wala


def main():
    root = os.path.join(HERE, "cdu", "mbspools")
    os.makedirs(os.path.join(root, "1994"), exist_ok=True)
    hdr = POOL + NET + "9301" + "2301" + WAC + "360" + ORIGBAL + "31371MEG3" + "GW"
    assert len(hdr) == 50, len(hdr)
    cells = "".join(cell(FIRST - STEP * (m - 1), 360 - (11 + m), 11 + m) for m in range(1, 13))
    rec = POOL + cells + "  "
    assert len(rec) == 248, len(rec)
    with open(os.path.join(root, "fnma.hdr"), "w", newline="") as f:
        f.write(hdr)
    with open(os.path.join(root, "1994", "fnma.da4"), "w", newline="") as f:
        f.write("000000001012" + " " * 236 + rec)


if __name__ == "__main__":
    main()
