// The carried non-supported interest shortfalls of a block earn interest by
// the block's NSINT formula when their kind has none of its own. The deal
// of tests/data/addl_bal/ opened from its update of 20200601, whose block
// A ("A", 5.5 %) carries NSINT_SSRA 40 and NSINT_LOSS 10, with A and B in
// classes of their own whose NSINT shortfalls earn interest
// (SHORTFALL_EARN_INT NSINT TRUE), and A compounding NSINT at 12 %
// (SHORTFALL_COMPOUND_RATE NSINT 12). In the first period (20200625, 30
// days of 30/360) the carried amounts earn a month at 12 %: SSRA 40 + 40 x
// 12 / 1200 = 40.40, LOSS 10 + 0.10 = 10.10 (worked by hand; at A's coupon
// they would earn 0.18 and 0.05). A formula of SSRA's own (6 %) takes its
// place for that kind alone: SSRA 40.20, LOSS 10.10. The kinds also take
// the NSINT formula's form: an amount form (SHORTFALL_COMPOUND NSINT AMT
// 0.75) adds 0.75 to each, SSRA 40.75, LOSS 10.75 (read as a rate it would
// add 40 x 0.75 / 1200 = 0.025), and to NSINT_FULLPREPAY, which carries
// nothing and gains none in the period: 0.75 (at a rate it stays 0).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/records/tranches/cmotranche.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

constexpr int kNsintFullPrepay = 5, kNsintLoss = 7, kNsintSsra = 8;

double g_ssra = -1, g_loss = -1, g_full = -1;

// Block A's carried NSINT shortfalls at the end of the run's first period.
int at_first_period_end(QELM *h, int64_t, int, int, int stage)
{
    if (stage != QELMINFO_1PER_WHEN_END || g_ssra >= 0) return 0;
    const BLOCK *bp = h->qelm_cmop->cmo_vblocks[1];
    g_ssra = bp->pb_accum_shortfall[kNsintSsra];
    g_loss = bp->pb_accum_shortfall[kNsintLoss];
    g_full = bp->pb_accum_shortfall[kNsintFullPrepay];
    return 0;
}

} // namespace

TEST(QelmCashflows, NsintShortfallsCompoundByTheBlocksNsintFormula)
{
    struct Row {
        const char *terms; // block A's compounding terms
        double ssra, loss, full;
    } rows[] = {
        {"SHORTFALL_COMPOUND_RATE NSINT 12", 40.40, 10.10, 0},
        {"SHORTFALL_COMPOUND_RATE NSINT 12 SHORTFALL_COMPOUND_RATE NSINT_SSRA 6", 40.20, 10.10, 0},
        {"SHORTFALL_COMPOUND NSINT AMT 0.75", 40.75, 10.75, 0.75},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.terms);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        const std::string src = std::string(TEST_DATA_DIR) + "/addl_bal/";
        std::string cdi = testsupport::slurp(src + "cdi/test1.cdi");
        const std::string a_block = "   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225";
        size_t at = cdi.find(a_block);
        ASSERT_NE(at, std::string::npos);
        cdi.insert(at + a_block.size(), std::string("  ") + r.terms);
        const std::string rules = "! CMO Block Payment Rules";
        at = cdi.find(rules);
        ASSERT_NE(at, std::string::npos);
        cdi.insert(at, "! CLASS \"CA\" SHORTFALL_EARN_INT NSINT TRUE = \"A\"\n"
                       "! CLASS \"CB\" SHORTFALL_EARN_INT NSINT TRUE = \"B\"\n"
                       "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"CA\" \"CB\"\n!\n");
        dir.write("cdi/test1.cdi", cdi);
        dir.write("cdu/2006/test1.cdu", testsupport::slurp(src + "cdu/2006/test1.cdu"));
        testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200630);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        g_ssra = g_loss = -1;
        d.h->qelm_info_1period_fcn = (void *)at_first_period_end;
        d.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        EXPECT_NEAR(g_ssra, r.ssra, 1e-9);
        EXPECT_NEAR(g_loss, r.loss, 1e-9);
        EXPECT_NEAR(g_full, r.full, 1e-9);
    }
}
