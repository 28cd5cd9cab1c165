#!/usr/bin/env python3
"""Expected ASSET_LEASE values of a lease chain during a run.

The chain: lease A (full term 12, 3 periods off, rent 100), lease B (full
term 10, 2 periods off, rent 200), lease C (full term 8, none off, rent 300). A lease runs to its end period E;
once its periods off have passed (E + off < p) the next lease with a term
starts in period p and ends at p + term - 1 (the same lease again when no
later one has a term). Values are read after the period-end step of period
p with a survival factor of 0.5 at the start of the period:
IN_LEASE 1 when p <= E; REMTERM E - p when p < E, else 0; REMOFFTERM the
off term while p <= E, else E + off - p; ORIGTERM; OFFTERM; CURPMT the rent
times the survival factor; and the next lease's full term.
"""
leases = [(12, 3, 100.0), (10, 2, 200.0), (8, 0, 300.0)]  # (term, off, rent)
SURV = 0.5


def next_of(i):
    for j in range(i + 1, len(leases)):
        if leases[j][0] != 0:
            return j
    return i


cur, end = 0, leases[0][0]
for p in range(1, 41):
    term, off, rent = leases[cur]
    if end + off < p:
        cur = next_of(cur)
        term, off, rent = leases[cur]
        end = term - 1 + p
    row = [1 if p <= end else 0,
           end - p if p < end else 0,
           off if p <= end else end + off - p,
           term, off, rent * SURV,
           leases[next_of(cur)][0]]
    if p in (1, 12, 13, 15, 16, 25, 27, 28, 35, 36, 40):
        print("{%d, {%s}}," % (p, ", ".join("%g" % v for v in row)))
