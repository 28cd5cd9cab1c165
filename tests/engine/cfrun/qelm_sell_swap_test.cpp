// A total-return swap sold by a SELL_COLLAT rule brings its proceeds only
// when its collateral line writes it as a hedge. The whole-loan deal of
// tests/data/thinloss/ at issue and 6 % CPR with a TRS on 10 % of its pool
// (REF_PCT 10, notional 1,000,000) and a rule that sells every pool at par
// in the first period (20200225). Worked by hand from
// tests/data/thin/figures_cpr6_mode0.txt: the pool collects 61,333.98 of
// principal in that period (9,955.05 scheduled, 51,378.93 prepaid) and the
// sale brings the 9,938,666.02 left, so group 0 collects 10,000,000.00 of
// principal; the TRS then stands at 10 % of the pool's 9,938,666.02, and a
// hedge TRS sold at par adds those 993,866.60 (10,993,866.60 in all),
// while a TRS without HEDGE adds nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

TEST(QelmCashflows, SoldSwapBringsCashOnlyAsAHedge)
{
    struct Row {
        const char *word;
        double principal;
    } rows[] = {{"", 10000000.00}, {" HEDGE", 10993866.60}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.word);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu");
        std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinloss/cdi/test1.cdi");
        const std::string pool = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360";
        for (const auto &[from, to] :
             {std::pair<std::string, std::string>{
                  pool, pool + "\nD T1 REF_PNUM POOL1 REF_PCT 10 TRS ( 1000000 5.5 360" + row.word + " )"},
              {"pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
               "!----------\nwhen : DATE(EQ, 20200225)\npay : SELL_COLLAT ( (LOAN(\"CURBAL\") > 0), 100 )\n"
               "!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"}}) {
            const size_t at = cdi.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            cdi.replace(at, from.size(), to);
        }
        dir.write("cdi/test1.cdi", cdi);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        EXPECT_NEAR(d.c->cmo_vgroupp[0]->group_mb.mb_vprincipal[1], row.principal, 0.01);
    }
}
