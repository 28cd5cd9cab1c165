// The MISCVARS lines of an update file from records made in code. Expected
// texts were formatted with Python's % operator (the same conversions as
// printf); the values are repeated beside each case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

struct MiscDeal {
    explicit MiscDeal(int category) : deal("")
    {
        handle.qelm_cmop = deal.cmop;
        handle.qelm_deal_category = category;
        deal.cmop->cmo_max_groupno = -1;
        memset(&rec, 0, sizeof rec);
    }
    // Adds a define variable to the record.
    void var(const std::string &name, double value)
    {
        names.push_back(name);
        values.push_back(value);
    }
    std::string write()
    {
        std::vector<char *> np;
        for (std::string &n : names) np.push_back(n.data());
        rec.wcdumisc_varnames = np.data();
        rec.wcdumisc_varvalues = values.data();
        rec.wcdumisc_nvars = (int)names.size();
        std::string out;
        EXPECT_EQ(deal.trapped([&] { qelm_write_cdu_miscvars(&handle, nullptr, &out, &rec, 1); }), 0) << deal.msg();
        rec.wcdumisc_varnames = nullptr;
        rec.wcdumisc_varvalues = nullptr;
        return out;
    }
    testsupport::OneRecordDeal deal;
    QELM handle{};
    WCDUMISC rec;
    std::vector<std::string> names;
    std::vector<double> values;
};

