#!/usr/bin/env python3
"""Independent figures for the bond calculator's tests (standard library only).

Street-convention formulas: discount-bill price and bond-equivalent yield,
Japanese simple yield, interest-at-maturity notes, settlement lags over
weekends and holidays. Dates are Python dates; day numbers count 1 January
1900 as day 1. Run it to print every figure the tests compare against."""
import datetime as dt
import math

D = dt.date


def jul(d):
    return (d - D(1899, 12, 31)).days


def next_bday(d, hol):
    while d.weekday() >= 5 or d in hol:
        d += dt.timedelta(days=1)
    return d


def add_bdays(d, n, hol):
    d = next_bday(d, hol)
    for _ in range(n):
        d = next_bday(d + dt.timedelta(days=1), hol)
    return d


def thirty360(a, b):
    d1, d2 = a.day, b.day
    if d1 == 31:
        d1 = 30
    if d2 == 31 and d1 >= 30:
        d2 = 30
    return (b.year - a.year) * 360 + (b.month - a.month) * 30 + d2 - d1


def bill():
    s = D(2026, 1, 15)
    m = s + dt.timedelta(days=91)
    n = (m - s).days
    price = 100 - 5 * n / 360
    bey = 365 * 5 / (360 - n * 5 / 100)
    print("bill 91 days: maturity", m, "price %.10f bey %.10f" % (price, bey))
    # A bill of more than half a year: the textbook quadratic.
    m2 = D(2026, 9, 15)
    n2 = (m2 - s).days
    p2 = 100 - 5 * n2 / 360
    b = n2 / 365
    bey2 = (-b + math.sqrt(b * b - (2 * b - 1) * (1 - 100 / p2))) / (b - 0.5) * 100
    print("bill %d days: price %.10f bey %.10f" % (n2, p2, bey2))
    # Holding-period yield: bought at 98, sold at 99 after 31 of 91 days.
    print("holding yield %.10f" % ((99 - 98) / 98 * 100 / (31 / 91)))


def japan():
    # 2 % coupon, three years, at a simple yield of 2: par.
    T = 3
    print("japan 2%% at 2: %.10f" % ((1 + 0.02 * T) / (1 + 0.02 * T) * 100))
    # Zero coupon, one year (365 days on an actual/365 year), price 95.
    print("japan zero at 95: yield %.10f" % ((100 / 95 - 1) * 100))
    # 3 % coupon, 2026-03-20 to 2029-03-20 on actual/365 without 29 February
    # days (1096 - 1 = 1095), at 1.5: price.
    days = (D(2029, 3, 20) - D(2026, 3, 20)).days - 1  # 29 Feb 2028 not counted
    T = days / 365
    print("japan 3%% at 1.5: days %d price %.10f" % (days, (1 + 0.03 * T) / (1 + 0.015 * T) * 100))


def biam():
    iss, s, m = D(2025, 1, 15), D(2025, 7, 15), D(2026, 1, 15)
    Y, c, y = 360, 6.0, 5.0
    M = thirty360(iss, m) / Y * c + 100
    dirty = M / (1 + thirty360(s, m) / Y * y / 100)
    clean = dirty - thirty360(iss, s) / Y * c
    print("biam: dirty %.10f clean %.10f" % (dirty, clean))
    q = ((1 + thirty360(iss, m) * c / 100 / Y) / (1 + thirty360(s, m) / Y * y / 100) - 1) * 100
    print("biam sold yield %.10f" % (q * Y / thirty360(iss, s)))


def settlement():
    hol = {D(2026, 1, 12), D(2026, 1, 19)}
    rows = [
        ("one day, Friday trade over a holiday Monday", D(2026, 1, 9), add_bdays(D(2026, 1, 9), 1, hol)),
        ("five days", D(2026, 1, 7), add_bdays(D(2026, 1, 7), 5, hol)),
        ("calendar three days onto a holiday", D(2026, 1, 8), next_bday(D(2026, 1, 11), hol)),
    ]
    for what, t, sd in rows:
        print("settle %-45s trade %s (%d) -> %s (%d)" % (what, t, jul(t), sd, jul(sd)))
    # The first Monday at least eight days after a Monday trade, then the
    # next business day.
    t = D(2026, 1, 5)
    mon = t + dt.timedelta(days=8)
    while mon.weekday() != 0:
        mon += dt.timedelta(days=1)
    print("settle Monday rule: trade %s -> %s (%d), with the holiday %s (%d)"
          % (t, mon, jul(mon), next_bday(mon, hol), jul(next_bday(mon, hol))))
    print("settle Monday rule, no holidays: trade %d -> %d" % (jul(t), jul(mon)))


