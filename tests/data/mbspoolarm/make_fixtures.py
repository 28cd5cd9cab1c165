#!/usr/bin/env python3
"""Writes the pool-data files of the FNMA ARM pool deal fixture.

cdu/mbspools/fnma.hdr             the FNMA header file: one 50-byte record
cdu/mbspools/1994/fnma.da4        the 1994 history file: a version record and
                                  one 248-byte record with twelve cells
cdu/mbspools/1994/9407/fnma.ar2   the ARM file of July 1994: one 160-byte
                                  record, numbers without decimal points
                                  (a field of i + d digits holds
                                  round(value * 10**d))

Pool 345678, type A1 (an ARM type): issued January 1993, 360 months,
original balance 876,543.21, net rate 5.625, WAC 6.125; 1994 factors from
0.9912345 in January falling by 0.0031 a month. Its ARM record (component
A) reports a margin of 55.0: no real margin (above 40), so the pool has
too little ARM information to amortise.
The master deal (cdi/m#master.cdi) is the one of tests/data/mbspool.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
POOL, NET, WAC = "345678", "05625", "06125"


def num(v, i, d):
    return "%0*d" % (i + d, round(abs(v) * 10 ** d))


def arm(key, idx, margin, lookback, net, serv, tail):
    r = "%-10s" % key
    r += "%2d" % idx + num(margin, 2, 4) + "T" + "%3d" % 12
    r += num(1.0, 2, 4) + num(1.0, 2, 4) + num(11.0, 2, 4) + num(2.0, 2, 4)
    r += "%3d" % 36 + "%3d" % 7 + "%2d" % 1 + "%3d" % lookback
    r += num(6.5, 2, 4) + num(0.25, 2, 4) + num(5.125, 2, 4)
    r += "%3d" % 12 + num(7.5, 2, 4) + "1234500000"
    r += "F" + num(110.0, 3, 3) + "T" + "%3d" % 5 + "%3d" % 0 + "F"
    r += num(5.5, 2, 4) + num(net, 2, 4) + num(serv, 2, 4)
    r += num(1.25, 2, 4) + num(2.5, 2, 4) + "5000000000"
    r += tail
    assert len(r) == 160, (key, len(r))
    return r


def cell(factor, wam, wala):
    return "%09d" % round(factor * 1e8) + WAC + "%03d" % wam + "%03d" % wala


def main():
    root = os.path.join(HERE, "cdu", "mbspools")
    os.makedirs(os.path.join(root, "1994", "9407"), exist_ok=True)
    hdr = POOL + NET + "9301" + "2301" + WAC + "360" + "000087654321" + "31371QRS5" + "A1"
    assert len(hdr) == 50, len(hdr)
    cells = "".join(cell(0.9912345 - 0.0031 * (m - 1), 360 - (11 + m), 11 + m) for m in range(1, 13))
    rec = POOL + cells + "  "
    assert len(rec) == 248, len(rec)
    with open(os.path.join(root, "fnma.hdr"), "w", newline="") as f:
        f.write(hdr)
    with open(os.path.join(root, "1994", "fnma.da4"), "w", newline="") as f:
        f.write("000000001012" + " " * 236 + rec)
    with open(os.path.join(root, "1994", "9407", "fnma.ar2"), "w", newline="") as f:
        f.write(arm(POOL + "A", 2, 55.0, 30, 5.625, 0.5, "   3" + num(100.0, 3, 4)))


if __name__ == "__main__":
    main()
