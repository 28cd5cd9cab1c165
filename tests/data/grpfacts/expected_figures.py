# Group facts of GRPFACTS read at its June 2020 update, by hand (standard
# library only). Group 1 holds LOAN1 (FNMA) and LOAN2 (FHLMC), group 2
# LOAN3 (FNMA), LOAN4 and LOAN5 (FHLMC); group 0 is made of groups 1 and
# 2. The agency of a group is the one with the largest current balance.
loans = {  # name: (agency, group, original balance, update factor)
    "LOAN1": ("FNMA", 1, 3250000, 0.62),
    "LOAN2": ("FHLMC", 1, 2175000, 0.98),
    "LOAN3": ("FNMA", 2, 2350000, 0.97),
    "LOAN4": ("FHLMC", 2, 1225000, 0.96),
    "LOAN5": ("FHLMC", 2, 1000000, 0.91),
}
agency_code = {"GNMA": 0, "FNMA": 1, "FHLMC": 2}


def agency_of(groups):
    sums = {}
    for agency, g, orig, factor in loans.values():
        if g in groups:
            sums[agency] = sums.get(agency, 0.0) + orig * factor
    best = max(sorted(sums, key=lambda a: agency_code[a]), key=lambda a: sums[a])
    return agency_code[best], sums


for name, groups in (("group 0", (1, 2)), ("group 1", (1,)), ("group 2", (2,))):
    code, sums = agency_of(groups)
    print("%s agency %d  %s" % (name, code, {a: round(v, 2) for a, v in sums.items()}))
# At issue (factor 1) group 1 would be FNMA's: 3,250,000 against 2,175,000.
g1 = sum(o * f for a, g, o, f in loans.values() if g == 1)
print("group 1 balance      %.2f" % g1)
# The CDO test A1_BAL_MM of group 1 is tranche A1's balance at the update
# in millions: 5,425,000 at factor 0.731243.
print("CDO test A1_BAL_MM   %.9f" % (5425000 * 0.731243 / 1000000))
# The SUBSET group BIGLOANS takes the loans of more than 2,000,000.
print("BIGLOANS loans      ", [n for n, (a, g, o, f) in loans.items() if o > 2000000])
# DELINQ_AVAIL_CODE: loan level 384 on group 1 (bits 7 and 8), aggregate
# 10 on group 2 (bits 1 and 3).
print("group 1 selector 7   %d" % (2 if 384 & (1 << 8) else 1 if 384 & (1 << 7) else 0))
print("group 2 bits 1..3    %s" % [(10 >> s) & 1 for s in (1, 2, 3)])
