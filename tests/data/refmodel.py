"""The reference model the fixture scripts share (standard library only; no engine code).

Each fixture folder's script computes its deal's expected figures from the deal's rules,
independently of the engine.  What every one of them needs is here, written once and
computed exactly as the scripts computed it, so that a correction to the model is made in
one place:

  dates and day counts   add_months, days_30_360, days_30_360_both_capped, days_30_360_ymd,
                         months_between, to_date, days_actual, pay_times, is_leap,
                         days_in_month, read_holidays
  speeds                 smm (CPR), mdr (CDR), psa_cpr, sda_rate
  the pool               level_payment, level_pay_month, level_pay_rows, loss_month,
                         amount_schedule_rows
  principal              sequential, sequential_flows, pro_rata
  statistics             stats_sums, solve_yield, solve_yield_by, average_life, stat_line,
                         print_life_totals, print_tranche_statistics,
                         print_wal_and_flows

Dates are integers yyyymmdd.  Rates are in percent per year unless said otherwise.  The
arithmetic of every function is the scripts' own, operation for operation: a change of
the order of a sum changes the last digit a fixture file holds.
"""

import datetime

# ---------------------------------------------------------------------------------------
# Dates and day counts


def add_months(yyyymmdd, k):
    """The date k months on, the day of the month kept as it is (payment dates)."""
    y, m, d = yyyymmdd // 10000, yyyymmdd // 100 % 100, yyyymmdd % 100
    m0 = y * 12 + (m - 1) + k
    return (m0 // 12) * 10000 + (m0 % 12 + 1) * 100 + d


def days_30_360(d1, d2):
    """30/360 (US bond basis) days from d1 to d2: the end day is cut to 30 only
    when the start day is 30 or 31."""
    y1, m1, a1 = d1 // 10000, d1 // 100 % 100, d1 % 100
    y2, m2, a2 = d2 // 10000, d2 // 100 % 100, d2 % 100
    a1 = min(a1, 30)
    if a1 == 30:
        a2 = min(a2, 30)
    return (y2 - y1) * 360 + (m2 - m1) * 30 + (a2 - a1)


def days_30_360_both_capped(d1, d2):
    """30/360 days with both days cut to 30 whatever the start day (the two
    agree on dates on the 1st, where the scripts that use it run)."""
    y1, m1, a = d1 // 10000, d1 // 100 % 100, min(d1 % 100, 30)
    y2, m2, b = d2 // 10000, d2 // 100 % 100, min(d2 % 100, 30)
    return (y2 - y1) * 360 + (m2 - m1) * 30 + (b - a)


def days_30_360_ymd(a, b):
    """days_30_360 on (year, month, day) tuples."""
    (y1, m1, d1), (y2, m2, d2) = a, b
    d1, d2 = min(d1, 30), (min(d2, 30) if d1 >= 30 else d2)
    return 360 * (y2 - y1) + 30 * (m2 - m1) + (d2 - d1)


def months_between(d1, d2):
    """Whole months from d1 to d2, days ignored."""
    return (d2 // 10000 - d1 // 10000) * 12 + (d2 // 100 % 100 - d1 // 100 % 100)


def to_date(d):
    """The datetime.date of a yyyymmdd integer."""
    return datetime.date(d // 10000, d // 100 % 100, d % 100)


def days_actual(d1, d2):
    """Actual days from d1 to d2."""
    return (to_date(d2) - to_date(d1)).days


def read_holidays(path):
    """The holiday dates of a calendar file: the rows after its "=END" line that
    carry no soft mark; "!" rows are comments."""
    days = set()
    in_data = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("=END") and not line.startswith("=END_"):
                in_data = True
                continue
            if not in_data or line.startswith("!"):
                continue
            date, _, soft = line.partition("|")
            if date.strip() and not soft.strip("| "):
                days.add(int(date))
    return days


def pay_times(settle, first, n):
    """The 30/360 years from the settlement to each of n monthly payments from the
    date `first` on: the times the statistics discount at."""
    return [days_30_360(settle, add_months(first, k)) / 360.0 for k in range(n)]


def is_leap(y):
    return (y % 4 == 0 and y % 100 != 0) or y % 400 == 0


def days_in_month(y, m):
    if m == 2:
        return 29 if is_leap(y) else 28
    return [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1]


# ---------------------------------------------------------------------------------------
# Speeds


def smm(cpr):
    """The monthly prepayment rate of an annual CPR in percent."""
    return 1.0 - (1.0 - cpr / 100.0) ** (1.0 / 12.0)


def mdr(cdr):
    """The monthly default rate of an annual CDR in percent (the same compounding)."""
    return 1.0 - (1.0 - cdr / 100.0) ** (1.0 / 12.0)


def psa_cpr(speed, month):
    """The CPR in percent of a PSA speed in the loan's month `month`: 0.2 % a month
    up to 6 % from month 30 on, times speed / 100."""
    return speed / 100.0 * 0.2 * min(month, 30)


def sda_rate(month):
    """The SDA 100 annual default rate (a fraction) in the loan's month `month`:
    0.02 % a month up to 0.6 % at month 30, flat to month 60, down by 0.0095 %
    a month to 0.03 % at month 120, flat after."""
    if month <= 30:
        return month * 0.0002
    if month <= 60:
        return 0.006
    if month <= 120:
        return 0.006 - 0.000095 * (month - 60)
    return 0.0003


# ---------------------------------------------------------------------------------------
# The level-pay pool


def level_payment(bal, r, left):
    """The level payment of balance bal at the monthly rate r over `left` months."""
    return bal * r / (1.0 - (1.0 + r) ** (-left))


def level_pay_month(bal, r, left, s):
    """One month of a level-pay pool of start balance bal at the monthly rate r with
    `left` months to run, prepaying at the SMM s: (scheduled principal, prepaid)."""
    pay = level_payment(bal, r, left)
    p = pay - bal * r
    y = (bal - p) * s
    return p, y


def level_pay_rows(bal, n, cpr, gross, serv):
    """A level-pay pool of balance bal over n months at the gross coupon `gross`,
    servicing `serv` off it, prepaying at a constant CPR.  Returns the SMM and one
    dict a month: k, start, pay, gi (gross interest), sv (servicing), ni (net
    interest), p (scheduled principal), y (prepaid), end; the last month retires
    what rounding leaves."""
    s = smm(cpr)
    r = gross / 1200.0
    rows = []
    for k in range(1, n + 1):
        left = n - k + 1
        pay = level_payment(bal, r, left)
        gi = bal * r
        sv = bal * serv / 1200.0
        ni = gi - sv
        p = pay - gi
        y = (bal - p) * s
        end = bal - p - y
        if k == n:  # the last payment retires what rounding leaves
            end = 0.0
        rows.append(dict(k=k, start=bal, pay=pay, gi=gi, sv=sv, ni=ni, p=p, y=y, end=end))
        bal = end
    return s, rows


def loss_month(bal, r, left, s, mdr, last):
    """One month of a level-pay pool with defaults liquidated at once: bal the start
    balance, r the monthly gross rate, `left` months to run, s the SMM, mdr the
    monthly default rate, `last` the pool's last month (which retires all).  The
    defaulted loans' share f of the scheduled principal is not collected.  Returns
    (p, d, f, y, end): scheduled principal, defaults, f, prepaid, end balance."""
    pay = level_payment(bal, r, left)
    p = pay - bal * r
    d = bal * mdr
    f = min(p / bal, 1.0) if bal > 1e-5 else 0.0
    y = (bal - p) * s
    end = 0.0 if last else bal - p - y - (1.0 - f) * d
    return p, d, f, y, end


def amount_schedule_rows(cpr, pool, amounts, net, first):
    """A pool paying a schedule of principal amounts, scaled down by what has
    prepaid (the share still in the pool), prepaying at a constant CPR; interest at
    the net coupon; the last amount retires the balance.  Returns the SMM and one
    (k, date, interest, principal, end balance) a month from the date `first`."""
    s = smm(cpr)
    bal = pool
    share = 1.0
    rows = []
    for k, a in enumerate(amounts, start=1):
        interest = bal * net / 1200.0
        if k == len(amounts):
            prin = bal
        else:
            sched = a * share
            prin = sched + (bal - sched) * s
        bal -= prin
        share *= 1.0 - s
        rows.append((k, add_months(first, k - 1), interest, prin, bal))
    return s, rows


# ---------------------------------------------------------------------------------------
# Principal


def sequential(avail, bals):
    """Principal avail paid to the balances in order, each to zero before the next."""
    paid = []
    for b in bals:
        t = min(avail, b)
        paid.append(t)
        avail -= t
    return paid


def sequential_flows(avails, balances, cpn, start=False):
    """Tranches paid in order out of each period's principal avail, interest at the
    coupon cpn (percent) on the start balance.  One list a period, a tuple a
    tranche: (interest, principal, end balance), with the start balance after
    them when `start`."""
    bals = list(balances)
    out = []
    for avail in avails:
        per = []
        for i, b in enumerate(bals):
            interest = b * cpn / 1200.0
            prin = min(b, avail)
            avail -= prin
            per.append((interest, prin, b - prin, b) if start else (interest, prin, b - prin))
            bals[i] = b - prin
        out.append(per)
    return out


def pro_rata(p, bals):
    """Principal p shared by the balances in proportion to them, none paid past its
    balance; nothing when they hold under half a tenth of a cent together."""
    s = sum(bals)
    if s < 0.0005:
        return [0.0 for _ in bals]
    return [min(b / s * p, b) for b in bals]


# ---------------------------------------------------------------------------------------
# Statistics (yields in percent, semiannual compounding, times in 30/360 years)


def stats_sums(flows, times, y):
    """(full price, sum t CF / D, sum t (t + 1/2) CF / D) of (interest, principal)
    flows at times t (years) discounted at D = (1 + y/200)^(2t)."""
    base = 1.0 + y / 200.0
    pv = s1 = s2 = 0.0
    for (interest, prin), t in zip(flows, times):
        cf = interest + prin
        d = base ** (2.0 * t)
        pv += cf / d
        s1 += t * cf / d
        s2 += (t + 0.5) * t * cf / d
    return pv, s1, s2


def solve_yield(flows, times, full, lo=-10.0, hi=40.0):
    """The yield in percent at which the flows' full price (stats_sums) is `full`,
    by bisection on [lo, hi] (by default [-10, 40]) to 1e-13."""
    flo = stats_sums(flows, times, lo)[0] - full
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        fm = stats_sums(flows, times, mid)[0] - full
        if (fm > 0) == (flo > 0):
            lo, flo = mid, fm
        else:
            hi = mid
        if hi - lo < 1e-13:
            break
    return 0.5 * (lo + hi)


def solve_yield_by(price, flows, times, full):
    """solve_yield with the scripts' own pricing: price(flows, times, y) is the
    flows' worth at yield y, where a form prices them otherwise."""
    lo, hi = -10.0, 40.0
    flo = price(flows, times, lo) - full
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        fm = price(flows, times, mid) - full
        if (fm > 0) == (flo > 0):
            lo, flo = mid, fm
        else:
            hi = mid
        if hi - lo < 1e-13:
            break
    return 0.5 * (lo + hi)


def average_life(flows, times):
    """The weighted average life in years of (interest, principal) flows."""
    return sum(t * p for (_, p), t in zip(flows, times)) / sum(p for _, p in flows)


def stat_line(name, face, pv, s1, s2, accrued, wal, y100, g):
    """The "stat" record the engine's tests read: name, face, full, full per 100,
    accrued, accrued per 100, clean per 100, WAL, modified duration, convexity and
    the yield at a clean 100, from stats_sums' (pv, s1, s2) at the discount base
    g = 1 + y/200."""
    return "stat %s %.4f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f %.10f" % (
        name, face, pv, pv * 100.0 / face, accrued, accrued * 100.0 / face,
        (pv - accrued) * 100.0 / face, wal, s1 / pv / g, s2 / pv / g / g / 100.0, y100)


def print_wal_and_flows(tranches, tr, times, first, data):
    """Each tranche (name, face)'s WAL in years over the payment times, and with
    `data` its "flow" line a period (interest, principal, end balance) from the
    sequential_flows rows tr, payments monthly from `first`."""
    for i, (name, _) in enumerate(tranches):
        prin = [per[i][1] for per in tr]
        wal = sum(t * p for p, t in zip(prin, times)) / sum(prin)
        print("%s wal %.10f" % (name, wal))
        if data:
            for k, per in enumerate(tr, 1):
                print("flow %s %d %d %.10f %.10f %.10f" % (
                    name, k, add_months(first, k - 1), per[i][0], per[i][1], per[i][2]))


def print_life_totals(rows, tranches, tr, first):
    """The life totals of the pass-through deals: the pool's principal (scheduled and
    prepaid) and net interest over the rows of level_pay_rows, and each tranche's
    interest, principal and the period and date it retires (its last principal over
    half a cent), tr as for print_tranche_statistics."""
    print("# life totals")
    print("pool_principal %.2f" % sum(r["p"] + r["y"] for r in rows))
    print("pool_net_interest %.2f" % sum(r["ni"] for r in rows))
    for i, (name, _, _) in enumerate(tranches):
        print("%s_interest %.2f" % (name, sum(per[i][0] for per in tr)))
        print("%s_principal %.2f" % (name, sum(per[i][1] for per in tr)))
        last = max(k for k, per in enumerate(tr, 1) if per[i][1] > 0.005)
        print("%s_retires %d %d" % (name, last, add_months(first, last - 1)))


def print_tranche_statistics(tranches, tr, times, yld, first, data):
    """The statistics report of the pass-through deals: for each tranche (name, _,
    current face) its full, accrued and clean price (accrued: 29 days of the first
    period's 30), WAL in years and in periods / 12, modified duration, convexity and
    the yield at a clean 100 (per 100 of the face) at yield yld; with `data` the
    "stat" record and every period's "flow" line (interest, principal, end balance)
    as the engine's tests read them.  tr holds a list a period, a tuple a tranche
    that opens (interest, principal, end balance); payments monthly from `first`."""
    for i, (name, _, cur) in enumerate(tranches):
        flows = [(per[i][0], per[i][1]) for per in tr]
        pv, s1, s2 = stats_sums(flows, times, yld)
        r = 1.0 + yld / 200.0
        accrued = flows[0][0] * 29.0 / 30.0
        prin = sum(p for _, p in flows)
        wal = sum(t * p for (_, p), t in zip(flows, times)) / prin
        wal12 = sum(k * p for k, (_, p) in enumerate(flows, 1)) / prin / 12.0
        y100 = solve_yield(flows, times, (100.0 + accrued * 100.0 / cur) * cur / 100.0)
        print("%s current_face %.2f" % (name, cur))
        print("%s full %.2f full100 %.6f" % (name, pv, pv * 100.0 / cur))
        print("%s accrued %.2f accrued100 %.6f" % (name, accrued, accrued * 100.0 / cur))
        print("%s clean %.2f clean100 %.6f" % (name, pv - accrued, (pv - accrued) * 100.0 / cur))
        print("%s wal %.6f wal_period12 %.6f" % (name, wal, wal12))
        print("%s moddur %.6f convexity %.6f" % (name, s1 / pv / r, s2 / pv / r / r / 100.0))
        print("%s yield_at_clean_100 %.6f" % (name, y100))
        if data:
            print(stat_line(name, cur, pv, s1, s2, accrued, wal, y100, r))
            for k, per in enumerate(tr, 1):
                print("flow %s %d %d %.10f %.10f %.10f" % (
                    name, k, add_months(first, k - 1), per[i][0], per[i][1], per[i][2]))
