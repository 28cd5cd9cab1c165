#!/usr/bin/env python3
"""Writes the agency pool-data files of the extended agency data fixture.

cdu/mbspools/fnma.hdr          FNMA header (50-byte records): pools 123456, 123458
cdu/mbspools/1994/fnma.da4     1994 history file (a version record, 248-byte records)
cdu/mbspools/fnma.hd3          pool-level values (POOLPIPE, "@LD_" fields)
cdu/mbspools/1994/YYMM/fnma.qtl  monthly values (POOLPIPE, "@LD_" fields)
cdu/mbspools/1994/YYMM/fnma.geo  monthly geographic lines (POOLPIPE)

Pool 123456 (issued January 1992, 1,000,000.00, net 7.000) has its
pool-level values SERVICER "BANK OF OHIO" and ORIG_FICO 712, quarterly
values in June 1994 (AVG_CUR_LTV 71.37) and September 1994 (68.91), and
geographic lines in June (CA 41.25 % of 37 loans, TX 33.50 % of 29, NY
25.25 % of 22) and September (CA 42.10 % of 35, TX 57.90 % of 47). A month
without files of its own (July, August) has the lines and values of the
latest earlier month that has them: June's.
Pool 123458 is in the header and history files and has no supplement.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def header(pool, net="07000", issue="9201", maturity="2201", wac="07750", wam="360",
           origbal="000100000000", cusip="31371ABC1", ptype="CL"):
    rec = pool + net + issue + maturity + wac + wam + origbal + cusip + ptype
    assert len(rec) == 50, len(rec)
    return rec


def cell(factor, wac="07750", wam=330, wala=30):
    return "%09d" % round(factor * 1e8) + wac + "%03d" % wam + "%03d" % wala


def year_record(pool, first=0.98, step=0.005, age_jan=24, wac="07750"):
    cells = []
    for month in range(1, 13):
        factor = first - step * (month - 1)
        age = age_jan - 1 + month
        cells.append(cell(factor, wac=wac, wam=360 - age, wala=age))
    rec = pool + "".join(cells) + "  "
    assert len(rec) == 248, len(rec)
    return rec


def poolpipe(title, fields, rows):
    """fields: (name, type, length, decimals or None); rows: lists of texts."""
    out = "! POOLPIPE: %s\n=END_WITH_NEWLINE\n=FORMAT\n" % title
    out += " " + "SNAME" + "_" * 25 + " REPTYPE_ LENGTH DECIMALS\n"
    for name, typ, length, dec in fields:
        if dec is None:
            out += " %-30s %-8s %6d\n" % (name, typ, length)
        else:
            out += " %-30s %-8s %6d %8d\n" % (name, typ, length, dec)
    out += "=END\n"
    for row in rows:
        line = ""
        for (name, typ, length, dec), value in zip(fields, row):
            line += (value.ljust(length) if typ == "CHAR" else value.rjust(length))
        out += line + "\n"
    return out


GEO_FIELDS = [("POOLNUM", "CHAR", 6, None), ("GEO_STATE", "CHAR", 2, None),
              ("GEO_CURBAL_PCT", "FLOAT", 7, 2), ("GEO_LOAN_COUNT", "INT", 5, None)]
QTL_FIELDS = [("POOLNUM", "CHAR", 6, None), ("@LD_AVG_CUR_LTV", "FLOAT", 7, 2)]
HD3_FIELDS = [("POOLNUM", "CHAR", 6, None), ("@LD_SERVICER", "CHAR", 14, None),
              ("@LD_ORIG_FICO", "INT", 4, None)]

MONTHS = {
    "9406": {"ltv": "71.37", "geo": [("CA", "41.25", "37"), ("TX", "33.50", "29"), ("NY", "25.25", "22")]},
    "9409": {"ltv": "68.91", "geo": [("CA", "42.10", "35"), ("TX", "57.90", "47")]},
}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write(text)


def main():
    root = os.path.join(HERE, "cdu", "mbspools")
    write(os.path.join(root, "fnma.hdr"),
          header("123456") + header("123458", net="06500", issue="9301", maturity="2301", wac="07000",
                                    origbal="000050000000", cusip="31371ABD9"))
    version = "000000001012" + " " * 236
    write(os.path.join(root, "1994", "fnma.da4"),
          version + year_record("123456") + year_record("123458", first=0.99, step=0.004, age_jan=12, wac="07000"))
    write(os.path.join(root, "fnma.hd3"),
          poolpipe("pool values", HD3_FIELDS, [["123456", "BANK OF OHIO", "712"]]))
    for yymm, m in MONTHS.items():
        d = os.path.join(root, "1994", yymm)
        write(os.path.join(d, "fnma.qtl"), poolpipe("quarterly values", QTL_FIELDS, [["123456", m["ltv"]]]))
        write(os.path.join(d, "fnma.geo"),
              poolpipe("geographic lines", GEO_FIELDS, [["123456", s, p, n] for s, p, n in m["geo"]]))


if __name__ == "__main__":
    main()