# ---- Coupon bonds: flows, accrued interest and times (actual/actual) ----

def act(a, b):
    return (b - a).days


def coupon_bonds():
    # 6 %, semi-annual, settled on a coupon date with ten periods left.
    print("6%% bond: flows %s, times 1..10, accrued 0" % ([3.0] * 9 + [103.0]))
    # 5 %, coupons 1 April / 1 October: 91 of 182 days accrued.
    P, N, s = D(2025, 10, 1), D(2026, 4, 1), D(2025, 12, 31)
    L = act(P, N)
    print("5%% bond: period %d, accrued %.10f, at 30%% withholding %.10f, coupon %.4f"
          % (L, 2.5 * act(P, s) / L, 0.7 * 2.5 * act(P, s) / L, 0.7 * 2.5))
    s2 = N - dt.timedelta(days=10)
    print("5%% bond ex-dividend on %s: accrued %.10f" % (s2, -2.5 * 10 / L))
    # A long odd first period: quasi periods (15 Dec 2024, 15 Jun 2025] and
    # (15 Jun 2025, 15 Dec 2025].
    iss, f, s = D(2025, 1, 1), D(2025, 12, 15), D(2025, 3, 1)
    q0, q1 = D(2024, 12, 15), D(2025, 6, 15)
    L0, L1 = act(q0, q1), act(q1, f)
    A = act(iss, s) / L0
    F1 = act(iss, q1) / L0 + act(q1, f) / L1
    T1 = 1 + act(s, q1) / L0
    print("odd first: A %.10f F1 %.10f T1 %.10f accrued %.10f first flow %.10f" % (A, F1, T1, 2.5 * A, 2.5 * F1))
    # A short odd last period: last regular coupon 15 Dec 2029, maturity 15
    # March 2030, the quasi period (15 Sep 2029, 15 Mar 2030].
    s, P, N = D(2029, 7, 1), D(2029, 6, 15), D(2029, 12, 15)
    L = act(P, N)
    FL = act(D(2029, 12, 15), D(2030, 3, 15)) / act(D(2029, 9, 15), D(2030, 3, 15))
    T1 = 1 - act(P, s) / L
    print("odd last: accrued %.10f T1 %.10f FL %.10f last flow %.10f last time %.10f"
          % (2.5 * act(P, s) / L, T1, FL, 2.5 * FL + 100, T1 + FL))
    # Perpetual, 30/360: coupons 15 June / 15 December, settled 1 July 2025.
    print("perpetual: accrued %.10f, 360 flows of 2.5, no redemption" % (2.5 * 16 / 180))
    # Linear sinking 100 -> 40 over six half years from 15 June 2026.
    bal, rows = 100.0, []
    sink = [10.0] * 6 + [0.0] * 3 + [40.0]
    for k in range(10):
        rows.append(round(bal * 0.03 + sink[k], 10))
        bal -= sink[k]
    print("linear sinking: flows", rows)
    # Partly paid: 50 at issue (15 Jan 2025), 50 on 15 April 2025, 6 %,
    # actual/365, settled 15 February 2025.
    iss, i2, c1, s = D(2025, 1, 15), D(2025, 4, 15), D(2025, 7, 15), D(2025, 2, 15)
    first = 6 * 0.5 * act(iss, i2) / 365 + 6 * act(i2, c1) / 365
    print("partly paid: first coupon %.10f accrued %.10f instalment time %.10f"
          % (first, 6 * 0.5 * act(iss, s) / 365, act(s, i2) / 365 * 2))


