#!/usr/bin/env python3
"""Dated sub-payments of B's known May 2020 payment in the fixture deal
TEST1 of this folder, and B's known months February to June, computed
independently; no engine code. Not part of
the build: the engine's tests paste the numbers printed here.

B: 4,000,000 at 5.5 (30/360), original balance reduced to 3,000,000 on
20200525. The statistics take the tranche on the unit basis (no face): a
known period's record is taken back to the balances before the reductions,
and a reduction taking effect in the period pays the difference out as
principal on the reduction's own date. In May that is the extra principal
(4,000,000 / 3,000,000 - 1) x 3,000,000 = 1,000,000. B pays no principal
of its own while A is outstanding, and its interest for May is one 30-day
month on the reduced basis: 4,000,000 x 0.75 x 5.5 / 1200 = 13,750.

A holding of principal share p and interest share q gets:
- on 20200525 (the reduction's date): principal 1,000,000 p, total the same;
- on 20200526 (May's payment, the 25th a holiday, paid the next business
  day): principal 0, total the interest 13,750 q, and the running balance
  of the list: the period-end balance 3,000,000 p plus the principal dated
  before it (1,000,000 p), shown because it differs from the period end.
The element's own principal is 1,000,000 p, its interest 13,750 q and its
period-end balance 3,000,000 p.
"""

ORIG, REDUCED, COUPON = 4_000_000.0, 3_000_000.0, 5.5


def may(p, q):
    extra = (ORIG / REDUCED - 1.0) * REDUCED * p
    interest = ORIG * (REDUCED / ORIG) * COUPON / 1200.0 * q
    end = REDUCED * p
    return {
        "element": {"prin": extra, "int": interest, "bal": end},
        "subs": [
            (20200525, [("PRINCIPAL", extra), ("TOTAL", extra)]),
            (20200526, [("PRINCIPAL", 0.0), ("TOTAL", interest), ("BALANCE", end + extra)]),
        ],
    }


# B's update factors by file (cdu/2002 .. cdu/2006 hold February to June
# 2020) on its original 4,000,000; from May on the factor applies to the
# reduced 3,000,000.
B_FACTORS = {"02": 0.99, "03": 1.0, "04": 1.0, "05": 1.0, "06": 1.0}


def known_months():
    """B's known months on the unit basis, as the rules of tests/data/hist
    give them (expected_figures.py there): no file gives a previous factor,
    so every month starts from the deal file's factor 1.0: principal =
    original - end, interest = original x 5.5 / 1200 (one 30-day month).
    Before May the balances are on the basis before the reduction; May is
    may(1, 1) above; June, on the reduced basis, pays one month's interest
    and no principal. The month before February, which no file gives, has
    February's beginning balance. Rows: (payment month, prin, int, end)."""
    rows = [("202001", 0.0, 0.0, ORIG)]
    for m in ("02", "03", "04"):
        end = ORIG * B_FACTORS[m]
        rows.append(("2020" + m, ORIG - end, ORIG * COUPON / 1200.0, end))
    r = may(1.0, 1.0)["element"]
    rows.append(("202005", r["prin"], r["int"], r["bal"]))
    end = REDUCED * B_FACTORS["06"]
    rows.append(("202006", REDUCED - end, REDUCED * COUPON / 1200.0, end))
    return rows


if __name__ == "__main__":
    print("B's known months (month, principal, interest, balance):")
    for month, prin, intr, end in known_months():
        print(f"    {month} {prin:.6f} {intr:.6f} {end:.6f}")
    for p, q in ((1.0, 1.0), (0.4, 0.6)):
        r = may(p, q)
        print(f"p {p} q {q}: element {r['element']}")
        for date, entries in r["subs"]:
            print("   ", date, ", ".join(f"{k} {v:.6f}" for k, v in entries))
