#!/usr/bin/env python3
"""Expected figures of the holdback fixture, computed independently.

Standard library only; no engine code. Not part of the build: the engine's
test reads holdback_figures.txt, this script's output.

The tree: group 0 over ground groups 1, 2 and 3, all in one currency, with
the collateral of groups.txt (periods 1 to 6, the run's last period 6).
Two holdbacks:
- interest of group 0: 50 % of its interest in periods 1 and 2 (entries
  0, 0.5, 0.5, 0; mode 0), released wholly two periods later (shares 0,
  1.0). Each ground group holds back its part of the interest in
  proportion to its own interest.
- principal of group 2: amounts 0, 0, 300, 350, -100 for collateral
  periods 0 to 4 and later periods (mode 1), released 60 % one period
  later and 40 % two periods later (shares 0.6, 0.6, cut to 0.6 and 0.4).
  An amount at or above what the group collects after its releases holds
  all of it and carries the rest into the next period's amount; a
  negative amount schedules nothing: the principal rises by it and the
  loss (the remainder) falls by it.
In period 6, the run's last, everything still scheduled is released.

Each period, in order: the schedules move one period on and what falls due
goes back to the account; then the new holdback is taken and scheduled.
Group 0 follows its subgroups' principal bookings (it carries no
principal holdback of its own).

Output, one line per period and group: period, group, interest,
principal, loss, cash ("%.6f").
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def read_groups():
    rows = []
    with open(os.path.join(HERE, "groups.txt")) as f:
        for line in f:
            line = line.split("#")[0].split()
            if not line:
                continue
            v = [float(x) for x in line]
            rows.append((int(v[0]), v[1:4], v[4:7]))
    return rows


class Holdback:
    def __init__(self, shares):
        self.shares = shares          # shares[k]: part released k periods later
        self.n = max(shares) if shares else 0
        self.sched = [0.0] * (self.n + 1)

    def shift(self):
        self.sched = self.sched[1:] + [0.0]
        return self.sched[0]

    def release_all(self):
        due = sum(self.sched[1:])
        self.sched = [0.0] * (self.n + 1)
        return due

    def book(self, h):
        for k, s in self.shares.items():
            self.sched[k] += h * s


def main():
    rows = read_groups()
    last = rows[-1][0]
    int_hold = {1: 0.5, 2: 0.5}
    princ_amt = [0.0, 0.0, 300.0, 350.0, -100.0]
    int_hb = {g: Holdback({2: 1.0}) for g in (0, 1, 2, 3)}
    princ_hb = Holdback({1: 0.6, 2: 0.4})
    carry = 0.0
    out = []
    for per, ints, princs in rows:
        I = {g: ints[g - 1] for g in (1, 2, 3)}
        P = {g: princs[g - 1] for g in (1, 2, 3)}
        L = {g: 0.0 for g in (0, 1, 2, 3)}
        I[0] = sum(ints)
        P[0] = sum(princs)
        # Interest: releases, then group 0's new holdback shared by interest.
        A = I[0]
        for g in (0, 1, 2, 3):
            I[g] += int_hb[g].shift()
        h = int_hold.get(per, 0.0) * A
        total = I[1] + I[2] + I[3]
        part = {0: h}
        for g in (1, 2, 3):
            part[g] = I[g] * h / total
        for g in (0, 1, 2, 3):
            if part[g] != 0.0:
                int_hb[g].book(part[g])
                I[g] -= part[g]
        # Principal of group 2.
        due = princ_hb.shift()
        P[2] += due
        P[0] += due
        h = princ_amt[min(per, len(princ_amt) - 1)] + carry
        carry = 0.0
        if h >= P[2] and P[2] > 0.0:
            carry = h - P[2]
            h = P[2]
        if h > 0.0:
            princ_hb.book(h)
            P[2] -= h
            P[0] -= h
        elif h < 0.0:
            P[2] -= h
            P[0] -= h
            L[2] += h
            L[0] += h
        if per >= last:
            for g in (0, 1, 2, 3):
                I[g] += int_hb[g].release_all()
            due = princ_hb.release_all()
            P[2] += due
            P[0] += due
        for g in (0, 1, 2, 3):
            out.append("%d %d %.6f %.6f %.6f %.6f" % (per, g, I[g], P[g], L[g], I[g] + P[g]))
    print("\n".join(out))


if __name__ == "__main__":
    main()
