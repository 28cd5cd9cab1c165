// A writedown made by a rule is the period's: in the next period it stands
// in the block's carried principal-loss shortfall alone. The whole-loan
// deal of tests/data/thinloss/ at issue and 6 % CPR, with SUB paying back
// principal losses, a rule that writes B down by 1,000 out of NOWHERE in
// the first period (20200225), and a rule that pays B's PRINCSHORT_LOSS out
// of NOWHERE (up to 5,000) from the second period on. Worked by hand: B
// carries a principal-loss shortfall of 1,000 after period 1; period 2 pays
// back that 1,000, not 2,000 (the writedown counted again), and leaves no
// shortfall, nor does any later period.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

constexpr int kPrincipalLoss = 2;

std::map<int, double> g_carried;

// Block B (block 2) at the end of each of the first four periods.
int at_period_end(QELM *h, int64_t, int period, int, int stage)
{
    if (stage != QELMINFO_1PER_WHEN_END || period > 4) return 0;
    const BLOCK *bp = h->qelm_cmop->cmo_vblocks[2];
    g_carried[period] = bp->pb_accum_shortfall[kPrincipalLoss];
    return 0;
}

} // namespace

TEST(QelmCashflows, RuleWritedownIsPaidBackOnce)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinloss/cdi/test1.cdi");
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"! CLASS \"SUB\" = \"B\"",
                                                                       "! CLASS \"SUB\" SHORTFALL_PAYBACK PRINCIPAL_LOSS TRUE = \"B\""},
                                   {"pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
                                    "!----------\nwhen : DATE(GE, 20200325)\nfrom : NOWHERE ( 5000 )\n"
                                    "pay : PRINCSHORT_LOSS SEQUENTIAL ( \"B\" )\n!----------\n"
                                    "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n!----------\n"
                                    "when : DATE(EQ, 20200225)\nfrom : NOWHERE ( 1000 )\n"
                                    "pay : WRITEDOWN SEQUENTIAL ( \"B\" )\n"}}) {
        const size_t at = cdi.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        cdi.replace(at, from.size(), to);
    }
    dir.write("cdi/test1.cdi", cdi);
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    g_carried.clear();
    d.h->qelm_info_1period_fcn = (void *)at_period_end;
    d.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(g_carried.size(), 4u);
    // Paying back 2,000 would leave -1,000 carried from period 2 on.
    const double carried[] = {1000, 0, 0, 0};
    for (int k = 1; k <= 4; k++) EXPECT_NEAR(g_carried[k], carried[k - 1], 1e-6) << "period " << k;
}

// A deal called after the rules of its first period (20200225) whose
// redemption is paid by a rule section that writes B down by 1,000 out of
// NOWHERE: the principal-loss shortfall of that writedown is booked with
// the class's PRINCIPAL_LOSS PORTION formula as its factor, as the rules'
// own writedowns are. Worked by hand: B carries 1,000 x the portion at the
// end of the period (1,000 with payback TRUE, 250 with PORTION (0.25)).
TEST(QelmCashflows, CallByRulesBooksPrincipalLossAtTheClassPortion)
{
    struct Row {
        const char *payback;
        double carried;
    } rows[] = {{"TRUE", 1000.0}, {"PORTION (0.25)", 250.0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.payback);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu");
        std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinloss/cdi/test1.cdi");
        const std::string sub =
            std::string("! CLASS \"SUB\" SHORTFALL_PAYBACK PRINCIPAL_LOSS ") + row.payback + " = \"B\"";
        for (const auto &[from, to] :
             {std::pair<std::string, std::string>{"! CLASS \"SUB\" = \"B\"", sub},
              {"! CLASS \"SENIOR\"", "OPTIONAL REDEMPTION \"CALL\" DEAL_FRAC 1.0 TARGET DEAL PRICE_P (0) DISTR_P RULES "
                                     "\"CALLWD\"\n!\n! CLASS \"SENIOR\""},
              {"pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
               "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n!---------- SECTION: \"CALLWD\"\n"
               "from : NOWHERE ( 1000 )\npay : WRITEDOWN SEQUENTIAL ( \"B\" )\n"}}) {
            const size_t at = cdi.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            cdi.replace(at, from.size(), to);
        }
        dir.write("cdi/test1.cdi", cdi);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        d.h->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL] = 2;
        g_carried.clear();
        d.h->qelm_info_1period_fcn = (void *)at_period_end;
        d.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        ASSERT_EQ(d.c->cmo_optredeem_per, d.c->cmo_first_curper);
        ASSERT_EQ(g_carried.count(1), 1u);
        EXPECT_NEAR(g_carried[1], row.carried, 1e-6);
    }
}