TEST(WcduMiscvars, ShortLineAndAccounts)
{
    struct Case {
        const char *what;
        double total, interest, principal, short1;
        const char *expected;
    } cases[] = {
        {"nothing at 0.004", 0.004, 0, 0, 0, ""},
        // '%c MISCVARS %.2f %.2f %.2f %.2f 0.00\n' % (' ', 0.005, 0, 0, 0)
        {"short line at 0.005, no account line", 0.005, 0, 0, 0, "  MISCVARS 0.01 0.00 0.00 0.00 0.00\n"},
        {"a short-form value alone", 0, 0, 0, 0.005, "  MISCVARS 0.00 0.01 0.00 0.00 0.00\n"},
        // ' MISCVARS ACCOUNT %s %.2f\n' % ('TOTAL', 100.0)
        {"TOTAL 100", 100, 0, 0, 0, "  MISCVARS 100.00 0.00 0.00 0.00 0.00\n MISCVARS ACCOUNT TOTAL 100.00\n"},
        {"INTEREST and PRINCIPAL", 0, 1.5, 2.25, 0,
         " MISCVARS ACCOUNT INTEREST 1.50\n MISCVARS ACCOUNT PRINCIPAL 2.25\n"},
        // ' MISCVARS ACCOUNT %s DUE %.2f\n' % ('PRINCIPAL', -12.5)
        {"PRINCIPAL -12.50: the DUE form", 0, 0, -12.5, 0, " MISCVARS ACCOUNT PRINCIPAL DUE -12.50\n"},
        {"INTEREST -12.50: nothing", 0, -12.5, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MiscDeal d(2);
        d.rec.wcdumisc_accounts[0] = c.total;
        d.rec.wcdumisc_accounts[1] = c.interest;
        d.rec.wcdumisc_accounts[2] = c.principal;
        d.rec.wcdumisc_short_values[0] = c.short1;
        EXPECT_EQ(d.write(), c.expected);
        // Opened outside modes 1 and 2: no written marks.
        EXPECT_EQ(d.rec.wcdumisc_total_written, 0);
        EXPECT_EQ(d.rec.wcdumisc_interest_written, 0);
    }
}

TEST(WcduMiscvars, DefineVariables)
{
    // '%c MISCVARS %s %.15f' % (' ', '#A', 0.0001) trimmed -> '  MISCVARS #A 0.0001'
    MiscDeal d(2);
    d.var("#A", 0.0001);
    d.var("#B", 0.0);
    d.var("#_VODOZIZ", 5.0);   // a reserved system name
    d.var("#_VODOZIZ_X", 5.0); // begins with one
    d.var("", 7.0);            // an emptied slot
    d.var("#C", -12.5);
    d.var("#D", 3.0);
    EXPECT_EQ(d.write(), "  MISCVARS #A 0.0001\n  MISCVARS #B 0\n  MISCVARS #C -12.5\n  MISCVARS #D 3\n");

    // A forecasted update drops zero values (and empties their names).
    MiscDeal f(2);
    f.handle.qelm_months_ahead = 1;
    f.var("#ZERO", 0.0);
    f.var("#SMALL", 0.0001);
    EXPECT_EQ(f.write(), "  MISCVARS #SMALL 0.0001\n");
    EXPECT_EQ(f.names[0], std::string("\0ZERO", 5));

    // A 1,000-character name is written whole.
    MiscDeal l(2);
    const std::string longname = "#" + std::string(999, 'N');
    l.var(longname, 2.5);
    EXPECT_EQ(l.write(), "  MISCVARS " + longname + " 2.5\n");
}

TEST(WcduMiscvars, CategoryOneComments)
{
    // Category 1: the short line, variables, allocation shortfalls,
    // schedules and index lines are comments; accounts and write-down
    // interest shortfalls live.
    MiscDeal d(1);
    d.rec.wcdumisc_accounts[0] = 50.0;
    d.var("#A", 1.0);
    CLASS a{}, b{};
    strcpy(a.class_name, "CA");
    a.class_alloc_shortfall_amt = 10.0;
    strcpy(b.class_name, "CB");
    b.class_wdbalint_shortfall_amt = 20.125;
    d.rec.wcdumisc_nalloc_short = 1;
    d.rec.wcdumisc_alloc_short[0] = &a;
    d.rec.wcdumisc_nwdbalint_short = 1;
    d.rec.wcdumisc_wdbalint_short[0] = &b;
    WCDUMISC_SCHED s[2] = {{3, 1, 100.0}, {4, 0, 0.0}};
    d.rec.wcdumisc_scheds = s;
    d.rec.wcdumisc_nscheds = 2;
    // '%.2f' % 20.125 -> '20.12' (20.125 is exact in binary; round half to even)
    EXPECT_EQ(d.write(), "! MISCVARS 50.00 0.00 0.00 0.00 0.00\n"
                         " MISCVARS ACCOUNT TOTAL 50.00\n"
                         "! MISCVARS #A 1\n"
                         "!\n! MISCVARS ALLOC_SHORTFALL \"CA\" 10.00\n!\n"
                         "!\n  MISCVARS WDBALINT_SHORTFALL \"CB\" 20.12\n!\n"
                         "!  Schedule 3\nTRIGGER\n"
                         "!  Schedule 3\nSHORTFALL 100.00\n");
}

TEST(WcduMiscvars, TwentyScheduleEntries)
{
    // Any number of schedule entries is written.
    MiscDeal d(2);
    std::vector<WCDUMISC_SCHED> s;
    std::string expected;
    for (int i = 1; i <= 20; i++) {
        s.push_back({i, 1, 0.0});
        expected += "   Schedule " + std::to_string(i) + "\nTRIGGER\n";
    }
    d.rec.wcdumisc_scheds = s.data();
    d.rec.wcdumisc_nscheds = 20;
    EXPECT_EQ(d.write(), expected);
}

TEST(WcduMiscvars, PriorYearBasisNeedsTracking)
{
    MiscDeal d(2);
    double basis[4] = {0, 100.0, 0.0, 5.5};
    double prev[4] = {0, 90.0, 0.0, 0.0};
    d.rec.wcdumisc_py_basis = basis;
    d.rec.wcdumisc_prev_py_basis = prev;
    EXPECT_EQ(d.write(), ""); // the deal keeps no prior-year basis: not even the guard
    d.deal.cmop->cmo_has_py_basis = 1;
    char n1[] = "A", n2[] = "B", n3[] = "C";
    char *names[4] = {nullptr, n1, n2, n3};
    d.handle.qelm_vtr_name = names;
    d.handle.qelm_vtr_n = 4;
    d.handle.qelm_ntranches = 3;
    // 'MISCVARS PY_BASIS "%s" %.2f' % ('A', 100.0) + ' PREV %.2f' % 90.0
    EXPECT_EQ(d.write(), "!\nifdef #_CMOVER_3.1a2 _\nMISCVARS PY_BASIS \"A\" 100.00 PREV 90.00\n"
                         "MISCVARS PY_BASIS \"C\" 5.50\n!\n");
    d.handle.qelm_vtr_name = nullptr;
}

} // namespace
