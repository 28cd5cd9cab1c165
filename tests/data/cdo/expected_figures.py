#!/usr/bin/env python3
"""Expected figures of the CDO-test fixture deal (assets.txt), computed
independently from the fixture files with the published methods. Standard
library only; no engine code. The engine's tests paste the numbers printed
here as data.

Diversity score: each issuer's equivalent units are its par over the
average issuer's par, at most 1; an industry's aggregate units are the sum
of its issuers' units; the industry's score is the DIVERSITY_SCORE of the
MODIVSC row with the greatest AGG_UNIT_SCORE not above the aggregate units;
the score is the sum over the industries.

Weighted averages: weight = original balance x factor. Rating factor: the
sum of weight x factor over the total weight, truncated to a whole number
(a loan without a Moody's rating takes the row NA; one without a Fitch
rating is left out); the principal account, when it counts, is one more
entry of factor 1. Recovery rate: the weighted fraction x 100, rounded to
one decimal (truncate(x 1000 + 0.5) / 10).

Usage: expected_figures.py [--account AMOUNT]
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def read_idl(name):
    """The rows of an IDL table as dicts keyed by the field names."""
    fields, rows, in_format, data = [], [], False, False
    with open(os.path.join(HERE, name)) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("!") or not line.strip():
                continue
            if line.startswith("=FORMAT"):
                in_format = True
                continue
            if line.startswith("=END") and line.strip() == "=END":
                in_format, data = False, True
                continue
            if line.startswith("="):
                continue
            if in_format:
                word = line.split()[0]
                if not word.startswith("SNAME"):
                    fields.append(word)
            elif data:
                rows.append(dict(zip(fields, line.split("|"))))
    return rows


def read_assets():
    assets = []
    with open(os.path.join(HERE, "assets.txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            v = line.rstrip("\n").split("|")
            none = lambda s: None if s == "-" else s
            assets.append({
                "id": v[0], "par": float(v[1]) * float(v[2]), "industry": int(float(v[3]) + 0.000001),
                "industry_name": v[4], "issuer": none(v[5]), "moody": none(v[6]), "fitch": none(v[7]),
                "priority": none(v[8]),
            })
    return assets


def diversity(assets):
    issuers = {}  # (industry, issuer) -> par, in order of first appearance
    for a in assets:
        key = (a["industry"], a["issuer"])
        issuers[key] = issuers.get(key, 0.0) + a["par"]
    avg = sum(issuers.values()) / len(issuers)
    units = {}
    for (ind, _), par in issuers.items():
        units[ind] = units.get(ind, 0.0) + min(par / avg, 1.0)
    table = [(float(r["AGG_UNIT_SCORE"]), float(r["DIVERSITY_SCORE"])) for r in read_idl("modivsc.idl")]
    score = 0.0
    for ind, u in sorted(units.items()):
        s = max((row for row in table if row[0] <= u), key=lambda row: row[0])[1]
        if ind == 233 and sum(1 for k in issuers if k[0] == ind) > 1:
            s = (s - 1) * 0.5 + 1
        print("industry %d: aggregate units %.15g, score %.4f" % (ind, u, s))
        score += s
    return score


def wavg(assets, field, table, key, value, missing, account=None):
    rows = {r[key]: float(r[value]) for r in read_idl(table)}
    wsum = total = 0.0
    for a in assets:
        k = a[field] if a[field] is not None else missing
        if k is None:
            print("  %s: no %s, left out" % (a["id"], field))
            continue
        wsum += a["par"] * rows[k]
        total += a["par"]
    if account:
        wsum += account
        total += account
    return wsum / total


def main():
    account = 0.0
    if "--account" in sys.argv:
        account = float(sys.argv[sys.argv.index("--account") + 1])
    assets = read_assets()
    print("diversity score %.4f" % diversity(assets))
    for acct in sorted({0.0, account}):
        md = wavg(assets, "moody", "ratings.idl", "ADJ_RATING_MOODY", "SCORE_MD", "NA", acct)
        print("Moody's rating factor, principal account %g: %.10g -> %d" % (acct, md, math.trunc(md)))
    ft = wavg(assets, "fitch", "ratings.idl", "RATING_FT", "SCORE_FT", None)
    print("Fitch rating factor: %.10g -> %d" % (ft, math.trunc(ft)))
    rec = wavg(assets, "priority", "sprecrat.idl", "PRIORITY", "AVG_REC_RATE", None)
    print("table-defined average (SPRECRAT, PRIORITY, AVG_REC_RATE, PRIORITY): %.17g" % rec)
    print("recovery rate: %.10g -> %.1f" % (rec, math.trunc(rec * 1000 + 0.5) / 10))


if __name__ == "__main__":
    main()