# ---- Price, yield and risk of the 6 % ten-period bond ----

def pv(flows, y, f=2):
    x = 1 + y / (100.0 * f)
    return sum(cf / x ** t for t, cf in flows)


def risk():
    flows = [(t, 3.0 + (100 if t == 10 else 0)) for t in range(1, 11)]
    S = pv(flows, 6)
    W = sum(t * cf / 1.03 ** t for t, cf in flows)
    K = sum(t * (t + 1) * cf / 1.03 ** t for t, cf in flows)
    mac = W / (2 * S)
    print("6%% bond at 6: price %.10f, at 7: %.10f, at 200: %.10f" % (S, pv(flows, 7), pv(flows, 200)))
    print("  Macaulay %.10f modified %.10f" % (mac, mac / 1.03))
    print("  p01 %.10f dydp %.10f" % (S - pv(flows, 6.01), (S - pv(flows, 6.00001)) / 0.00001))
    print("  convexity (t (t + 1)) %.10f" % (K / (4 * S) / 1.03 ** 2))
    print("  priced at 7 to a call at par on 15 Jun 2028 (6 periods): %.10f"
          % pv([(t, 3.0 + (100 if t == 6 else 0)) for t in range(1, 7)], 7))
    # Called on 15 Mar 2028, between coupons: an odd last period of 91 of
    # the 182 days of its quasi period (15 Sep 2027, 15 Mar 2028], so the
    # last flow is 1.5 + 100 at 5.5 periods.
    print("  priced at 7 to a call at par on 15 Mar 2028: %.10f"
          % pv([(t, 3.0) for t in range(1, 6)] + [(5.5, 101.5)], 7))
    # 5 % bond of 1 April / 1 October, settled 31 Dec 2025, maturity 1 April
    # 2030: nine flows, first at half a period; dirty = clean + 1.25.
    fl = [(0.5 + k, 2.5 + (100 if k == 8 else 0)) for k in range(9)]
    print("5%% bond at 6: dirty %.10f clean %.10f" % (pv(fl, 6), pv(fl, 6) - 1.25))
    # Yield conversions.
    print("eqyld(2,1,6) %.10f aey(2,6) %.10f fey(2,6.09) %.10f eqyld(2,1,-2) %.10f"
          % ((1.03 ** 2 - 1) * 100, (1.03 ** 2 - 1) * 100, (1.0609 ** 0.5 - 1) * 200, (0.99 ** 2 - 1) * 100))
    # Horizon two years out, coupons reinvested at 6 %, horizon price par.
    V = sum(3 * 1.03 ** k for k in range(4)) + 100
    print("horizon return: V %.10f -> %.10f %% semi-annual" % (V, ((V / 100) ** (1 / 4) - 1) * 200))
    # The last period of a code-32 bond discounted simply over its 151
    # actual days on a 365-day year (dirty); the money-market yield of one
    # flow of 103 bought at 100 over 182 days on an actual/360 basis.
    print("simple last period: %.10f" % (103 / (1 + 151 / 365 * 0.06)))
    print("money-market yield %.10f" % (3 / 100 * 360 / 182 * 100))
    # Horizon between coupons, 15 Sep 2027 (92 of the 183 days of the
    # period): the horizon value is the dirty price at 6 %; the last step
    # of reinvestment is simple over the period's fraction.
    frac = 92 / 183
    t0 = 1 - frac
    hv = sum(3 / 1.03 ** (t0 + k) for k in range(6)) + 100 / 1.03 ** (t0 + 5)
    V = (((3 * 1.03 + 3) * 1.03 + 3) * 1.03 + 3) * (1 + frac * 0.03) + hv
    print("horizon between coupons: value %.10f return %.10f" % (hv, ((V / 100) ** (1 / (4 + frac)) - 1) * 200))
    # Accrued over one 8 % rate period of 90 days on a 365-day year.
    print("history accrued %.10f" % (90 / 365 * 100 * 8 / 100))


if __name__ == "__main__":
    bill()
    japan()
    biam()
    settlement()
    coupon_bonds()
    risk()
