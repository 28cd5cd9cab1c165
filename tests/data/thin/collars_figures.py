#!/usr/bin/env python3
"""Effective collars by flat average lives of the thin fixture deal (TEST1),
tranches A and B at flat CPRs from the update month, computed independently.

Standard library only; the average lives are those of expected_figures.py
(WAL = sum t_k Prin_k / sum Prin_k, t_k the 30/360 years from the settlement
20200630 to payment k). Not part of the build: the engine's tests paste the
numbers.

The search (CPR: maximum 40, step 1): scan s = 0, 1, ..., 41; per tranche a
flat spot opens at s - 1 (not below 0) with the previous average life when
the average life moved less than the tolerance since the previous speed,
follows the average life while it keeps moving less than that, and closes
at s - 1 when it moves more. A spot still open after the scan ends at 41.
Its low end is then pushed down in steps of 0.25 (within one step) and of
0.05 (within 0.25) while the average life stays strictly within the
tolerance of the spot's own; a closed spot's high end likewise up; an open
spot's high end is 9999999 when still within at 80, else the last midpoint
of a bisection between its high end and 80 until they are less than 0.05
apart. The widest spot of each tranche is its band.

Two variants of the same search (the "limit" and "host" lines):
- the host sets the highest speed an open band is tried at (60 in place of
  80);
- a host speed callback gives the pool 2.5 % CPR in period 1 and 40 % after,
  and the trial speed stands from the first trial period (13) on: periods
  1 to 12 run at 2.5, 40, ..., 40 and periods 13 on at the trial speed s.

Usage: collars_figures.py
"""

import math

import expected_figures as ef
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refmodel  # noqa: E402

NONE = 9999999.0


def pool_run_path(bal, n, cpr_of):
    """The pool of expected_figures.pool_run, at CPR cpr_of(k) in period k."""
    r = ef.GROSS / 1200.0
    rows = []
    for k in range(1, n + 1):
        smm = refmodel.smm(cpr_of(k))
        left = n - k + 1
        pay = refmodel.level_payment(bal, r, left)
        gi = bal * r
        p = pay - gi
        y = (bal - p) * smm
        end = bal - p - y
        if k == n:
            end = 0.0
        rows.append(dict(k=k, p=p, y=y))
        bal = end
    return rows


HOST_PATH = (2.5, 40.0)  # the host's vector: period 1, then the last repeated
FIRST_TRIAL = 13


def host_cpr(s):
    def cpr_of(k):
        if k >= FIRST_TRIAL:
            return s
        return HOST_PATH[min(k, len(HOST_PATH)) - 1]
    return cpr_of


def wals(cpr, host=False):
    s = ef.setup(1)
    if host:
        rows = pool_run_path(s["pool"], s["n"], host_cpr(cpr))
    else:
        _, rows = ef.pool_run(s["pool"], s["n"], cpr)
    tr = ef.tranche_run(rows, [c for _, _, c in s["tranches"]])
    times = [ef.days_30_360(s["settle"], ef.add_months(s["first"], k)) / 360.0 for k in range(len(rows))]
    out = []
    for i in range(2):
        prin = [per[i][1] for per in tr]
        out.append(sum(t * p for t, p in zip(times, prin)) / sum(prin))
    return out


cache = {}


def wal(i, s, host=False):
    if (s, host) not in cache:
        cache[(s, host)] = wals(s, host)
    return cache[(s, host)][i]


def collars(i, tol, mx=40.0, step=1.0, top=80.0, host=False):
    fine, finest = step * 0.25, step / 20.0
    spots = []
    prev, inside, start, swal = -1.0, False, 0.0, 0.0
    k = 0
    while k * step <= mx + step:
        s = k * step
        w = wal(i, s, host)
        if not inside:
            if abs(w - prev) < tol:
                inside, start, swal = True, max(0.0, s - step), prev
            else:
                prev = w
        elif abs(w - prev) < tol:
            prev = w
        else:
            spots.append([swal, start, s - step, False])
            inside = False
        k += 1
    if inside:
        spots.append([swal, start, mx + step, True])

    def within(sp, s):
        return abs(wal(i, s, host) - sp[0]) < tol

    for coarse, move in ((step, fine), (step * 0.25, finest)):
        for sp in spots:
            if sp[1] == 0:
                continue
            bound = sp[1] - coarse + 1e-5
            t = sp[1] - move
            while t > bound and within(sp, t):
                sp[1] = t
                t -= move
    for coarse, move in ((step, fine), (step * 0.25, finest)):
        for sp in spots:
            if sp[3]:
                continue
            bound = sp[2] + coarse - 1e-5
            t = sp[2] + move
            while t < bound and within(sp, t):
                sp[2] = t
                t += move
    for sp in spots:
        if not sp[3]:
            continue
        limit = top
        if within(sp, limit):
            sp[2] = NONE
            continue
        last = limit
        while limit - sp[2] >= finest:
            mid = (sp[2] + limit) / 2
            last = mid
            if within(sp, mid):
                sp[2] = mid
            else:
                limit = mid
        sp[2] = last
    if not spots:
        return NONE, NONE
    best = spots[0]
    for sp in spots[1:]:
        if sp[2] - sp[1] >= best[2] - best[1]:
            best = sp
    return best[1], best[2]


def main():
    for tol in (100.0, 0.1, 0.02):
        for i, name in enumerate(("A", "B")):
            lo, hi = collars(i, tol)
            print("collars tol %g %s low %.10f high %.10f" % (tol, name, lo, hi))
    for i, name in enumerate(("A", "B")):
        lo, hi = collars(i, 0.1, top=60.0)
        print("limit 60 tol 0.1 %s low %.10f high %.10f" % (name, lo, hi))
        lo, hi = collars(i, 0.1, host=True)
        print("host tol 0.1 %s low %.10f high %.10f" % (name, lo, hi))


if __name__ == "__main__":
    main()
