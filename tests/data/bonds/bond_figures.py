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


if __name__ == "__main__":
    bill()
    japan()
    biam()
    settlement()
