#!/usr/bin/env python3
"""Expected dates of qelm_date_convert on the thin deal TEST1 and the
quarterly deal TEST3, from Python's datetime and the conversions'
definitions (months added on the calendar, the loan's pay day 1).

TEST1: period 1 pays 2020-02-25, one period a month; the latest update
month R is 2020-06-01; the test sets the collateral pay day to 25 and its
pool pays on day 1; the deal's clock puts an update month's collateral pay
date in that month.
TEST3: the same deal with quarterly payment rules (DEAL_PAYRULE_FREQ Q),
first pay date 2020-03-25.
"""
import calendar
import datetime


def add_months(d, n):
    m = d.month - 1 + n
    y = d.year + m // 12
    m = m % 12 + 1
    return datetime.date(y, m, min(d.day, calendar.monthrange(y, m)[1]))


def ymd(d):
    return int(d.strftime("%Y%m%d"))


def months_between(a, b):
    """Whole months from b to a, days ignored."""
    return (a.year - b.year) * 12 + a.month - b.month


R = datetime.date(2020, 6, 1)
ANCHOR = datetime.date(2020, 2, 25)


def loan_date(update_month, pay_day=1):
    """The loan's date of an update month: the month of its collateral pay
    date (the deal's clock keeps it in the update month) on the loan's pay
    day, which lies on or before the collateral pay day 25."""
    return update_month.replace(day=pay_day)


def main():
    # Deal pay dates and periods of TEST1.
    for p in (1, 5, 6, 12):
        print(f"TEST1 period {p} pays {ymd(add_months(ANCHOR, p - 1))}")
    # Valid dates: a day past the month's end becomes its last day.
    for y, m in ((2020, 2), (2021, 2), (2020, 4)):
        print(f"valid {y}{m:02d}31 -> {ymd(datetime.date(y, m, calendar.monthrange(y, m)[1]))}")
    # Loan modes from R (pool age 10, pay day 1): the months give an update
    # month, its collateral pay date and the loan's date on its pay day.
    wala = 10
    for what, months in (("remterm 12", 12), ("age 5", -5), ("origterm 360", 360 - wala),
                         ("loanmonth 10", 10 - wala), ("payreset 7", 7), ("intreset 3", 3 - 1),
                         ("next pay (1 month)", 1),
                         ("next pay quarterly (350 mod 3 months)", 350 % 3)):
        print(f"{what} -> {ymd(loan_date(add_months(R, months)))}")
    # Mode 25: a loan date's collateral pay date is in its own month (day 1
    # on or before 25), and so is its update month.
    print("loan date 20200701 -> update month 20200701")
    # TEST3: deal periods are months from its first pay date 2020-03-25;
    # the payment rules run every third period from period 1 (1, 4, 7 ...).
    # After 2020-04-10 the next deal pay date is period 2 (2020-04-25),
    # which has no payment rules: the answer is period 4's date.
    anchor3 = datetime.date(2020, 3, 25)
    for p in (1, 4, 7):
        print(f"TEST3 payrule period {p} pays {ymd(add_months(anchor3, p - 1))}")


if __name__ == "__main__":
    main()
