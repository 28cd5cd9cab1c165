#!/usr/bin/env python3
"""Expected figures of the CDO quality-test deal (tests/data/cdoqual/),
computed independently from the deal file and its tables. Standard library
only; no engine code. The engine's tests paste the numbers printed here.

The deal holds eight loans (cdi/test1.cdi) in groups 1 and 2; group 0 holds
all of them. Every loan weighs its current balance, original balance x
factor. LOAN7 is an EQUITY asset (its ASSET_TYPE, in any case): the
diversity score and the rating and recovery averages leave it out.

Diversity score: an issuer is keyed by its ISSUER_CODE below industry code
200 and by its COUNTRY from 200 on; its par is the sum of its loans. Each
issuer's equivalent units are its par over the average issuer par, at most
1. A tier-2 issuer (TIER2FLAG "Y") of a code of 200 or more is an industry
of its own; every other issuer joins its code's industry. An industry's
score is the DIVERSITY_SCORE of the MODIVSC row with the greatest
AGG_UNIT_SCORE not above the industry's units; industry 233 with more than
one issuer scores (s - 1) x 0.5 + 1. The group's score is the sum.

Rating factors: the weighted mean of the RATINGS factor of each loan's
rating (Moody's: ADJ_RATING_MOODY, the row NA for a loan without one;
Fitch: RATING_FITCH, every loan has one), truncated to a whole number. In
group 0 the group's principal account (0 at the deal's opening) is one more
entry of factor 1. Recovery rate: the weighted mean of the SPRECRAT rate of
each loan's PRIORITY, x 100, rounded to one decimal.

Average life (every loan, EQUITY included), with no prepayments or
defaults: a level-pay loan of balance B at the gross coupon (net + 0.5) over
its remaining term pays principal P_k in month k; the calculator weighs
month k by k - 1 months plus the delay of the loan's first payment in
30-day months (the loans pay on day 1, the deal on day 25: 1 + 30 - 25 = 6
days); its life is sum((k - 1 + 6/30) P_k) / sum(P_k) / 12 years. The
group's average life weighs each loan's life by its balance. LOAN8 is an
adjustable-rate loan over LIBOR_1MO, margin 2.25, its rate and payment
reset every month from the first (months till the reset 1, counting the
current month), no caps or floors: at the deal's opening no forecast is
set, so its index path is 0 and every period pays the net rate 0 + 2.25
with the 0.5 servicing on top: it amortises as a level-pay loan at 2.75
gross from the first period.

Usage: expected_figures.py
"""
import math
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def read_idl(name):
    fields, rows, in_format, data = [], [], False, False
    with open(os.path.join(HERE, "cdi", name)) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("!") or not line.strip():
                continue
            if line.startswith("=FORMAT"):
                in_format = True
                continue
            if line.strip() == "=END":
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


def read_loans():
    loans = []
    with open(os.path.join(HERE, "cdi", "test1.cdi")) as f:
        for line in f:
            if not line.startswith("M "):
                continue
            w = line.split()
            info = {}
            text = line.split("ASSET_INFO", 1)[1]
            for key, val in re.findall(r'(\w+)\s+("[^"]*"|[-\d.]+)', text):
                info[key] = val.strip('"')
            group = int(line.split("GROUP", 1)[1].split()[0])
            loans.append({
                "id": w[1], "net": float(w[4]), "factor": float(w[5]), "orig": float(w[6]),
                "term": int(w[10]), "arm": " ARM " in line, "group": group, "info": info,
            })
    for a in loans:
        a["par"] = a["orig"] * a["factor"]
        a["equity"] = a["info"].get("ASSET_TYPE", "").upper() == "EQUITY"
    return loans


def in_group(a, g):
    return g == 0 or a["group"] == g


def diversity(loans, g):
    issuers = []  # [code, key, par, tier2]
    for a in loans:
        if not in_group(a, g) or a["equity"]:
            continue
        code = int(float(a["info"]["INDUSTRY_MOODY"]) + 0.000001)
        key = a["info"]["ISSUER_CODE"] if code < 200 else a["info"]["COUNTRY"]
        tier2 = code >= 200 and a["info"].get("TIER2FLAG", "").startswith("Y")
        for e in issuers:
            if e[0] == code and e[1] == key:
                e[2] += a["par"]
                break
        else:
            issuers.append([code, key, a["par"], tier2])
    avg = sum(e[2] for e in issuers) / len(issuers)
    industries = {}  # (code, tier-2 key or None) -> [units, issuers]
    for code, key, par, tier2 in issuers:
        ind = industries.setdefault((code, key if tier2 else None), [0.0, 0])
        ind[0] += min(par / avg, 1.0)
        ind[1] += 1
    table = [(float(r["AGG_UNIT_SCORE"]), float(r["DIVERSITY_SCORE"])) for r in read_idl("modivsc.idl")]
    score = 0.0
    for (code, key), (units, n) in sorted(industries.items(), key=lambda kv: (kv[0][0], kv[0][1] or "")):
        s = max((r for r in table if r[0] <= units), key=lambda r: r[0])[1]
        if code == 233 and n > 1:
            s = (s - 1) * 0.5 + 1
        print("  group %d industry %d%s: issuers %d, units %.10f, score %.4f" % (g, code, " " + key if key else "", n, units, s))
        score += s
    return score


def wavg(loans, g, loan_field, table, key, value, missing):
    rows = {r[key]: float(r[value]) for r in read_idl(table)}
    wsum = total = 0.0
    for a in loans:
        if not in_group(a, g) or a["equity"]:
            continue
        k = a["info"].get(loan_field, missing)
        wsum += a["par"] * rows[k]
        total += a["par"]
    return wsum / total


def loan_life(a):
    net = 0.0 + 2.25 if a["arm"] else a["net"]
    r = (net + 0.5) / 1200.0
    b, n = a["par"], a["term"]
    pay = b * r / (1 - (1 + r) ** -n)
    s = ws = 0.0
    for k in range(1, n + 1):
        p = pay - b * r
        b -= p
        s += p
        ws += (k - 1 + 6.0 / 30.0) * p
    return ws / s / 12.0


def main():
    loans = read_loans()
    for g in (1, 2):
        print("group %d" % g)
        print("diversity %.10f" % diversity(loans, g))
        md = wavg(loans, g, "ADJ_RATING_MOODY", "ratings.idl", "ADJ_RATING_MOODY", "SCORE_MD", "NA")
        print("moody %.10f -> %d" % (md, math.trunc(md)))
        ft = wavg(loans, g, "RATING_FITCH", "ratings.idl", "RATING_FT", "SCORE_FT", None)
        print("fitch %.10f -> %d" % (ft, math.trunc(ft)))
        rec = wavg(loans, g, "PRIORITY", "sprecrat.idl", "PRIORITY", "AVG_REC_RATE", None)
        print("recovery %.10f -> %.1f" % (rec, math.trunc(rec * 1000 + 0.5) / 10))
        members = [a for a in loans if in_group(a, g)]
        life = sum(loan_life(a) * a["par"] for a in members) / sum(a["par"] for a in members)
        print("avg_life %.10f" % life)
        for a in members:
            print("  %s life %.10f par %.2f" % (a["id"], loan_life(a), a["par"]))


if __name__ == "__main__":
    main()
