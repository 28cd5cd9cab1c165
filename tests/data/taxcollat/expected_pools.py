#!/usr/bin/env python3
"""TEST2's pools as the tax run rebuilds them for TAXRES1.

The pools of TEST2's base file (as at issue) are moved forward by the
months from TAXRES1's issue date to its latest update (the AS OF line of
its update file), take the factor and original balance of the update's
pool of the same id, keep their balance at issue, and the update's FORBEAR
replines are shared over the pools in proportion to those balances at
issue. Pool lines: M id agency 00 coupon factor origbal fee fee remterm
remterm origterm.
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def read(path):
    with open(os.path.join(HERE, path)) as f:
        return f.read()


def pools(text):
    out = []
    for line in text.splitlines():
        w = line.split()
        if w and w[0] == "M":
            out.append({"id": w[1], "factor": float(w[5]), "origbal": float(w[6]),
                        "remterm": int(w[9]), "origterm": int(w[11])})
    return out


def months(a, b):
    """Whole months from date b to date a (YYYYMMDD)."""
    return (a // 10000 - b // 10000) * 12 + (a // 100 % 100 - b // 100 % 100)


issue = int(re.search(r"ISSUE DATE: (\d+)", read("cdi/taxres1.cdi")).group(1))
latest = int(re.search(r"AS OF (\d+)", read("cdu/2006/taxres1.cdu")).group(1))
d = months(latest, issue)

tax = pools(read("cdi/test2.cdi"))
cdu = pools(read("cdu/2006/test2.cdu"))
cdu_by_id = {p["id"]: p for p in cdu if not p["id"].startswith("FORBEAR_")}
rows = []
for p in tax:
    u = cdu_by_id[p["id"]]
    age = p["origterm"] - p["remterm"]
    rows.append({"id": p["id"], "remterm": max(0, p["remterm"] - d), "age": age + d,
                 "entry1": p["origbal"] * p["factor"], "origbal": u["origbal"],
                 "balance": u["origbal"] * u["factor"]})
at_issue = sum(r["entry1"] for r in rows)
for f in (p for p in cdu if p["id"].startswith("FORBEAR_")):
    amount = f["origbal"] * f["factor"]
    for r in rows:
        r["balance"] += amount / at_issue * r["entry1"]

print("months forward", d)
for r in rows:
    print("%s remterm %d age %d entry1 %.2f origbal %.2f factor %.12f" %
          (r["id"], r["remterm"], r["age"], r["entry1"], r["origbal"], r["balance"] / r["origbal"]))
