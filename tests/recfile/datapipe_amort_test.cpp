// The amortisation-fraction utility on a small balance file worked by hand,
// its edge cases and its refusals (non-finite fractions are never written).
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_ops.h"
#include "support/tempdir.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;
using testsupport::TempDir;

namespace {

class DatapipeAmort : public RecfileTest {};

// amort_in.dat: initial balance I = 1000, reinvestment period P = 2,
// reinvested R = (200, 100), principal Q = (250, 270, 150, 480, 110, 40).
// The principal was made from the fractions, ages 1 to 4 (N - P = 4):
//   Freinv = 0.1 0.2 0.3 0.4, Finit = 0.25 0.25 0.1 0.4 (Finit(4) = Freinv(4)),
// by Q(t) = D Finit(t) + R(1) Freinv(t - 1) + R(2) Freinv(t - 2), D = 1000:
//   Q(1) = 250, Q(2) = 250 + 20, Q(3) = 100 + 40 + 10, Q(4) = 400 + 60 + 20,
//   Q(5) = 80 + 30, Q(6) = 40.
// Solving gives those fractions back; ages 5 and 6 have none.
TEST_F(DatapipeAmort, FractionsOfAHandMadeBalanceFile)
{
    TempDir tmp;
    Msgs msgs;
    std::string in = fixture("ops/amort_in.dat");
    DATAPIPE *inp = open_hdr(in, &msgs);
    ASSERT_NE(inp, nullptr) << msgs.last();
    std::string out = tmp / "fr.dat";
    ASSERT_EQ(dp_util_calc_amort_frac(inp, out.c_str(), fixture("ops/amort_out.fmt").c_str()), 0) << msgs.last();
    EXPECT_EQ(data_part(slurp(out)), slurp(fixture("ops/amort_expected.txt")));
    EXPECT_TRUE(msgs.all.empty()) << msgs.last();
    dp_close_datapipe(&inp);
}

const char *const kOutFmt =
    "=END_WITH_NEWLINE\n=FORMAT\n SNAME___________ LENGTH DECIMALS REPTYPE\n"
    " PRINC_PMT            10        2 FLOAT\n INIT_AMORT_FRAC      10        6 FLOAT\n"
    " REINV_AMORT_FRAC     10        6 FLOAT\n";

// In-memory inputs: "R Q" per line, with the two environment values.
struct Input {
    std::vector<std::string> lines;
    FmtLines fmt;
    Input(const std::string &init_bal, const std::string &reinv_per)
        : fmt({"=END_WITH_NEWLINE", "=ENV INIT_BAL " + init_bal, "=ENV REINV_PER " + reinv_per, "=FORMAT",
               " SNAME____ LENGTH DECIMALS REPTYPE", " REINV_BAL     10        2 FLOAT",
               " PRINC_PMT     10        2 FLOAT"})
    {
    }
};

std::string recs(std::vector<std::pair<const char *, const char *>> rq)
{
    std::string s;
    char b[64];
    for (auto &p : rq) {
        snprintf(b, sizeof b, "%10s%10s\n", p.first, p.second);
        s += b;
    }
    return s;
}

TEST_F(DatapipeAmort, OneRecordMoreThanThePeriod)
{
    // P = 2, N = 3: no reinvestment fraction beyond age 1, which is 1.
    // Finit(3) = (60 - R(2) * 1) / 100 = 0.3, Finit(2) = (80 - R(1) * 1) / 100
    // = 0.3, Finit(1) = 1 - 0.6 = 0.4; Q(1) = 100 * 0.4. R(P) may be 0 here:
    // nothing is divided by it.
    TempDir tmp;
    tmp.write("o.fmt", kOutFmt);
    Input in("100", "2.9"); // the period is truncated to 2
    Msgs msgs;
    DATAPIPE *inp = open_mem(in.fmt, recs({{"50", "40"}, {"30", "80"}, {"", "60"}}), &msgs);
    ASSERT_NE(inp, nullptr) << msgs.last();
    std::string out = tmp / "o.dat";
    ASSERT_EQ(dp_util_calc_amort_frac(inp, out.c_str(), (tmp / "o.fmt").c_str()), 0) << msgs.last();
    EXPECT_EQ(data_part(slurp(out)), "     40.00  0.400000  1.000000\n     80.00  0.300000\n     60.00  0.300000\n");
    dp_close_datapipe(&inp);
}

TEST_F(DatapipeAmort, Refusals)
{
    TempDir tmp;
    tmp.write("o.fmt", kOutFmt);
    tmp.write("bad.fmt", "=FORMAT\n SNAME____ LENGTH DECIMALS REPTYPE\n PRINC_PMT     10        2 FLOAT\n");
    const std::string ok6 = recs({{"200", "250"}, {"100", "270"}, {"", "150"}, {"", "480"}, {"", "110"}, {"", "40"}});
    struct Case {
        std::string init_bal, reinv_per, data, out_fmt, msg;
    } cases[] = {
        // The sums may differ by 1.0, not more.
        {"1001.5", "2", ok6, "o.fmt",
         "ERROR: DP_UTIL_CALC_AMORT_FRAC: sum of PRINC_PMT (1300.00) not match sum of INIT_BAL, REINV_BAL (1301.50)"},
        {"1000", "2", recs({{"200", "250"}, {"100", "270"}, {"", "-150"}}), "o.fmt",
         "ERROR: DP_UTIL_CALC_AMORT_FRAC: bad/missing PRINC_PMT(3)"},
        {"1000", "2", recs({{"200", "250"}, {"", "270"}}), "o.fmt",
         "ERROR: DP_UTIL_CALC_AMORT_FRAC: bad/missing REINV_BAL(2)"},
        {"1000", "2", recs({{"200", "250"}, {"100", "270"}}), "o.fmt",
         "ERROR: DP_UTIL_CALC_AMORT_FRAC: # of records (2) not longer than REINV_PER (2)"},
        {"\"x\"", "2", ok6, "o.fmt", "ERROR: DP_UTIL_CALC_AMORT_FRAC: ENV INIT_BAL must be a number"},
        // D = sum Q - sum R = 0 and R(P) = 0 would be divided by.
        {"0", "2", recs({{"100", "40"}, {"50", "60"}, {"", "50"}}), "o.fmt",
         "ERROR: DP_UTIL_CALC_AMORT_FRAC: sum of PRINC_PMT less sum of REINV_BAL is 0: fractions cannot be solved"},
        {"1000", "2", recs({{"300", "250"}, {"0", "270"}, {"", "150"}, {"", "630"}}), "o.fmt",
         "ERROR: DP_UTIL_CALC_AMORT_FRAC: REINV_BAL(2) is 0: fractions cannot be solved"},
        {"1000", "0", recs({{"", "600"}, {"", "400"}}), "o.fmt",
         "ERROR: DP_UTIL_CALC_AMORT_FRAC: REINV_PER (0) must be at least 1"},
        {"1000", "2", ok6, "bad.fmt", "ERROR: DP_UTIL_CALC_AMORT_FRAC: field INIT_AMORT_FRAC missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        Input in(c.init_bal, c.reinv_per);
        Msgs msgs;
        DATAPIPE *inp = open_mem(in.fmt, c.data, &msgs);
        ASSERT_NE(inp, nullptr) << msgs.last();
        std::string out = tmp / "r.dat";
        remove(out.c_str());
        EXPECT_EQ(dp_util_calc_amort_frac(inp, out.c_str(), (tmp / c.out_fmt).c_str()), 1);
        EXPECT_EQ(msgs.last(), c.msg);
        dp_close_datapipe(&inp);
        // The refusals that come from the input leave no output behind.
        if (c.out_fmt == "o.fmt") {
            FILE *fp = fopen(out.c_str(), "rb");
            EXPECT_EQ(fp, nullptr);
            if (fp) fclose(fp);
        }
    }
    // Settings and fields that are missing.
    FmtLines noenv({"=END_WITH_NEWLINE", "=ENV INIT_BAL 5", "=FORMAT", " SNAME____ LENGTH REPTYPE", " PRINC_PMT     10 FLOAT"});
    Msgs msgs;
    DATAPIPE *inp = open_mem(noenv, "", &msgs);
    ASSERT_NE(inp, nullptr) << msgs.last();
    EXPECT_EQ(dp_util_calc_amort_frac(inp, (tmp / "r.dat").c_str(), (tmp / "o.fmt").c_str()), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_UTIL_CALC_AMORT_FRAC: ENV REINV_PER missing");
    dp_close_datapipe(&inp);
    FmtLines nofld({"=END_WITH_NEWLINE", "=ENV INIT_BAL 5", "=ENV REINV_PER 1", "=FORMAT", " SNAME____ LENGTH REPTYPE",
                    " PRINC_PMT     10 FLOAT"});
    inp = open_mem(nofld, "", &msgs);
    ASSERT_NE(inp, nullptr) << msgs.last();
    EXPECT_EQ(dp_util_calc_amort_frac(inp, (tmp / "r.dat").c_str(), (tmp / "o.fmt").c_str()), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_UTIL_CALC_AMORT_FRAC: field REINV_BAL missing");
    dp_close_datapipe(&inp);
}

} // namespace
